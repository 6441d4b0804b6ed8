// The embedded page: look-up, serving order, MIME types and the policy header,
// on tables made in the test and on the table built into the program.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "config/page_assets.h"
#include "config/shell_context.h"
#include "platform/shell/page_assets.h"
#include "support/page_table.h"
#include "support/temp_dir.h"

namespace {

using namespace tolvan::platform::shell;
using tolvan::test::make_page_table;

// The configured policy, which has no script-src (see the shell config test); serving adds
// script-src from the table's hashes.
const std::string kPolicy = tolvan::config::kContentSecurityPolicy;

// Five entries given as plain text. The keys carry a leading slash, and there are two
// directory-style paths to test the ".html" and "/index.html" candidates.
PageAssetTable small_table() {
    return make_page_table({{"/index.html", "<html>home</html>"},
                            {"/assets/index-abc.js", "console.log(1)"},
                            {"/assets/index-def.css", "body{}"},
                            {"/settings.html", "<p>settings</p>"},
                            {"/docs/index.html", "<p>docs</p>"}});
}

// get adds a missing leading slash and nothing more. Matching is case-sensitive, a trailing slash
// is not removed, and "/" is not itself a key.
TEST(PageAssets, LooksUpExactPathsAddingTheLeadingSlash) {
    auto t = small_table();
    EXPECT_EQ(t.get("/index.html"), "<html>home</html>");
    EXPECT_EQ(t.get("index.html"), "<html>home</html>");
    EXPECT_EQ(t.get("assets/index-abc.js"), "console.log(1)");
    EXPECT_FALSE(t.get("/INDEX.html"));
    EXPECT_FALSE(t.get("/index.html/"));
    EXPECT_FALSE(t.get("/"));
}

// get returns a string the caller owns, so editing it leaves the table's stored entry unchanged.
TEST(PageAssets, EachLookUpDecompressesAFreshCopy) {
    auto t = small_table();
    auto a = t.get("/index.html");
    ASSERT_TRUE(a);
    a->assign("changed");
    EXPECT_EQ(t.get("/index.html"), "<html>home</html>");
}

TEST(PageAssets, AnEntryThatDoesNotDecompressIsNotThere) {
    auto bad = std::make_shared<const std::string>("not brotli at all, surely");
    auto good = std::make_shared<const std::string>(tolvan::test::brotli_compress("<p>ok</p>"));
    // Valid compressed bytes followed by "junk": this entry must fail as well, so decompression
    // has to use up the whole input.
    auto trailing = std::make_shared<const std::string>(*good + "junk");
    PageAssetTable t({{"/bad.html", *bad, bad}, {"/index.html", *good, good}, {"/trail.html", *trailing, trailing}}, {},
                     {});
    EXPECT_FALSE(t.get("/bad.html"));
    EXPECT_FALSE(t.get("/trail.html"));
    // Serving falls through to the next candidate, here "index.html".
    auto served = serve_asset(t, "/bad.html", kPolicy);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
}

// Candidates are tried in order: the exact path, then path + ".html", then path + "/index.html",
// then "/index.html". For example, "/docs" misses the first two and matches the third.
TEST(PageAssets, ServingOrder) {
    auto t = small_table();
    struct Case {
        std::string request;
        std::string key;
    };
    const Case cases[] = {
        {"/index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/settings", "/settings.html"},          // path + ".html"
        {"/docs", "/docs/index.html"},            // path + "/index.html"
        {"/", "/index.html"},                     // falls back to index.html
        {"/no/such/page", "/index.html"},
        {"/assets/index-zzz.js", "/index.html"},  // an unknown script gets the document
    };
    for (const auto& c : cases) {
        auto served = serve_asset(t, c.request, kPolicy);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->key, c.key) << c.request;
        // The served bytes are the decompressed content, the same as get returns for the chosen
        // key.
        EXPECT_EQ(served->bytes, *t.get(c.key)) << c.request;
    }
}

TEST(PageAssets, NothingToServeWithoutIndex) {
    auto t = make_page_table({{"/a.css", "x"}});
    // With "/index.html" missing the last candidate fails too, so nothing is served rather than an
    // empty body.
    EXPECT_FALSE(serve_asset(t, "/nothing", kPolicy));
}

// The type comes from the text after the last dot of the final path segment, ignoring case
// (".JSON"). "/dir.d/file" has no extension in its last segment, and for "/archive.tar.gz" only
// "gz" is looked at, which is not in the table.
TEST(PageAssets, MimeTypes) {
    const std::map<std::string, std::string> cases = {
        {"/index.html", "text/html"},
        {"/assets/index-C0x4cIZE.js", "text/javascript"},
        {"/assets/index-wDhNZ0aU.css", "text/css"},
        {"/a/b.JSON", "application/json"},
        {"/logo.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/font.woff2", "font/woff2"},
        {"/mod.wasm", "application/wasm"},
        {"/noext", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

// Only responses typed text/html carry a policy header; scripts and style sheets get none.
TEST(PageAssets, PolicyOnlyOnHtml) {
    auto t = small_table();
    auto html = serve_asset(t, "/", kPolicy);
    ASSERT_TRUE(html);
    EXPECT_EQ(html->mime_type, "text/html");
    ASSERT_TRUE(html->csp);
    auto js = serve_asset(t, "/assets/index-abc.js", kPolicy);
    ASSERT_TRUE(js);
    EXPECT_EQ(js->mime_type, "text/javascript");
    EXPECT_FALSE(js->csp);
    auto css = serve_asset(t, "/assets/index-def.css", kPolicy);
    ASSERT_TRUE(css);
    EXPECT_EQ(css->mime_type, "text/css");
    EXPECT_FALSE(css->csp);
}

// The header is the configured policy plus a new script-src naming 'self' and the hash of the
// table's one script. This means the test table computes hashes for its ".js" entry.
TEST(PageAssets, ExactPolicyHeader) {
    auto t = small_table();
    auto html = serve_asset(t, "/index.html", kPolicy);
    ASSERT_TRUE(html && html->csp);
    EXPECT_EQ(*html->csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: "
              "http://ipc.localhost; script-src 'self' " +
                  tolvan::test::sha256_hash_source("console.log(1)"));
}

// Only script-kind hashes are added, in the order given. A style hash is never placed in
// style-src.
TEST(PageAssets, HashSourcesGoToScriptSrcNeverToStyleSrc) {
    const std::vector<CspHash> hashes = {{CspHashKind::script, "'sha256-AAA='"},
                                         {CspHashKind::style, "'sha256-SSS='"},
                                         {CspHashKind::script, "'sha256-BBB='"}};
    EXPECT_EQ(csp_header_for("default-src 'self'; style-src 'self' 'unsafe-inline'", hashes),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
    // An existing script-src gets the sources added; spacing is normalised.
    EXPECT_EQ(csp_header_for("script-src 'self';  img-src data: ;", hashes),
              "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; img-src data:");
    // Without script hashes the configured text goes out unchanged.
    EXPECT_EQ(csp_header_for("default-src 'self'", {{CspHashKind::style, "'sha256-SSS='"}}), "default-src 'self'");
}

// --- the table built into this program from the page

std::map<std::string, std::string> source_files() {
    // Parses TOLVAN_PAGE_ASSET_LIST, entries split by '|' and each "path=file". An entry with no
    // '=' maps to itself, because npos + 1 wraps to 0.
    std::map<std::string, std::string> out;
    std::stringstream list(TOLVAN_PAGE_ASSET_LIST);
    std::string entry;
    while (std::getline(list, entry, '|')) {
        auto eq = entry.find('=');
        out[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return out;
}

TEST(EmbeddedPage, HoldsExactlyTheDocumentItsScriptAndItsStyleSheet) {
    auto t = tolvan::config::embedded_page_assets();
    ASSERT_EQ(t.entries().size(), 3u);
    int js = 0, css = 0, html = 0;
    for (const auto& e : t.entries()) {
        if (e.path == "/index.html") ++html;
        // The length check needs more than 17 characters (14 for "/assets/index-" plus 3 for
        // ".js"), so at least one character of name. The ".css" check has no such bound.
        if (e.path.rfind("/assets/index-", 0) == 0 && e.path.size() > 17 && e.path.substr(e.path.size() - 3) == ".js") ++js;
        if (e.path.rfind("/assets/index-", 0) == 0 && e.path.substr(e.path.size() - 4) == ".css") ++css;
        // Stored compressed: the stored bytes are not the file.
        EXPECT_NE(std::string(e.compressed), *t.get(e.path));
    }
    EXPECT_EQ(html, 1);
    EXPECT_EQ(js, 1);
    EXPECT_EQ(css, 1);
}

// Each listed path is served under its own key with bytes equal to the built file on disk. An
// unknown page such as "/settings" gets the document's bytes.
TEST(EmbeddedPage, EachPathServesItsBuiltFile) {
    auto t = tolvan::config::embedded_page_assets();
    auto files = source_files();
    ASSERT_EQ(files.size(), 3u);
    for (const auto& [path, file] : files) {
        auto served = serve_asset(t, path, kPolicy);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->key, path);
        EXPECT_EQ(served->bytes, tolvan::test::read_file(file)) << path;
    }
    auto fallback = serve_asset(t, "/settings", kPolicy);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->bytes, tolvan::test::read_file(files.at("/index.html")));
}

TEST(EmbeddedPage, TheHashSourceIsTheServedScriptsDigest) {
    auto t = tolvan::config::embedded_page_assets();
    std::string script_path;
    for (const auto& e : t.entries()) {
        // If there were several ".js" entries the last one would win; the count test above allows
        // only one.
        if (e.path.size() > 3 && e.path.substr(e.path.size() - 3) == ".js") script_path = e.path;
    }
    auto script = t.get(script_path);
    ASSERT_TRUE(script);
    const std::string source = tolvan::test::sha256_hash_source(*script);
    // 53 = 2 + 7 + 44, and 44 Base64 characters encode the 32-byte SHA-256 digest with one padding
    // sign.
    EXPECT_EQ(source.size(), 53u);  // quotes, "sha256-", 44 Base64 characters
    const std::vector<CspHash> expected = {{CspHashKind::script, source}};
    EXPECT_EQ(t.csp_hashes("/index.html"), expected);
    // The hash list does not depend on which HTML path is asked for; an unknown one gets the same
    // list.
    EXPECT_EQ(t.csp_hashes("/other.html"), expected);
    auto served = serve_asset(t, "/", kPolicy);
    ASSERT_TRUE(served && served->csp);
    // Because kPolicy has no script-src, the served header is the policy with a new script-src
    // directive appended.
    EXPECT_EQ(*served->csp, kPolicy + "; script-src 'self' " + source);
    // The document loads its script and style sheet by the paths in the table.
    for (const auto& e : t.entries()) {
        if (e.path == "/index.html") continue;
        // Each asset path must appear in double quotes in the served document, so renaming an
        // asset without rebuilding the document would break loading.
        EXPECT_NE(served->bytes.find("\"" + e.path + "\""), std::string::npos) << e.path;
    }
}

}  // namespace
