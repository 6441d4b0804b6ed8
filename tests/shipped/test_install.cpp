// `cmake --install` of the program's build into a prefix of a user's own: the
// program, its desktop entry and its icons, as a desktop finds them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "config/icon.h"
#include "integration/shell/x11_window.h"
#include "shipped/shipped.h"
#include "support/waiting.h"

namespace tolvan::test {
namespace {

using namespace std::chrono_literals;

// Reads a desktop entry into a key-to-value map, keeping only the lines of the "[Desktop Entry]"
// group. Any other group header turns collecting off until the next header. Each line is split at
// its first '=', so a value may itself contain '='. A later duplicate key overwrites the earlier
// one, and lines without '=' are skipped. A file that cannot be opened gives an empty map, since
// the first getline already fails.
std::map<std::string, std::string> desktop_entry(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            // Header lines never become keys; they only switch collecting on or off.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (in_group && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The decoded size and, when the image has alpha, its pixels as tightly packed RGBA rows of four
// bytes per pixel.
struct Pixels {
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> rgba;
};

// Gives the pixels of a PNG, or nullopt with `problem` set. The format is read from the file
// first, so an image of another type that gdk-pixbuf could also load is rejected instead of
// decoded. RGBA bytes are copied only for a four-channel image with alpha; otherwise rgba stays
// empty and alpha is false.
std::optional<Pixels> load_png(const std::filesystem::path& file, std::string& problem) {
    GError* error = nullptr;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), nullptr, nullptr);
    if (format == nullptr || std::string(gdk_pixbuf_format_get_name(format)) != "png") {
        problem = "not a PNG";
        return std::nullopt;
    }
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (pb == nullptr) {
        problem = error ? error->message : "unreadable";
        if (error) g_error_free(error);
        return std::nullopt;
    }
    Pixels p;
    p.width = gdk_pixbuf_get_width(pb);
    p.height = gdk_pixbuf_get_height(pb);
    p.alpha = gdk_pixbuf_get_has_alpha(pb) && gdk_pixbuf_get_n_channels(pb) == 4;
    if (p.alpha) {
        const int stride = gdk_pixbuf_get_rowstride(pb);
        const guchar* data = gdk_pixbuf_read_pixels(pb);
        // Rows are copied one at a time, width*4 bytes each, leaving out any padding the rowstride
        // adds, so rgba ends up width*height*4 bytes: 4096 for a 32 px icon.
        for (int y = 0; y < p.height; ++y) p.rgba.insert(p.rgba.end(), data + y * stride, data + y * stride + p.width * 4);
    }
    // The pixbuf can be released here because rgba holds its own copy of the bytes.
    g_object_unref(pb);
    return p;
}

// Each test installs the found build into a fresh temporary prefix; bin and entry are where the
// install must place the program and the desktop entry. prefix has to be declared before bin and
// entry, because their initialisers read it.
class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        program = shipped_program(&problem);
        ASSERT_FALSE(program.empty()) << problem;
        auto build = build_dir_of(program);
        ASSERT_TRUE(build);
        // The install is bounded to 120 s, and its output is printed when it exits non-zero.
        auto r = run_command({"/usr/bin/cmake", "--install", build->string(), "--prefix", prefix.path().string()}, 120s);
        ASSERT_EQ(r.status, 0) << r.output;
    }

    std::filesystem::path program;
    TempDir prefix;
    const std::filesystem::path bin = prefix / "bin" / "tolvan-meet";
    const std::filesystem::path entry = prefix / "share" / "applications" / (kIdentifier + ".desktop");
};

TEST_F(Installed, TheProgramIsTheBuiltOne) {
    struct stat st{};
    ASSERT_EQ(::stat(bin.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // Equal sizes stand in for "the same file" here; the contents are not compared.
    EXPECT_EQ(read_file(bin).size(), std::filesystem::file_size(program));
}

TEST_F(Installed, TheDesktopEntryIsValidAndStartsTheInstalledProgram) {
    ASSERT_TRUE(std::filesystem::exists(entry));
    auto check = run_command({"/usr/bin/desktop-file-validate", entry.string()}, 30s);
    EXPECT_EQ(check.status, 0) << check.output;
    // Any output at all counts as a failure, even with status zero.
    EXPECT_EQ(check.output, "") << "desktop-file-validate has remarks";

    auto keys = desktop_entry(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Tolvan Meet");
    EXPECT_FALSE(keys["Comment"].empty());
    // Exec must be the absolute installed path, wrapped in double quotes.
    EXPECT_EQ(keys["Exec"], "\"" + bin.string() + "\"");
    EXPECT_EQ(keys["Icon"], kIdentifier);
    // Each category, with its trailing ';', only has to appear somewhere in Categories; order and
    // further categories do not matter.
    for (const char* category : {"AudioVideo;", "Audio;", "Recorder;"}) {
        EXPECT_NE(keys["Categories"].find(category), std::string::npos) << keys["Categories"];
    }
    EXPECT_FALSE(keys["StartupWMClass"].empty());
}

TEST_F(Installed, TheIconsAreThePngsOfTheListAtTheirSizes) {
    struct Icon {
        const char* folder;
        int size;
    };
    const auto window_icon = config::default_window_icon();
    // The "128x128@2" folder holds the 256 px icon, twice its nominal size.
    for (const Icon& icon : {Icon{"32x32", 32}, Icon{"128x128", 128}, Icon{"128x128@2", 256}}) {
        SCOPED_TRACE(icon.folder);
        const auto file = prefix / "share" / "icons" / "hicolor" / icon.folder / "apps" / (kIdentifier + ".png");
        std::string problem;
        auto png = load_png(file, problem);
        ASSERT_TRUE(png) << file << ": " << problem;
        EXPECT_EQ(png->width, icon.size);
        EXPECT_EQ(png->height, icon.size);
        ASSERT_TRUE(png->alpha);
        // Made from the window icon: at 32 px the very pixels, larger it keeps
        // the transparent corners and the opaque square.
        if (icon.size == window_icon.width) {
            // Only at the window icon's own width must the whole buffer match byte for byte;
            // std::equal with both ranges also fails when the lengths differ.
            EXPECT_TRUE(std::equal(png->rgba.begin(), png->rgba.end(), window_icon.rgba, window_icon.rgba + window_icon.size()));
        }
        // rgba[3] is the alpha of the top-left pixel, which must be fully transparent.
        EXPECT_EQ(png->rgba[3], 0);
        // Byte offset of the pixel at row size/2, column size/4. For 32 px that is (16*32+8)*4 =
        // 2080, so its alpha is at 2083.
        const std::size_t centre = (static_cast<std::size_t>(icon.size / 2) * icon.size + icon.size / 4) * 4;
        EXPECT_EQ(png->rgba[centre + 3], 255);
    }
}

TEST_F(Installed, TheInstalledProgramShowsItsWindowOfTheEntrysClass) {
    XDisplay x;
    ASSERT_TRUE(x.ok());
    FreshUser user;
    auto app = user.start({bin.string()});
    std::optional<XWindowInfo> main;
    // The assignment inside the lambda keeps the last window found in main, which the checks below
    // use once polling succeeds.
    ASSERT_TRUE(poll([&] { return (main = x.window_titled(app->pid(), "Tolvan Meet")) && main->viewable; }, 20s))
        << user.err();
    // The desktop ties the window to its entry by this class.
    auto cls = wm_class(main->id);
    ASSERT_TRUE(cls);
    const auto wanted = desktop_entry(entry)["StartupWMClass"];
    // Either half of the WM_CLASS pair may equal the entry's StartupWMClass.
    EXPECT_TRUE(cls->first == wanted || cls->second == wanted) << cls->first << " / " << cls->second;
    EXPECT_TRUE(std::filesystem::is_directory(user.data_dir()));
}

}  // namespace
}  // namespace tolvan::test
