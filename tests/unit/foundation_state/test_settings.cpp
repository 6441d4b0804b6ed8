/*
 * Tests the settings layer: the defaults and mode texts, reading settings.json from a data folder,
 * writing it back, and the JSON converters used for page arguments. Reading is checked against a
 * table of file contents, where every row expects either the values it names or the whole default
 * Settings, and the file is compared before and after to show that reading leaves it unchanged.
 * Saving is checked for its exact eight-line layout, for creating missing folders with owner-only
 * permissions, for reporting the system error text, and for leaving the old file readable when the
 * process dies mid-write. Each test works in its own TempDir, so no file carries over between
 * tests.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>

#include "state/settings.h"
#include "support/temp_dir.h"

namespace tolvan::state {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The exact text save_settings_file writes for default_settings(): keys in field order rather than
// sorted, seven line breaks and none after the closing brace. It is also the first row of the
// reading table.
const char* const kDefaultFile =
    "{\n"
    "  \"mode\": \"private\",\n"
    "  \"localModel\": \"base.en\",\n"
    "  \"language\": \"en\",\n"
    "  \"autoStart\": true,\n"
    "  \"leadMinutes\": 1,\n"
    "  \"keepAudio\": false\n"
    "}";

// Every field differs from its default, including a negative lead, so a round trip or the
// six-element array form that lost any one field would not compare equal.
Settings custom() {
    Settings s;
    s.mode = Mode::Standard;
    s.local_model = "large-v3-turbo";
    s.language = "sv";
    s.auto_start = false;
    s.lead_minutes = -5;
    s.keep_audio = true;
    return s;
}

TEST(Settings, Defaults) {
    const Settings d = default_settings();
    EXPECT_EQ(d.mode, Mode::Private);
    EXPECT_EQ(d.local_model, "base.en");
    EXPECT_EQ(d.language, "en");
    EXPECT_TRUE(d.auto_start);
    EXPECT_EQ(d.lead_minutes, 1);
    EXPECT_FALSE(d.keep_audio);
    EXPECT_EQ(mode_text(Mode::Private), "private");
    EXPECT_EQ(mode_text(Mode::Standard), "standard");
    // mode_from_text is case-sensitive: the capitalised form is refused even though mode_text
    // gives only lowercase.
    EXPECT_EQ(mode_from_text("Standard"), std::nullopt);
}

// One row of the reading table: the raw file content and the Settings it must read as. name is
// streamed into failure output only.
struct FileCase {
    const char* name;
    std::string content;
    Settings expected;
};

// Partial rows start from a default-constructed Settings, so each expects every field its JSON
// leaves out to equal the value in default_settings().
TEST(SettingsFile, ReadingTable) {
    Settings standard_only;
    standard_only.mode = Mode::Standard;
    Settings huge_lead;
    huge_lead.lead_minutes = INT64_MAX;
    Settings min_lead;
    min_lead.lead_minutes = INT64_MIN;
    Settings array_two;
    array_two.mode = Mode::Standard;
    array_two.local_model = "tiny.en";
    const Settings d = default_settings();

    // Objects may list keys in any order and carry unknown keys. Arrays map positions to mode,
    // localModel, language, autoStart, leadMinutes and keepAudio and may stop early. leadMinutes
    // must be a plain JSON integer inside int64, so 1.0, 1e2 and 9223372036854775808 (INT64_MAX
    // plus one) all give the defaults.
    const FileCase cases[] = {
        {"the exact default file", kDefaultFile, d},
        {"only mode", R"({"mode":"standard"})", standard_only},
        {"unknown key with any value", R"({"mode":"standard","theme":{"deep":[1,null]}})",
         standard_only},
        {"surrounding white space", " \r\n\t{\"mode\":\"standard\"}\n\n", standard_only},
        {"every value", R"({"keepAudio":true,"leadMinutes":-5,"autoStart":false,"language":"sv",
            "localModel":"large-v3-turbo","mode":"standard"})", custom()},
        {"largest lead", R"({"leadMinutes":9223372036854775807})", huge_lead},
        {"smallest lead", R"({"leadMinutes":-9223372036854775808})", min_lead},
        {"array of six", R"(["standard","large-v3-turbo","sv",false,-5,true])", custom()},
        {"array of two", R"(["standard","tiny.en"])", array_two},
        {"empty array", "[]", d},
        {"empty object", "{}", d},
        // Any unusable part gives the defaults as a whole.
        {"autoStart as text", R"({"mode":"standard","autoStart":"yes"})", d},
        {"mode with a capital", R"({"mode":"Standard","language":"sv"})", d},
        {"lead with a fraction", R"({"mode":"standard","leadMinutes":1.5})", d},
        {"lead in exponent form", R"({"mode":"standard","leadMinutes":1e2})", d},
        {"lead as 1.0", R"({"mode":"standard","leadMinutes":1.0})", d},
        {"lead beyond 64 bits", R"({"mode":"standard","leadMinutes":9223372036854775808})", d},
        {"lead null", R"({"mode":"standard","leadMinutes":null})", d},
        {"language null", R"({"mode":"standard","language":null})", d},
        {"language a number", R"({"mode":"standard","language":1})", d},
        {"duplicate key", R"({"mode":"standard","mode":"standard"})", d},
        {"duplicate key inside an unknown one", R"({"mode":"standard","x":{"a":1,"a":1}})", d},
        {"seven values", R"(["standard","tiny.en","sv",false,1,true,1])", d},
        {"wrong type in the array", R"(["standard",5])", d},
        {"trailing text", "{\"mode\":\"standard\"} x", d},
        {"two objects", "{\"mode\":\"standard\"}{}", d},
        {"a text", "\"standard\"", d},
        {"null", "null", d},
        {"empty file", "", d},
        {"cut short", "{\"mode\":\"standard\"", d},
    };
    // A fresh TempDir per row keeps one row's file from being read by the next.
    for (const auto& c : cases) {
        TempDir tmp;
        test::write_file(tmp / "settings.json", c.content);
        EXPECT_EQ(read_settings_file(tmp.path()), c.expected) << c.name;
        // The file is never touched by reading it.
        EXPECT_EQ(test::read_file(tmp / "settings.json"), c.content) << c.name;
    }
}

// Three setups must each give the defaults: no file at all, a folder named settings.json, and a
// FIFO at settings.json. For the FIFO, the read must return rather than block waiting for a
// writer.
TEST(SettingsFile, MissingOrUnreadableGivesDefaults) {
    TempDir tmp;
    EXPECT_EQ(read_settings_file(tmp.path()), default_settings());
    EXPECT_EQ(read_settings_file(tmp / "no" / "such" / "folder"), default_settings());
    fs::create_directories(tmp / "dir" / "settings.json");
    EXPECT_EQ(read_settings_file(tmp / "dir"), default_settings());
    ASSERT_EQ(::mkfifo((tmp / "fifo-dir").c_str(), 0700), 0);
    fs::create_directories(tmp / "f");
    ASSERT_EQ(::mkfifo((tmp / "f" / "settings.json").c_str(), 0600), 0);
    EXPECT_EQ(read_settings_file(tmp / "f"), default_settings());  // does not hang
}

TEST(SettingsFile, SavingDefaultsWritesTheEightLines) {
    TempDir tmp;
    ASSERT_TRUE(save_settings_file(tmp.path(), default_settings()));
    const std::string text = test::read_file(tmp / "settings.json");
    EXPECT_EQ(text, kDefaultFile);
    // Seven '\n' with none at the end makes eight lines, the last being the closing brace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_NE(text.back(), '\n');
}

TEST(SettingsFile, SaveAndReadBack) {
    TempDir tmp;
    const auto data = tmp / "deep" / "data";
    // The deep/data path does not exist yet, so saving has to create both levels before writing.
    ASSERT_TRUE(save_settings_file(data, custom()));
    EXPECT_EQ(test::read_file(data / "settings.json"),
              "{\n"
              "  \"mode\": \"standard\",\n"
              "  \"localModel\": \"large-v3-turbo\",\n"
              "  \"language\": \"sv\",\n"
              "  \"autoStart\": false,\n"
              "  \"leadMinutes\": -5,\n"
              "  \"keepAudio\": true\n"
              "}");
    EXPECT_EQ(read_settings_file(data), custom());

    // Texts keep what the user gave, escaped as JSON.
    Settings odd;
    // A quote, a backslash, a newline and non-ASCII UTF-8 bytes, together with the smallest lead,
    // must all survive a save and a read.
    odd.language = "a\"b\\c\n\xc3\xa9";
    odd.lead_minutes = INT64_MIN;
    ASSERT_TRUE(save_settings_file(data, odd));
    EXPECT_EQ(read_settings_file(data), odd);
}

TEST(SettingsFile, UnknownKeysAreGoneAfterSaving) {
    TempDir tmp;
    test::write_file(tmp / "settings.json", R"({"theme":"dark","mode":"standard"})");
    const Settings read = read_settings_file(tmp.path());
    // Only the six known fields are written, so an unknown key read from the file is dropped by
    // the next save.
    ASSERT_TRUE(save_settings_file(tmp.path(), read));
    EXPECT_EQ(test::read_file(tmp / "settings.json").find("theme"), std::string::npos);
}

TEST(SettingsFile, SavedFileAndFolderArePrivate) {
    TempDir tmp;
    const auto data = tmp / "data";
    ASSERT_TRUE(save_settings_file(data, default_settings()));
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits: the created folder must be owner-only 0700 and
    // the file 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsFile, WriteFailureReportsTheSystemErrorAndKeepsTheOldFile) {
    TempDir tmp;
    test::write_file(tmp / "file", "x");
    // The data path is a regular file, so the folder cannot be entered. The error's full_text is
    // the system's own message.
    auto r = save_settings_file(tmp / "file", default_settings());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "Not a directory");

    // settings.json that is a folder: the old content beside it stays, no temporary is left.
    fs::create_directories(tmp / "d" / "settings.json" / "x");
    EXPECT_FALSE(save_settings_file(tmp / "d", default_settings()));
    // A count of one means the settings.json folder is the only entry left in d.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "d"), fs::directory_iterator()), 1);
}

// Saves the defaults with files limited to 20 bytes: the kernel kills the
// process with SIGXFSZ part-way through the write, as a crash would.
void save_under_size_limit(const fs::path& data_dir) {
    // Both the soft and the hard limit are set to 20 bytes. That is shorter than kDefaultFile, so
    // the write passes the limit and the kernel raises SIGXFSZ, whose default action ends the
    // process.
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)save_settings_file(data_dir, default_settings());
    // Reached only if the save never wrote past the limit. The normal exit status then fails the
    // KilledBySignal check, and _Exit skips the child's exit handlers.
    std::_Exit(0);
}

TEST(SettingsFile, CrashDuringSaveKeepsTheOldFile) {
    TempDir tmp;
    // The old file holds custom(), which differs from the defaults the child tries to save, so the
    // checks below can tell old content from new.
    ASSERT_TRUE(save_settings_file(tmp.path(), custom()));
    const std::string before = test::read_file(tmp / "settings.json");
    // The child is killed by the file-size limit in the middle of writing the new file.
    EXPECT_EXIT(save_under_size_limit(tmp.path()), ::testing::KilledBySignal(SIGXFSZ), "");
    // The file's bytes are unchanged, so the interrupted save never wrote into settings.json in
    // place.
    EXPECT_EQ(test::read_file(tmp / "settings.json"), before);
    EXPECT_EQ(read_settings_file(tmp.path()), custom());
}

// ok says whether settings_from_json accepts the text. error must match full_text exactly when it
// refuses.
struct ValueCase {
    const char* json;
    bool ok;
    const char* error;  // the reason given to the page, when refused
};

// Unlike the file reader, which falls back to defaults, the page reader refuses with a message
// naming the expected type. Extra keys and short arrays are still accepted, while
// 18446744073709551615 is valid JSON but exceeds i64.
TEST(SettingsValue, ReaderOfThePageArgument) {
    const ValueCase cases[] = {
        {R"({"mode":"standard","extra":1})", true, ""},
        {R"(["private"])", true, ""},
        {R"("private")", false, "invalid type: string \"private\", expected struct Settings"},
        {"42", false, "invalid type: integer `42`, expected struct Settings"},
        {"null", false, "invalid type: null, expected struct Settings"},
        {R"([1,2,3,4,5,6,7])", false, "invalid length 7, expected fewer elements in array"},
        {R"({"mode":"Private"})", false,
         "unknown variant `Private`, expected `private` or `standard`"},
        {R"({"autoStart":"yes"})", false, "invalid type: string \"yes\", expected a boolean"},
        {R"({"leadMinutes":1.5})", false, "invalid type: floating point `1.5`, expected i64"},
        {R"({"leadMinutes":18446744073709551615})", false,
         "invalid value: integer `18446744073709551615`, expected i64"},
        {R"({"localModel":null})", false, "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        // Every case is well-formed JSON, so parsing must succeed and only the settings conversion
        // may refuse.
        auto value = util::json::parse_value(c.json);
        ASSERT_TRUE(value) << c.json;
        auto read = settings_from_json(*value);
        EXPECT_EQ(read.ok(), c.ok) << c.json;
        if (!read) {
            EXPECT_EQ(read.error().full_text(), c.error);
        }
        // The same text parsed as a Record must be accepted or refused alike. Only the Value path
        // has its message checked.
        auto record = util::json::parse_record(c.json);
        ASSERT_TRUE(record);
        EXPECT_EQ(settings_from_json(*record).ok(), c.ok) << c.json;
    }
}

// settings_to_json_value comes out with keys sorted by bytes (autoStart first). settings_to_record
// keeps field order, the same order the file uses.
TEST(SettingsValue, JsonValueHasTheSixKeysInByteOrder) {
    EXPECT_EQ(util::json::write_compact(settings_to_json_value(custom())),
              R"({"autoStart":false,"keepAudio":true,"language":"sv","leadMinutes":-5,)"
              R"("localModel":"large-v3-turbo","mode":"standard"})");
    EXPECT_EQ(util::json::write_compact(settings_to_record(default_settings())),
              R"({"mode":"private","localModel":"base.en","language":"en","autoStart":true,)"
              R"("leadMinutes":1,"keepAudio":false})");
}

}  // namespace
}  // namespace tolvan::state
