/*
 * Stands in for a desktop tray host on the session bus: it claims the
 * org.kde.StatusNotifierWatcher name, serves the watcher interface at /StatusNotifierWatcher, and
 * records each RegisterStatusNotifierItem call as a sender and service pair. wait_for_item turns
 * the pair belonging to a given process into the bus name and object path that item_property, menu
 * and click then address. All outgoing calls are synchronous. D-Bus callbacks are dispatched while
 * pump iterates the default main context, which is how the constructor learns of name ownership
 * and wait_for_item sees registrations.
 */
#include "integration/shell/tray_host.h"

#include <gio/gio.h>

namespace tolvan::test {

namespace {

// Describes the watcher interface; the constructor exports the first interface entry parsed from
// this node.
const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Handles every method of the watcher. Only RegisterStatusNotifierItem is recorded, with the
// caller's unique bus name as sender. Every call, RegisterStatusNotifierHost included, gets an
// empty reply so callers do not wait for a timeout.
void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* host = static_cast<TrayHost*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        // &s borrows the string from params, which lives for this call; on_register copies it into
        // std::string.
        g_variant_get(params, "(&s)", &service);
        host->on_register(sender, service);
    }
    // A null value sends the empty tuple as the reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers property reads with fixed values: a host is always reported registered, the protocol
// version is 0, and any other name, RegisteredStatusNotifierItems included, gets an empty string
// list whatever has registered.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

// There is no set_property handler, which matches all properties being read-only.
const GDBusInterfaceVTable kVtable = {method_call, get_property, nullptr, {}};

GDBusConnection* conn(void* p) { return static_cast<GDBusConnection*>(p); }

// Runs the default main context until done returns true or timeout passes, then returns done's
// final value. g_main_context_iteration blocks until some source is ready, so the 10 ms timer that
// does nothing keeps waking the loop to check the deadline even when no D-Bus traffic arrives.
template <typename F>
bool pump(F done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    guint tick = g_timeout_add(10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    // Removed so the timer does not outlive the wait.
    g_source_remove(tick);
    return done();
}

}  // namespace

TrayHost::TrayHost() {
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the constructor stops here, and ok() stays false.
    if (connection_ == nullptr) return;
    auto* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    node_ = node;
    // this is the vtable's user data, so the TrayHost must stay at this address while the object
    // is registered; the destructor unregisters it.
    registration_ = g_dbus_connection_register_object(conn(connection_), "/StatusNotifierWatcher",
                                                      node->interfaces[0], &kVtable, this, nullptr, nullptr);
    // With no flags the name is not taken from a current owner, so another running watcher leads
    // to on_lost and ok() false.
    owner_ = g_bus_own_name_on_connection(
        conn(connection_), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer d) { static_cast<TrayHost*>(d)->on_acquired(); },
        +[](GDBusConnection*, const gchar*, gpointer d) { static_cast<TrayHost*>(d)->on_lost(); }, this, nullptr);
    // Waits up to ten seconds for either outcome of the name request; on timeout neither flag is
    // set and ok() is false.
    pump([&] { return owned_ || lost_; }, std::chrono::seconds(10));
}

// Tears down in reverse order of setup, keeping the connection until last because the earlier
// calls need it; each step is skipped if the constructor stopped before reaching it.
TrayHost::~TrayHost() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(conn(connection_), registration_);
    if (node_ != nullptr) g_dbus_node_info_unref(static_cast<GDBusNodeInfo*>(node_));
    if (connection_ != nullptr) g_object_unref(conn(connection_));
}

void TrayHost::on_register(const std::string& sender, const std::string& service) {
    // Duplicates are kept; wait_for_item uses the first entry whose sender belongs to the process.
    registered_.push_back({sender, service});
}

// On each pump iteration, asks the bus daemon for the process ID behind every recorded sender and,
// at the first match, stores where the item lives. Returns false if no match appears within
// timeout, leaving bus_name_ and object_path_ unchanged.
bool TrayHost::wait_for_item(pid_t pid, std::chrono::milliseconds timeout) {
    return pump(
        [&] {
            for (const auto& item : registered_) {
                GVariant* r = g_dbus_connection_call_sync(
                    conn(connection_), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", item.sender.c_str()), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                // A sender that has left the bus makes the lookup fail, and it is skipped.
                if (r == nullptr) continue;
                guint32 p = 0;
                g_variant_get(r, "(u)", &p);
                g_variant_unref(r);
                if (static_cast<pid_t>(p) != pid) continue;
                // The service is an object path on the sender, or a bus name.
                if (!item.service.empty() && item.service[0] == '/') {
                    bus_name_ = item.sender;
                    object_path_ = item.service;
                } else {
                    bus_name_ = item.service;
                    // A bare bus name implies the conventional object path /StatusNotifierItem.
                    object_path_ = "/StatusNotifierItem";
                }
                return true;
            }
            return false;
        },
        timeout);
}

// Reads one property of the org.kde.StatusNotifierItem interface at the place found by
// wait_for_item. Returns nullopt if the call fails or the value is neither a string nor an object
// path; accepting object paths is what lets menu() read the Menu property.
std::optional<std::string> TrayHost::item_property(const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(
        conn(connection_), bus_name_.c_str(), object_path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r == nullptr) return std::nullopt;
    GVariant* v = nullptr;
    // (v) yields a new reference to the boxed value, released below.
    g_variant_get(r, "(v)", &v);
    std::optional<std::string> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
        out = g_variant_get_string(v, nullptr);
    }
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
}

// Fetches the dbusmenu layout from the object path named by the item's Menu property and turns the
// root's direct children into entries; an empty list comes back if the property or the call fails.
std::vector<TrayMenuEntry> TrayHost::menu() {
    std::vector<TrayMenuEntry> out;
    auto path = item_property("Menu");
    if (!path) return out;
    // Parent 0 is the root, depth -1 asks for all levels, and an empty property list asks for
    // every property.
    GVariant* r = g_dbus_connection_call_sync(conn(connection_), bus_name_.c_str(), path->c_str(),
                                              "com.canonical.dbusmenu", "GetLayout",
                                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                              G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                              nullptr);
    if (r == nullptr) return out;
    // The reply is (revision, layout); layout is (id, properties, children), and children is an
    // array of variants each boxing one (ia{sv}av) node.
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        TrayMenuEntry e;
        GVariant* props = nullptr;
        GVariant* sub = nullptr;
        // Submenus arrive in sub but are not read, so only the top level is returned.
        g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, &sub);
        const gchar* s = nullptr;
        // &s points into props, so label and type are copied into the entry before props is
        // released; missing keys leave the entry's defaults.
        if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
        if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
        // An absent enabled or visible key means true, as in TrayMenuEntry's defaults.
        gboolean b = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &b)) e.enabled = b;
        b = TRUE;
        if (g_variant_lookup(props, "visible", "b", &b)) e.visible = b;
        out.push_back(e);
        g_variant_unref(props);
        g_variant_unref(sub);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
}

bool TrayHost::click(int id) {
    auto path = item_property("Menu");
    if (!path) return false;
    // Sends Event with event id clicked, an int32 0 as data and timestamp 0; a null reply type
    // accepts any reply, so true means only that the item answered without error.
    GVariant* r = g_dbus_connection_call_sync(
        conn(connection_), bus_name_.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (r == nullptr) return false;
    g_variant_unref(r);
    return true;
}

}  // namespace tolvan::test
