/*
 * Tests the network log and the privacy guard that writes to it. carries_audio judges from a
 * declared content type whether a body holds audio. guard_request writes one line per call and
 * refuses audio when it is not allowed. record_request appends one JSON object per line, keeping
 * only the host and the path of the URL. read_network_log parses a window of the file's last
 * lines. Each test gets a fresh temporary directory through Log, whose mutex is passed to every
 * writer as the shared lock.
 */
#include "netlog/network_log.h"
#include "netlog/privacy_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "support/temp_dir.h"

namespace tolvan::netlog {
namespace {

using nlohmann::ordered_json;
using test::read_file;
using test::TempDir;
using test::write_file;

// Splits on newlines without producing a final empty piece, so "a\nb\n" gives two lines; a text
// without a trailing newline still yields its last piece, and empty text yields none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Bundles a temporary directory, the log file inside it and the lock the writers share; lines()
// returns nothing while the file has not been created.
struct Log {
    TempDir dir;
    std::mutex lock;
    std::filesystem::path path = dir / "network-log.jsonl";
    std::vector<std::string> lines() const { return std::filesystem::exists(path) ? lines_of(read_file(path)) : std::vector<std::string>{}; }
};

// The carries-audio rule, as a table of declared content types.
TEST(PrivacyGuard, CarriesAudioTable) {
    const std::pair<const char*, bool> cases[] = {
        {"audio/wav", true},
        {"Audio/WAV", true},
        {"AUDIO/x-flac", true},
        {"audio/", true},
        {"multipart/form-data", false},
        {"multipart/form-data; part=audio", true},
        {"Multipart/Mixed; AUDIO", true},
        {"application/octet-stream; name=meeting.WAV", true},
        {"application/x-m4a.m4a", true},
        {"x/y.mp3", true},
        {"x/y.flac", true},
        {"x/y.ogg", true},
        {"x/y.webm", true},
        {"x/y.wav ", false},        // the ending must be the very end
        {"application/json", false},
        {"", false},
        {"text/plain; audio", false},  // "audio" without multipart says nothing
        {"video/webm", false},      // "/webm" is not a file ending
        {" audio/wav", false},      // not at the start
    };
    // The type is printed in quotes on failure, so leading and trailing blanks stay visible.
    for (const auto& [type, audio] : cases) EXPECT_EQ(carries_audio(type), audio) << '"' << type << '"';
}

// The guard as a table of content types and modes: its decision, whether it
// refuses, and the one line it writes.
TEST(PrivacyGuard, DecisionsAndTheirLines) {
    // Each row gives the declared type, whether audio is allowed, the expected carriesAudio flag
    // and whether the request is refused; only audio with allowed set to false is refused.
    struct Case {
        const char* content_type;
        bool allowed;
        bool audio;
        bool refused;
    };
    const Case cases[] = {
        {"audio/wav", false, true, true},   {"audio/wav", true, true, false},
        {"Audio/WAV", false, true, true},   {"application/json", false, false, false},
        {"application/json", true, false, false}, {"", false, false, false},
        {"", true, false, false},           {"multipart/form-data", false, false, false},
        {"multipart/form-data; audio", false, true, true},
    };
    for (const auto& c : cases) {
        // A fresh Log for each row, so each row's single line sits alone in its own file.
        Log log;
        const std::string url = "https://meet.example/api/transcribe?lang=en#frag";
        // The byte count 1234 has to be echoed in the requestBytes field of the line.
        auto result = guard_request(log.path, log.lock, c.allowed, "POST", url, 1234, c.content_type);
        EXPECT_EQ(!result.ok(), c.refused) << c.content_type << " allowed=" << c.allowed;
        if (!result.ok()) {
            EXPECT_EQ(result.error().kind(), ApiError::Kind::PrivacyGuard);
            EXPECT_EQ(result.error().to_string(), "private mode: audio may not leave this computer (" + url + ")");
        }
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        auto line = ordered_json::parse(lines[0]);
        EXPECT_EQ(line["requestBytes"], 1234);
        EXPECT_EQ(line["contentType"], c.content_type);
        EXPECT_EQ(line["carriesAudio"], c.audio);
        // The guard writes its line before any response exists, so status is null even when the
        // request is let through.
        EXPECT_TRUE(line["status"].is_null());
        EXPECT_EQ(line["blocked"], c.refused);
    }
}

TEST(NetworkLog, LineFormatAndOrder) {
    Log log;
    // The URL carries user info, a port, a mixed-case host, a query and a fragment; only the
    // lowercased host and the bare path may survive into the line.
    record_request(log.path, log.lock, "GET", "https://User:pw@Calendar.Example:8443/api/intelligence/calendar/upcoming?days=1&limit=25#x",
                   0, "", false, std::uint16_t{200}, false);
    const std::string text = read_file(log.path);
    ASSERT_EQ(text.back(), '\n');
    // The timestamp must be UTC with no fraction or with a fraction of 3, 6 or 9 digits, and the
    // keys must appear in exactly this order.
    const std::regex shape(
        R"(\{"at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00","method":"GET","host":"calendar.example",)"
        R"("path":"/api/intelligence/calendar/upcoming","requestBytes":0,"contentType":"","carriesAudio":false,"status":200,"blocked":false\}\n)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    // Nothing of the query, the fragment, the user or the port reaches the log.
    for (const char* secret : {"days", "limit", "pw", "User", "8443", "frag"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(NetworkLog, UnparsableUrlHasEmptyHostAndPath) {
    Log log;
    // A status of std::nullopt becomes JSON null.
    record_request(log.path, log.lock, "GET", "not a url", 0, "", false, std::nullopt, false);
    auto line = ordered_json::parse(log.lines().at(0));
    EXPECT_EQ(line["host"], "");
    EXPECT_EQ(line["path"], "");
    EXPECT_TRUE(line["status"].is_null());
}

TEST(NetworkLog, FileIsCreatedPrivateAndOnlyAppended) {
    Log log;
    write_file(log.path, "earlier line\n");
    ::chmod(log.path.c_str(), 0600);
    // The earlier line must still be first afterwards, so the writer appends rather than
    // truncating or rewriting the file.
    record_request(log.path, log.lock, "GET", "https://h.example/a", 0, "", false, std::nullopt, false);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");

    Log fresh;
    record_request(fresh.path, fresh.lock, "GET", "https://h.example/a", 0, "", false, std::nullopt, false);
    // A newly created file must grant nothing to group or others; the 0077 mask covers exactly
    // those permission bits.
    struct stat st {};
    ASSERT_EQ(::stat(fresh.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(NetworkLog, LostSilentlyWhenTheFileCannotBeOpened) {
    TempDir dir;
    std::mutex lock;
    // A folder where the file should be cannot be opened for appending.
    std::filesystem::create_directory(dir / "network-log.jsonl");
    // Neither call may throw or report failure because of the log: the first finds a directory in
    // the file's place, the second a missing parent folder, and the allowed guard still passes.
    record_request(dir / "network-log.jsonl", lock, "GET", "https://h.example/", 0, "", false, std::nullopt, false);
    auto guard = guard_request(dir / "missing" / "network-log.jsonl", lock, true, "POST", "https://h/", 1, "audio/wav");
    EXPECT_TRUE(guard.ok());
}

TEST(NetworkLog, ConcurrentAppendsNeverInterleave) {
    Log log;
    std::vector<std::thread> threads;
    // Eight threads of fifty appends each give 400 lines; every line must parse whole, which fails
    // if writes from two threads mix inside one line.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 50; ++i)
                record_request(log.path, log.lock, "POST", "https://h.example/p" + std::to_string(t), 7, "application/json", false,
                               std::nullopt, false);
        });
    }
    for (auto& th : threads) th.join();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& l : lines) EXPECT_FALSE(ordered_json::parse(l, nullptr, false).is_discarded()) << l;
}

TEST(ReadNetworkLog, WindowOnRawLinesWithBadOnesSkipped) {
    Log log;
    std::string text;
    for (int i = 0; i < 250; ++i) {
        // Of 250 lines, the last 200 are indices 50 to 249; dropping the broken 60 and 249 and the
        // blank 120 leaves 197 values, running from n=50 to n=248.
        if (i == 60 || i == 120 || i == 249) {
            text += i == 120 ? "\n" : "{\"broken\":\n";  // two bad lines and one blank, all in the window
        } else {
            text += "{\"n\":" + std::to_string(i) + "}\n";
        }
    }
    write_file(log.path, text);
    auto values = read_network_log(log.path, 200);
    ASSERT_EQ(values.size(), 197u);
    EXPECT_EQ(values.front()["n"], 50);
    EXPECT_EQ(values.back()["n"], 248);
}

TEST(ReadNetworkLog, EdgeCases) {
    Log log;
    EXPECT_TRUE(read_network_log(log.path, 200).empty());  // no file
    // Five lines: the "\r" is stripped, blanks around [1,2] are allowed, text after an object
    // rejects that line, and the last line has no newline.
    write_file(log.path, "{\"a\":1}\r\n  [1,2] \n\"text\"\n{\"a\":1} x\n7");
    auto values = read_network_log(log.path, 200);
    ASSERT_EQ(values.size(), 4u);  // a "\r" is dropped, any JSON shape is kept, trailing text is not
    EXPECT_EQ(values[0], ordered_json::parse("{\"a\":1}"));
    EXPECT_EQ(values[1], ordered_json::parse("[1,2]"));
    EXPECT_EQ(values[2], "text");
    EXPECT_EQ(values[3], 7);  // a last line without "\n" counts
    EXPECT_TRUE(read_network_log(log.path, 0).empty());
    // The window counts raw lines, so a limit of 2 covers only the last two, and the bad one still
    // uses up a slot.
    EXPECT_EQ(read_network_log(log.path, 2).size(), 1u);  // "{"a":1} x" and "7": one of them parses

    // Values come back as they stand, members in file order.
    write_file(log.path, "{\"z\":1,\"a\":2}\n");
    // ordered_json keeps members in insertion order, so the first key is z as written rather than
    // a sorted a.
    EXPECT_EQ(read_network_log(log.path, 5).at(0).begin().key(), "z");

    // A file that is not UTF-8 reads as empty, good lines included.
    write_file(log.path, "{\"a\":1}\n\"\xff\"\n");
    // One invalid byte anywhere makes the whole read come back empty, not just the bad line.
    EXPECT_TRUE(read_network_log(log.path, 200).empty());
    // A byte-order mark is not white space.
    write_file(log.path, "\xEF\xBB\xBF{\"a\":1}\n");
    EXPECT_TRUE(read_network_log(log.path, 200).empty());
}

TEST(ReadNetworkLog, ReadsWhatTheGuardWrote) {
    Log log;
    (void)guard_request(log.path, log.lock, false, "POST", "https://meet.example/api/transcribe", 44, "audio/wav");
    record_request(log.path, log.lock, "GET", "https://cal.example/x?y", 0, "", false, std::uint16_t{204}, false);
    auto values = read_network_log(log.path, 200);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0]["blocked"], true);
    EXPECT_EQ(values[1]["status"], 204);
    // Collects the keys in iteration order, to check that the guard's line uses the same key order
    // as record_request.
    std::vector<std::string> keys;
    for (auto it = values[0].begin(); it != values[0].end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("at", "method", "host", "path", "requestBytes", "contentType",
                                             "carriesAudio", "status", "blocked"));
}

}  // namespace
}  // namespace tolvan::netlog
