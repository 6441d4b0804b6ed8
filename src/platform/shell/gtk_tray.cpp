/*
 * Builds a tray indicator from a TraySpec and keeps its GTK and indicator objects alive for as
 * long as the GtkTray lives. The icon's pixels are first saved as a PNG in the icon folder,
 * because the indicator looks icons up by name in a theme path. Each menu item's activation
 * reaches `on_item` with that item's id, through pointers into Parts, so Parts must outlive the
 * menu. The destructor releases the indicator and the menu, and it also copes with a tray whose
 * build stopped half way.
 */
#include "platform/shell/gtk_tray.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <system_error>
#include <vector>

namespace tolvan::platform::shell {

// Owned by the GtkTray; signal handlers hold raw pointers to it and to its `ids`.
struct GtkTray::Parts {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(const std::string&)> on_item;
    // Each id is boxed so its address stays fixed when the vector grows; the handlers get these
    // addresses as user data.
    std::vector<std::unique_ptr<std::string>> ids;  // the items' ids, alive as long as the menu
};

namespace {

// Saves `icon` as a PNG under `file`, first to a per-process temporary name and then renamed over
// `file`, so readers never see a half-written icon.
Result<void> write_icon(const Image& icon, const std::filesystem::path& file) {
    // The row stride below is width * 4, so the pixels must be tightly packed RGBA.
    if (icon.rgba == nullptr || icon.width <= 0 || icon.height <= 0) return Error("the tray icon has no pixels");
    // The pixels are referenced, not copied; the pixbuf lives only for the save.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    if (pixbuf == nullptr) return Error("the tray icon could not be made");
    // A save failure leaves only the temporary file behind, and both failure paths unlink it.
    std::string tmp = file.string() + ".tmp." + std::to_string(getpid());
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, tmp.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        ::unlink(tmp.c_str());
        return Error("the tray icon could not be written").caused_by(text);
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        ::unlink(tmp.c_str());
        return Error("the tray icon could not be written").caused_by(ec.message());
    }
    return ok();
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::build(const TraySpec& spec, const std::filesystem::path& icon_dir,
                                                 std::function<void(const std::string&)> on_item) {
    std::error_code ec;
    std::filesystem::create_directories(icon_dir, ec);
    if (ec) return Error("the tray icon folder could not be made").caused_by(ec.message());
    ::chmod(icon_dir.c_str(), 0700);
    // The indicator finds "tray-icon.png" in `icon_dir` by this name, without the extension.
    const std::string icon_name = "tray-icon";
    if (auto r = write_icon(spec.icon, icon_dir / (icon_name + ".png")); !r) return r.error();

    // From here on, an early return destroys `tray`, and its destructor frees whatever Parts
    // already holds.
    std::unique_ptr<GtkTray> tray(new GtkTray());
    tray->parts_ = std::make_unique<Parts>();
    Parts& p = *tray->parts_;
    p.on_item = std::move(on_item);

    p.menu = gtk_menu_new();
    // Sinks GTK's floating reference so the tray owns the menu; the destructor drops that
    // reference.
    g_object_ref_sink(p.menu);
    for (const auto& item : spec.menu) {
        GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
        if (w == nullptr) return Error("the menu item `" + item.id + "` could not be made");
        gtk_widget_set_sensitive(w, item.enabled ? TRUE : FALSE);
        p.ids.push_back(std::make_unique<std::string>(item.id));
        // The handler reads Parts back through this object data, and the item's id through the
        // signal's user data.
        g_object_set_data(G_OBJECT(w), "tolvan-tray", &p);
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                             auto* parts = static_cast<Parts*>(g_object_get_data(G_OBJECT(mi), "tolvan-tray"));
                             auto* id = static_cast<std::string*>(data);
                             if (parts != nullptr && parts->on_item) parts->on_item(*id);
                         }),
                         p.ids.back().get());
        gtk_menu_shell_append(GTK_MENU_SHELL(p.menu), w);
    }
    // Without this the items stay hidden in the exported menu.
    gtk_widget_show_all(p.menu);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    p.indicator = app_indicator_new(spec.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (p.indicator == nullptr) return Error("the tray icon could not be made");
    app_indicator_set_icon_theme_path(p.indicator, icon_dir.c_str());
    app_indicator_set_icon_full(p.indicator, icon_name.c_str(), spec.tooltip.c_str());
    app_indicator_set_title(p.indicator, spec.tooltip.c_str());
    app_indicator_set_menu(p.indicator, GTK_MENU(p.menu));
    app_indicator_set_status(p.indicator, APP_INDICATOR_STATUS_ACTIVE);
#pragma GCC diagnostic pop
    return tray;
}

GtkTray::~GtkTray() {
    if (!parts_) return;
    // The indicator is released before the menu it shows.
    if (parts_->indicator != nullptr) g_object_unref(parts_->indicator);
    if (parts_->menu != nullptr) {
        gtk_widget_destroy(parts_->menu);
        g_object_unref(parts_->menu);
    }
}

}  // namespace tolvan::platform::shell
