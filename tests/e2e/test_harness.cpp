// The harness itself: the test home's default browser is the one the desktop
// hands links to, and the screenshot check tells a drawn window from a blank one.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace tolvan::e2e {
namespace {

std::string png_of(int width, int height, bool drawn) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pb, 0xf5f5f7ff);
    if (drawn) {
        const int stride = gdk_pixbuf_get_rowstride(pb);
        guchar* px = gdk_pixbuf_get_pixels(pb);
        // A block of text-like strokes in a dozen shades.
        for (int y = 10; y < height / 2; ++y) {
            for (int x = 10; x < width - 10; ++x) {
                guchar* p = px + y * stride + x * 3;
                p[0] = static_cast<guchar>((x * 7) % 200);
                p[1] = static_cast<guchar>((y * 5) % 180);
                p[2] = 90;
            }
        }
    }
    gchar* buf = nullptr;
    gsize len = 0;
    gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr);
    std::string out(buf, len);
    g_free(buf);
    g_object_unref(pb);
    return out;
}

TEST(Harness, ScreenshotCheckTellsDrawnFromBlank) {
    auto blank = summarize_png(png_of(120, 80, false));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->width, 120);
    EXPECT_EQ(blank->height, 80);
    EXPECT_EQ(blank->colours, 1u);
    EXPECT_FALSE(blank->has_content());
    auto drawn = summarize_png(png_of(120, 80, true));
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(drawn->has_content()) << drawn->colours << " " << drawn->dominant_share;
    EXPECT_FALSE(summarize_png("not a png"));
}

TEST(Harness, TheDesktopHandsLinksToTheConsentingBrowser) {
    TestHome home;
    test::FakeServer site;
    site.get("/start", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/landed?x=1");
    });
    site.get("/landed", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // `gio open` goes the way the program's link opener goes: the default
    // handler of the URL's scheme, found through mimeapps.list.
    {
        const std::string url = site.base_url() + "/start";
        test::ChildProcess gio({{"/usr/bin/gio", "open", url}, home.env(), {}, home.file("gio.out"),
                                home.file("gio.err")});
        auto status = gio.wait(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << test::read_file(home.file("gio.err"));
    }
    ASSERT_TRUE(site.wait_for_requests(2, 10s));
    auto reqs = site.requests();
    EXPECT_EQ(reqs[0].path, "/start");
    EXPECT_EQ(reqs[1].path, "/landed");
    EXPECT_EQ(reqs[1].query, "x=1");
    EXPECT_EQ(home.browser_visits(), std::vector<std::string>{site.base_url() + "/start"});
}

}  // namespace
}  // namespace tolvan::e2e
