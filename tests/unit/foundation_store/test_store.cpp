/*
 * Tests the meeting store, which keeps each meeting in a folder named by its id holding
 * meeting.json and, optionally, mic.wav and system.wav. Records must round-trip unchanged through
 * save_meeting and load_meeting and through the compact text form. The reader requires fixed
 * fields, allows unknown keys and absent optional ones, and refuses duplicates and wrong types
 * with a message saying why. list_local_meetings orders meetings newest first by startedAt and
 * skips every entry that cannot be read, is misnamed, or whose record names another id. Ids not in
 * the hyphenated lowercase form are refused before any path is built, and saves create private
 * folders and files and keep the old record if the process dies mid-write.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "meeting/store.h"
#include "support/temp_dir.h"

namespace tolvan::meeting {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using util::json::write_compact;

// Ids in the hyphenated lowercase form that is_meeting_id accepts. All three share one start time
// in the listing test.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kId2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kId3 = "d3a3c1e0-5b2f-4c3e-9f1a-2b6c7d8e9f00";

// A meeting with every field set, texts that need escaping and non-ASCII ones.
LocalMeeting full_meeting() {
    LocalMeeting m;
    m.id = kId;
    m.title = "Planning \"Q3\" \xe2\x80\x94 caf\xc3\xa9\n\ttab";
    m.calendar_event_id = "evt-1";
    m.platform = "corvath-meet";
    m.attendees = {{"a@example.com", "Ann \xc3\x85"}, {"b@example.com", std::nullopt}};
    m.started_at = "2026-10-08T09:00:00.123+00:00";
    m.ended_at = "2026-10-08T09:30:00+00:00";
    m.mode = state::Mode::Standard;
    m.consent = {"tolvan-meet-2026-10-08", "Everyone agreed\\to be recorded.",
                 "2026-10-08T08:59:58+00:00", "dialog", true};
    m.status = MeetingStatus::Sent;
    // Segment times include a very large value, -0.0 and 1e-7, so the doubles must survive text
    // exactly. The sign of -0.0 is checked separately, after the round-trip loop.
    m.transcript = {{"me", 1.0, 2.5, "Hello \x01 there"},
                    {"others", 0.1, 123456789012.5, "\xf0\x9f\x8e\x99 ok"},
                    {"me", -0.0, 1e-7, ""}};
    m.transcript_engine = "whisper.cpp base.en";
    m.remote_id = "r/1 ~";
    m.remote_url = "https://meet.example/m/1";
    m.error = "previous failure";
    return m;
}

// The smallest meeting: optional texts absent, empty transcript.
LocalMeeting bare_meeting(const std::string& id, const std::string& started_at) {
    LocalMeeting m;
    m.id = id;
    m.title = "Call";
    m.platform = "other";
    m.started_at = started_at;
    // Consent fields in order: noticeVersion, notice, confirmedAt, method and announced, as the
    // written record shows.
    m.consent = {"v", "n", "t", "dialog", false};
    return m;
}

// Masks with 07777 so setuid, setgid or sticky bits would show up as a mismatch. It uses EXPECT
// because a helper that returns a value cannot use ASSERT.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Reduces a listing to its ids, so order comparisons print readably on failure.
std::vector<std::string> ids(const std::vector<LocalMeeting>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.id);
    return out;
}

TEST(MeetingStore, RoundTripOfEveryField) {
    TempDir tmp;
    const auto meetings = tmp / "meetings";
    // full_meeting covers every field set; the bare meeting covers absent optionals and an empty
    // transcript.
    for (const auto& m : {full_meeting(), bare_meeting(kId2, "2026-01-01T00:00:00+00:00")}) {
        ASSERT_TRUE(save_meeting(meetings, m));
        auto loaded = load_meeting(meetings, m.id);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, m);
        // The compact form reads back to the same record too.
        auto again = read_local_meeting(write_meeting_compact(m));
        ASSERT_TRUE(again) << again.error().full_text();
        EXPECT_EQ(*again, m);
    }
    // -0.0 compares equal to 0.0, so the equality above cannot see a lost sign. signbit checks the
    // sign survived the file.
    EXPECT_TRUE(std::signbit(load_meeting(meetings, kId)->transcript[2].start));
}

TEST(MeetingStore, FileIsThePrettyRecordWithoutFinalLineBreak) {
    TempDir tmp;
    LocalMeeting m = bare_meeting(kId, "2026-10-08T09:00:00+00:00");
    m.attendees = {{"a@example.com", std::nullopt}};
    // Saving into tmp places the record at tmp/<id>/meeting.json. The expected text shows absent
    // optionals written as null, the empty transcript as [], and status and mode at their
    // defaults.
    ASSERT_TRUE(save_meeting(tmp.path(), m));
    EXPECT_EQ(test::read_file(tmp / kId / "meeting.json"),
              "{\n"
              "  \"id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"title\": \"Call\",\n"
              "  \"calendarEventId\": null,\n"
              "  \"platform\": \"other\",\n"
              "  \"attendees\": [\n"
              "    {\n"
              "      \"email\": \"a@example.com\",\n"
              "      \"name\": null\n"
              "    }\n"
              "  ],\n"
              "  \"startedAt\": \"2026-10-08T09:00:00+00:00\",\n"
              "  \"endedAt\": null,\n"
              "  \"mode\": \"private\",\n"
              "  \"consent\": {\n"
              "    \"noticeVersion\": \"v\",\n"
              "    \"notice\": \"n\",\n"
              "    \"confirmedAt\": \"t\",\n"
              "    \"method\": \"dialog\",\n"
              "    \"announced\": false\n"
              "  },\n"
              "  \"status\": \"recording\",\n"
              "  \"transcript\": [],\n"
              "  \"transcriptEngine\": \"\",\n"
              "  \"remoteId\": null,\n"
              "  \"remoteUrl\": null,\n"
              "  \"error\": null\n"
              "}");
}

TEST(MeetingStore, CompactAndValueForms) {
    LocalMeeting m = bare_meeting(kId, "s");
    m.transcript = {{"me", 1.0, 2.0, "a\"b"}};
    m.attendees = {{"x@y", "X"}};
    // The compact form keeps field order and writes whole-number doubles with ".0".
    EXPECT_EQ(write_meeting_compact(m),
              R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"Call","calendarEventId":null,)"
              R"("platform":"other","attendees":[{"email":"x@y","name":"X"}],"startedAt":"s",)"
              R"("endedAt":null,"mode":"private","consent":{"noticeVersion":"v","notice":"n",)"
              R"("confirmedAt":"t","method":"dialog","announced":false},"status":"recording",)"
              R"("transcript":[{"speaker":"me","start":1.0,"end":2.0,"text":"a\"b"}],)"
              R"("transcriptEngine":"","remoteId":null,"remoteUrl":null,"error":null})");
    // The Value form sorts keys by bytes at every depth, including inside consent and each
    // segment.
    EXPECT_EQ(write_compact(meeting_to_json_value(m)),
              R"({"attendees":[{"email":"x@y","name":"X"}],"calendarEventId":null,)"
              R"("consent":{"announced":false,"confirmedAt":"t","method":"dialog","notice":"n",)"
              R"("noticeVersion":"v"},"endedAt":null,"error":null,)"
              R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e","mode":"private","platform":"other",)"
              R"("remoteId":null,"remoteUrl":null,"startedAt":"s","status":"recording",)"
              R"("title":"Call","transcript":[{"end":2.0,"speaker":"me","start":1.0,"text":"a\"b"}],)"
              R"("transcriptEngine":""})");
}

TEST(MeetingStore, Builders) {
    const std::vector<Attendee> people = {{"a@x", std::nullopt}, {"b@x", "B"}};
    // An attendee without a name is written with "name": null rather than omitting the key.
    EXPECT_EQ(write_compact(attendees_to_json_value(people)),
              R"([{"email":"a@x","name":null},{"email":"b@x","name":"B"}])");
    EXPECT_EQ(write_compact(consent_to_json_value({"v1", "text", "when", "tray", true})),
              R"({"announced":true,"confirmedAt":"when","method":"tray","notice":"text",)"
              R"("noticeVersion":"v1"})");
    util::json::Value recording = util::json::Value::object();
    recording["title"] = "t";
    // The Value object sorts its keys, so mode comes out before the title that was set first.
    write_mode_json_value(recording, state::Mode::Standard);
    EXPECT_EQ(write_compact(recording), R"({"mode":"standard","title":"t"})");
    util::json::Record event = util::json::Record::object();
    event["id"] = "e";
    event["platform"] = "zoom";
    // On a Record, the attendees key is appended after the existing keys, keeping insertion order.
    write_attendees_json(event, people);
    EXPECT_EQ(write_compact(event),
              R"({"id":"e","platform":"zoom","attendees":[{"email":"a@x","name":null},)"
              R"({"email":"b@x","name":"B"}]})");
    util::json::Record none = util::json::Record::object();
    write_attendees_json(none, {});
    EXPECT_EQ(write_compact(none), R"({"attendees":[]})");
}

TEST(MeetingStore, StatusTexts) {
    const std::pair<MeetingStatus, const char*> cases[] = {
        {MeetingStatus::Recording, "recording"}, {MeetingStatus::Transcribing, "transcribing"},
        {MeetingStatus::Sending, "sending"},     {MeetingStatus::Sent, "sent"},
        {MeetingStatus::Failed, "failed"}};
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(status_text(status), text);
        EXPECT_EQ(status_from_text(text), status);
    }
    // Status texts are matched case-sensitively.
    EXPECT_EQ(status_from_text("Sent"), std::nullopt);
}

// The minimal valid record as text, with `extra` spliced in before the closing brace.
std::string record_text(const std::string& extra = "", const std::string& id = kId) {
    // The smallest text the reader accepts: every required field, with no optional field and no
    // transcript.
    return R"({"id":")" + id + R"(","title":"T","platform":"zoom","attendees":[],)"
           R"("startedAt":"2026-10-08T09:00:00+00:00","mode":"private",)"
           R"("consent":{"noticeVersion":"v","notice":"n","confirmedAt":"c","method":"m",)"
           R"("announced":true},"status":"sent")" +
           extra + "}";
}

struct ReadCase {
    const char* name;
    std::string text;
    bool ok;
};

TEST(MeetingRecord, ReaderRules) {
    const std::string minimal = record_text();
    // Returns the minimal text with the first occurrence of member removed. EXPECT_NE reports a
    // member text that does not occur in the record.
    const auto without = [&](const std::string& member) {
        std::string t = minimal;
        const auto pos = t.find(member);
        EXPECT_NE(pos, std::string::npos) << member;
        t.erase(pos, member.size());
        return t;
    };
    // Positions found in minimal are used on record_text(), which builds the same text. Segment
    // times may be integers, even 18446744073709551615, which is beyond int64, and a repeated key
    // is refused at the top level and inside consent.
    const ReadCase cases[] = {
        {"minimal", minimal, true},
        {"white space around", " \n\t\r" + minimal + "\r\n ", true},
        {"text after", minimal + " x", false},
        {"second object after", minimal + "{}", false},
        {"unknown keys everywhere",
         record_text(R"(,"x":{"y":[1]},"transcript":[{"speaker":"me","start":0,"end":1,"text":"t","z":null}])"), true},
        {"optional texts null", record_text(R"(,"calendarEventId":null,"endedAt":null,"remoteId":null,"remoteUrl":null,"error":null)"), true},
        {"attendee name null", record_text().replace(minimal.find("[]"), 2, R"([{"email":"e","name":null}])"), true},
        {"attendee name missing", record_text().replace(minimal.find("[]"), 2, R"([{"email":"e"}])"), true},
        {"attendee email missing", record_text().replace(minimal.find("[]"), 2, R"([{"name":"n"}])"), false},
        {"attendee email null", record_text().replace(minimal.find("[]"), 2, R"([{"email":null}])"), false},
        {"integer segment times", record_text(R"(,"transcript":[{"speaker":"me","start":1,"end":18446744073709551615,"text":""}])"), true},
        {"segment time as text", record_text(R"(,"transcript":[{"speaker":"me","start":"1","end":2,"text":""}])"), false},
        {"segment without text", record_text(R"(,"transcript":[{"speaker":"me","start":1,"end":2}])"), false},
        {"transcript null", record_text(R"(,"transcript":null)"), false},
        {"transcriptEngine null", record_text(R"(,"transcriptEngine":null)"), false},
        {"transcriptEngine a number", record_text(R"(,"transcriptEngine":1)"), false},
        {"title null", record_text().replace(minimal.find(R"("T")"), 3, "null"), false},
        {"status missing", without(R"(,"status":"sent")"), false},
        {"status unknown", record_text().replace(minimal.find("\"sent\""), 6, "\"Sent\""), false},
        {"mode unknown", record_text().replace(minimal.find("\"private\""), 9, "\"Private\""), false},
        {"announced as text", record_text().replace(minimal.find("true"), 4, "\"true\""), false},
        {"consent key missing", record_text().replace(minimal.find(R"("method":"m",)"), 13, ""), false},
        {"duplicate key", record_text(R"(,"title":"again")"), false},
        {"duplicate key in consent", record_text().replace(minimal.find(R"("method")"), 0, R"("method":"x",)"), false},
        {"id missing", without(R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"), false},
        {"attendees missing", without(R"("attendees":[],)"), false},
        {"consent missing", without(R"("consent":{"noticeVersion":"v","notice":"n","confirmedAt":"c","method":"m","announced":true},)"), false},
        {"not an object", "[" + minimal + "]", false},
        {"empty", "", false},
        {"cut short", minimal.substr(0, minimal.size() / 2), false},
    };
    // The reader's message is appended only when it refused, to explain an unexpected refusal.
    for (const auto& c : cases) {
        auto r = read_local_meeting(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.name << ": " << c.text
                                << (r ? "" : " -> " + r.error().full_text());
    }
}

TEST(MeetingRecord, MissingOptionalsReadAsAbsentAndAreWrittenBack) {
    // The unknown key is accepted on reading, and the test later shows it is not written back.
    auto r = read_local_meeting(record_text(R"(,"extra":"gone after saving")"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->calendar_event_id);
    EXPECT_FALSE(r->ended_at);
    EXPECT_TRUE(r->transcript.empty());
    EXPECT_EQ(r->transcript_engine, "");
    TempDir tmp;
    ASSERT_TRUE(save_meeting(tmp.path(), *r));
    const std::string file = test::read_file(tmp / kId / "meeting.json");
    // Fields missing from the read text come back on saving as their empty forms: [], "" and null.
    EXPECT_NE(file.find("\"transcript\": [],"), std::string::npos);
    EXPECT_NE(file.find("\"transcriptEngine\": \"\","), std::string::npos);
    EXPECT_NE(file.find("\"endedAt\": null,"), std::string::npos);
    EXPECT_EQ(file.find("extra"), std::string::npos);
}

TEST(MeetingRecord, ReaderErrorsSayWhy) {
    auto missing = read_local_meeting(R"({"id":"x"})");
    ASSERT_FALSE(missing);
    // With only id present, the message names title as the missing field.
    EXPECT_EQ(missing.error().full_text(), "missing field `title`");
    auto status = read_local_meeting(record_text().replace(record_text().find("\"sent\""), 6, "\"done\""));
    ASSERT_FALSE(status);
    // The message lists all five status texts in their fixed order.
    EXPECT_EQ(status.error().full_text(),
              "unknown variant `done`, expected one of `recording`, `transcribing`, `sending`, "
              "`sent`, `failed`");
}

TEST(MeetingStore, ListIsNewestFirstAndStable) {
    TempDir tmp;
    const auto meetings = tmp / "meetings";
    // A meetings folder that does not exist yet gives an empty list rather than an error.
    EXPECT_TRUE(list_local_meetings(meetings).empty());  // no folder yet

    const std::string same = "2026-10-08T09:00:00+00:00";
    ASSERT_TRUE(save_meeting(meetings, bare_meeting(kId, same)));
    ASSERT_TRUE(save_meeting(meetings, bare_meeting(kId2, same)));
    ASSERT_TRUE(save_meeting(meetings, bare_meeting(kId3, same)));
    const std::string older = "0f8fad5b-d9cb-469f-a165-000000000001";
    const std::string newer = "0f8fad5b-d9cb-469f-a165-000000000002";
    const std::string prefix = "0f8fad5b-d9cb-469f-a165-000000000003";
    ASSERT_TRUE(save_meeting(meetings, bare_meeting(older, "2026-10-08T08:00:00+00:00")));
    ASSERT_TRUE(save_meeting(meetings, bare_meeting(newer, "2026-10-08T10:00:00+00:00")));
    // This startedAt lacks the "+00:00" suffix, so it is a prefix of the 09:00 texts. The expected
    // order puts it after them, so times are compared as text.
    ASSERT_TRUE(save_meeting(meetings, bare_meeting(prefix, "2026-10-08T09:00:00")));

    // Equal times keep the order in which the folder lists them.
    std::vector<std::string> listed;
    // The expected order for equal times is taken from readdir rather than fixed in the test,
    // because the store is expected to keep the order the folder gives.
    DIR* d = ::opendir(meetings.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == kId || name == kId2 || name == kId3) listed.push_back(name);
    }
    ::closedir(d);

    // Expected order: 10:00 first, then the three equal 09:00 meetings in folder order, then the
    // prefix, then 08:00.
    std::vector<std::string> expected = {newer};
    expected.insert(expected.end(), listed.begin(), listed.end());
    expected.push_back(prefix);  // a prefix counts as earlier
    expected.push_back(older);
    EXPECT_EQ(ids(list_local_meetings(meetings)), expected);
}

TEST(MeetingStore, UnreadableAndHostileEntriesAreSkipped) {
    TempDir tmp;
    const auto meetings = tmp / "meetings";
    ASSERT_TRUE(save_meeting(meetings, bare_meeting(kId, "2026-10-08T09:00:00+00:00")));
    const auto put = [&](const std::string& name, const std::string& content) {
        test::write_file(meetings / name / "meeting.json", content);
    };
    const std::string valid_for_other = record_text("", kId2);
    put("11111111-1111-4111-8111-111111111111", "");                                  // empty
    put("22222222-2222-4222-8222-222222222222", valid_for_other.substr(0, 40));        // cut short
    put("33333333-3333-4333-8333-333333333333", "not json");
    // A valid record whose id differs from its folder name.
    put("44444444-4444-4444-8444-444444444444", valid_for_other);                      // id of another
    // A record whose id would climb out of the meetings folder if used as a path.
    put("55555555-5555-4555-8555-555555555555", record_text("", "../../outside"));     // hostile id
    // The first group has seven characters instead of eight.
    put("6666666-6666-4666-8666-666666666666", record_text("", "6666666-6666-4666-8666-666666666666"));
    put("7C9E6679-7425-40DE-944B-E07FC1F90AE7", record_text("", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
    put("{7c9e6679-7425-40de-944b-e07fc1f90ae7}", record_text("", "{7c9e6679-7425-40de-944b-e07fc1f90ae7}"));
    put("7c9e6679742540de944be07fc1f90ae7", record_text("", "7c9e6679742540de944be07fc1f90ae7"));
    put("notes", record_text("", "notes"));
    fs::create_directories(meetings / "88888888-8888-4888-8888-888888888888");  // no record
    // A plain file where a meeting folder should be.
    test::write_file(meetings / "99999999-9999-4999-8999-999999999999", "a plain file");
    fs::create_directories(meetings / "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    ASSERT_EQ(::mkfifo((meetings / "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa" / "meeting.json").c_str(), 0600), 0);
    // The folder name contains the byte 0xff, and the record inside names kId. Listing it would
    // show kId twice.
    test::write_file(meetings / ("bad\xff" "name") / "meeting.json", record_text());

    // Only the one properly saved meeting survives all these entries.
    EXPECT_EQ(ids(list_local_meetings(meetings)), std::vector<std::string>{kId});
    // The record that names another meeting is found under neither name.
    EXPECT_FALSE(load_meeting(meetings, "44444444-4444-4444-8444-444444444444"));
    // kId2 is the id inside folder 4444…, but there is no kId2 folder, so no record is found.
    EXPECT_FALSE(load_meeting(meetings, kId2));
    EXPECT_FALSE(load_meeting(meetings, "7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
    EXPECT_FALSE(load_meeting(meetings, "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"));  // a FIFO: no hang
}

TEST(MeetingStore, IdsThatAreNotCanonicalNeverBecomePaths) {
    TempDir tmp;
    const auto meetings = tmp / "data" / "meetings";
    // A readable record outside the meetings folder, and audio beside it.
    test::write_file(tmp / "data" / "x" / "meeting.json", record_text("", "../x"));
    test::write_file(tmp / "data" / "x" / "mic.wav", "keep");
    test::write_file(tmp / "data" / "x" / "system.wav", "keep");

    const std::string hostile[] = {"../x", "..", "", "/tmp", "x/../../x",
                                   "0F8FAD5B-D9CB-469F-A165-70867728950E",
                                   "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                                   "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                                   "0f8fad5bd9cb469fa16570867728950e",
                                   "0f8fad5b-d9cb-469f-a165-70867728950e/../../x",
                                   std::string(kId) + std::string(1, '\0')};
    for (const auto& id : hostile) {
        EXPECT_FALSE(is_meeting_id(id)) << id;
        EXPECT_FALSE(load_meeting(meetings, id)) << id;
        LocalMeeting m = bare_meeting(id, "t");
        auto saved = save_meeting(meetings, m);
        ASSERT_FALSE(saved) << id;
        EXPECT_EQ(saved.error().full_text(), "invalid meeting id");
        // delete_audio returns nothing, so its effect is checked through the wav files after the
        // loop.
        delete_audio(meetings, id);
    }
    // Refusal comes before any folder is made, including the meetings folder itself.
    EXPECT_FALSE(fs::exists(meetings));  // nothing was created
    EXPECT_EQ(test::read_file(tmp / "data" / "x" / "mic.wav"), "keep");
    EXPECT_EQ(test::read_file(tmp / "data" / "x" / "system.wav"), "keep");
    EXPECT_TRUE(is_meeting_id(kId));
}

TEST(MeetingStore, FoldersAndFileArePrivate) {
    TempDir tmp;
    const auto meetings = tmp / "data" / "meetings";
    ASSERT_TRUE(save_meeting(meetings, full_meeting()));
    // Every missing level the save creates, data included, must be owner-only.
    EXPECT_EQ(mode_of(tmp / "data"), 0700u);
    EXPECT_EQ(mode_of(meetings), 0700u);
    EXPECT_EQ(mode_of(meetings / kId), 0700u);
    EXPECT_EQ(mode_of(meetings / kId / "meeting.json"), 0600u);
}

// Saves `m` with files limited to 64 bytes: the kernel kills the process with
// SIGXFSZ part-way through writing meeting.json, as a crash would.
void save_under_size_limit(const fs::path& meetings, const LocalMeeting& m) {
    struct rlimit limit {};
    // 64 bytes is shorter than full_meeting's pretty text, so the write is cut part-way.
    limit.rlim_cur = limit.rlim_max = 64;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)save_meeting(meetings, m);
    // Reached only if the save stayed under the limit. That outcome fails the KilledBySignal
    // check.
    std::_Exit(0);
}

TEST(MeetingStore, CrashDuringSaveKeepsTheOldRecord) {
    TempDir tmp;
    const auto meetings = tmp / "meetings";
    LocalMeeting old = bare_meeting(kId, "2026-10-08T09:00:00+00:00");
    // The old record is the bare meeting, so it differs from full_meeting, which the child tries
    // to write.
    ASSERT_TRUE(save_meeting(meetings, old));
    const std::string before = test::read_file(meetings / kId / "meeting.json");

    LocalMeeting changed = full_meeting();
    EXPECT_EXIT(save_under_size_limit(meetings, changed), ::testing::KilledBySignal(SIGXFSZ), "");

    // The cut-off write left its temporary file behind, and the record is intact.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(meetings / kId)) {
        ++entries;
        (void)e;
    }
    // Two entries: the unchanged meeting.json and the single leftover temporary.
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(test::read_file(meetings / kId / "meeting.json"), before);
    ASSERT_TRUE(load_meeting(meetings, kId));
    EXPECT_EQ(*load_meeting(meetings, kId), old);
    // The leftover temporary is not listed as a second meeting.
    EXPECT_EQ(list_local_meetings(meetings).size(), 1u);
    // The next save goes through.
    ASSERT_TRUE(save_meeting(meetings, changed));
    EXPECT_EQ(*load_meeting(meetings, kId), changed);
}

TEST(MeetingStore, SaveErrorCarriesTheSystemText) {
    TempDir tmp;
    // A regular file sits where the meetings folder should be, so the meeting folder cannot be
    // made under it.
    test::write_file(tmp / "meetings", "a file in the way");
    auto r = save_meeting(tmp / "meetings", full_meeting());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "Not a directory");
}

TEST(MeetingStore, DeleteAudio) {
    TempDir tmp;
    const auto meetings = tmp / "meetings";
    ASSERT_TRUE(save_meeting(meetings, full_meeting()));
    test::write_file(meetings / kId / "mic.wav", "m");
    test::write_file(meetings / kId / "system.wav", "s");
    // Both wav files are removed, while meeting.json in the same folder stays.
    delete_audio(meetings, kId);
    EXPECT_FALSE(fs::exists(meetings / kId / "mic.wav"));
    EXPECT_FALSE(fs::exists(meetings / kId / "system.wav"));
    // Already gone, or only one of them: nothing happens and the record stays.
    test::write_file(meetings / kId / "system.wav", "s");
    delete_audio(meetings, kId);
    EXPECT_FALSE(fs::exists(meetings / kId / "system.wav"));
    delete_audio(meetings, kId);
    // A meetings folder that does not exist must not throw.
    delete_audio(tmp / "none", kId2);
    // After every deletion, including repeated ones, the record still loads.
    EXPECT_TRUE(load_meeting(meetings, kId));
}

}  // namespace
}  // namespace tolvan::meeting
