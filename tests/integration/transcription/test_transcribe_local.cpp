// The real whisper.cpp, run on espeak-ng speech with a generated model of
// random weights: its text is noise, so these tests look at the structure of
// the result and at where its times fall, never at the words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wav_fixture.h"
#include "support/whisper_model.h"
#include "transcribe/local.h"
#include "transcribe/wav_reader.h"
#include "util/text.h"

namespace tolvan::transcribe {
namespace {

// No temperature fallback: a random model would fail every quality check and
// decode each window six times over.
const LocalOptions kTestOptions{0.0f};

class TranscribeLocalWithWhisper : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        test::write_whisper_model(model());
        // Two phrases with two seconds of silence around and between them.
        test::write_speech_wav(speech(), {"The meeting starts with a short summary of last week.",
                                          "After a pause, the second speaker answers the question."},
                               2.0);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::filesystem::path model() { return *dir_ / "ggml-test.bin"; }
    static std::filesystem::path speech() { return *dir_ / "speech.wav"; }
    static std::filesystem::path missing_model() { return *dir_ / "absent.bin"; }

    static inline std::unique_ptr<test::TempDir> dir_;
};

TEST_F(TranscribeLocalWithWhisper, GeneratedModelIsAboutEightMegabytes) {
    auto size = std::filesystem::file_size(model());
    EXPECT_GT(size, 6'000'000u);
    EXPECT_LT(size, 10'000'000u);
}

TEST_F(TranscribeLocalWithWhisper, SegmentsFallInsideTheirSpeechRegions) {
    auto wav = read_wav(speech());
    ASSERT_TRUE(wav.ok()) << wav.error().full_text();
    const auto regions = detect_speech_regions(wav->samples);
    ASSERT_EQ(regions.size(), 2u) << "two phrases, two regions";
    // The silence before, between and after the phrases is cut away.
    EXPECT_GT(regions[0].start, 16000u);
    EXPECT_GT(regions[1].start, regions[0].end + 16000);
    EXPECT_LT(regions[1].end, wav->samples.size() - 16000);

    auto result = transcribe_local(model(), speech(), "en", kTestOptions);
    ASSERT_TRUE(result.ok()) << result.error().full_text();
    const auto& raws = *result;
    ASSERT_FALSE(raws.empty());

    std::vector<size_t> per_region(regions.size(), 0);
    double previous_start = 0.0;
    for (const Raw& raw : raws) {
        EXPECT_LE(raw.start, raw.end);
        EXPECT_GE(raw.start, previous_start) << "segments come in order";
        previous_start = raw.start;
        bool inside = false;
        for (size_t i = 0; i < regions.size(); ++i) {
            const double lo = regions[i].start / 16000.0, hi = regions[i].end / 16000.0;
            if (raw.start >= lo && raw.end <= hi) {
                ++per_region[i];
                inside = true;
            }
        }
        EXPECT_TRUE(inside) << raw.start << " to " << raw.end << " lies outside every region";
    }
    // Each region was transcribed, and the second one's times carry its offset.
    EXPECT_GE(per_region[0], 1u);
    EXPECT_GE(per_region[1], 1u);
}

TEST_F(TranscribeLocalWithWhisper, SameInputGivesTheSameSegments) {
    auto a = transcribe_local(model(), speech(), "en", kTestOptions);
    auto b = transcribe_local(model(), speech(), "en", kTestOptions);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b) << "a new context and state each call, nothing kept between calls";
}

TEST_F(TranscribeLocalWithWhisper, InvalidUtf8InSegmentTextBecomesReplacementCharacters) {
    test::TempDir d;
    test::WhisperModelDims dims;
    dims.broken_utf8 = true;
    test::write_whisper_model(d / "broken.bin", dims);
    auto r = transcribe_local(d / "broken.bin", speech(), "en", kTestOptions);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    ASSERT_FALSE(r->empty());
    for (const Raw& raw : *r) {
        EXPECT_TRUE(util::is_valid_utf8(raw.text)) << raw.text;
        EXPECT_NE(raw.text.find("\xEF\xBF\xBD"), std::string::npos) << raw.text;
    }
}

// whisper.cpp looks the token " " up with a throwing lookup; the failure comes
// back as an error instead of ending the program.
TEST_F(TranscribeLocalWithWhisper, ModelWithoutABlankTokenFailsCleanly) {
    test::TempDir d;
    test::WhisperModelDims dims;
    dims.with_blank = false;
    test::write_whisper_model(d / "no-blank.bin", dims);
    auto r = transcribe_local(d / "no-blank.bin", speech(), "en", kTestOptions);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text().rfind("whisper: ", 0), 0u) << r.error().full_text();
}

TEST_F(TranscribeLocalWithWhisper, MissingOrCorruptModelFailsToLoad) {
    const std::string whole = test::read_file(model());
    test::write_file(*dir_ / "text.bin", "this is not a model\n");
    test::write_file(*dir_ / "empty.bin", "");
    test::write_file(*dir_ / "cut.bin", whole.substr(0, 4'000'000));  // ends inside the weights
    std::string bad_magic = whole;
    bad_magic[0] ^= 0x01;
    test::write_file(*dir_ / "magic.bin", bad_magic);

    for (const char* name : {"absent.bin", "text.bin", "empty.bin", "cut.bin", "magic.bin"}) {
        auto r = transcribe_local(*dir_ / name, speech(), "en", kTestOptions);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().full_text(), "load model: InitError") << name;
    }
    // A folder is no model either.
    auto r = transcribe_local(dir_->path(), speech(), "en", kTestOptions);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "load model: InitError");
}

// whisper.cpp sizes the new state's buffers from the model's numbers with int
// arithmetic: a text context of 41,500 positions with 51,864 tokens comes to
// more than an int holds, and the state's set-up throws (std::length_error)
// where it would otherwise give null. The model itself loads.
TEST_F(TranscribeLocalWithWhisper, AThrowWhileMakingTheStateIsTheStateFailure) {
    test::TempDir d;
    test::WhisperModelDims dims;
    dims.n_text_ctx = 41500;
    test::write_whisper_model(d / "wide.bin", dims);
    auto r = transcribe_local(d / "wide.bin", speech(), "en", kTestOptions);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "InitError");
}

// A multilingual model puts the language's token into every prompt, so the
// language changes what is decoded; an English-only model never looks at it.
TEST_F(TranscribeLocalWithWhisper, TheLanguageReachesWhisper) {
    test::TempDir d;
    test::WhisperModelDims dims;
    dims.n_vocab = 51865;  // multilingual
    test::write_whisper_model(d / "multi.bin", dims);

    auto en = transcribe_local(d / "multi.bin", speech(), "en", kTestOptions);
    auto de = transcribe_local(d / "multi.bin", speech(), "de", kTestOptions);
    auto de_again = transcribe_local(d / "multi.bin", speech(), "de", kTestOptions);
    ASSERT_TRUE(en.ok() && de.ok() && de_again.ok());
    ASSERT_FALSE(en->empty());
    ASSERT_FALSE(de->empty());
    EXPECT_NE(*en, *de);
    EXPECT_EQ(*de, *de_again);

    auto english_only_en = transcribe_local(model(), speech(), "en", kTestOptions);
    auto english_only_de = transcribe_local(model(), speech(), "de", kTestOptions);
    ASSERT_TRUE(english_only_en.ok() && english_only_de.ok());
    EXPECT_EQ(*english_only_en, *english_only_de);
}

TEST_F(TranscribeLocalWithWhisper, ShortRecordingNeverTouchesTheModel) {
    test::TempDir d;
    test::write_pcm16_wav(d / "short.wav", std::vector<int16_t>(7999, 8000));
    auto short_one = transcribe_local(missing_model(), d / "short.wav", "en", kTestOptions);
    ASSERT_TRUE(short_one.ok()) << short_one.error().full_text();
    EXPECT_TRUE(short_one->empty());

    test::write_pcm16_wav(d / "enough.wav", std::vector<int16_t>(8000, 8000));
    auto enough = transcribe_local(missing_model(), d / "enough.wav", "en", kTestOptions);
    ASSERT_FALSE(enough.ok());
    EXPECT_EQ(enough.error().full_text(), "load model: InitError");
}

TEST_F(TranscribeLocalWithWhisper, DigitalSilenceLoadsTheModelAndGivesNothing) {
    test::TempDir d;
    test::write_pcm16_wav(d / "silence.wav", std::vector<int16_t>(48000, 0));
    auto silent = transcribe_local(model(), d / "silence.wav", "en", kTestOptions);
    ASSERT_TRUE(silent.ok()) << silent.error().full_text();
    EXPECT_TRUE(silent->empty());

    auto no_model = transcribe_local(missing_model(), d / "silence.wav", "en", kTestOptions);
    ASSERT_FALSE(no_model.ok());
    EXPECT_EQ(no_model.error().full_text(), "load model: InitError");
}

TEST_F(TranscribeLocalWithWhisper, UnfinishedRecordingIsStillTranscribed) {
    // The writer never came back to fill in the sizes.
    std::string wav = test::read_file(speech());
    for (size_t at : {4u, 40u}) wav.replace(at, 4, std::string(4, '\0'));
    test::TempDir d;
    test::write_file(d / "cut.wav", wav);
    auto r = transcribe_local(model(), d / "cut.wav", "en", kTestOptions);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_FALSE(r->empty());
}

TEST_F(TranscribeLocalWithWhisper, RefusesNulBytesAndNonUtf8ModelPaths) {
    auto nul_path = transcribe_local(std::string("/tmp/mo\0del.bin", 15), speech(), "en", kTestOptions);
    ASSERT_FALSE(nul_path.ok());
    EXPECT_EQ(nul_path.error().full_text(), "load model: NullByteInString at byte 7");

    auto nul_language = transcribe_local(model(), speech(), std::string("e\0n", 3), kTestOptions);
    ASSERT_FALSE(nul_language.ok());
    EXPECT_EQ(nul_language.error().full_text(), "Language contains null byte");

    // A good model under a name that is not UTF-8 is handed over as no name.
    const auto odd = *dir_ / "ggml-\xFF.bin";
    std::filesystem::copy_file(model(), odd, std::filesystem::copy_options::overwrite_existing);
    auto non_utf8 = transcribe_local(odd, speech(), "en", kTestOptions);
    ASSERT_FALSE(non_utf8.ok());
    EXPECT_EQ(non_utf8.error().full_text(), "load model: InitError");
}

TEST_F(TranscribeLocalWithWhisper, ReportsAnUnreadableRecording) {
    auto r = transcribe_local(model(), *dir_ / "absent.wav", "en", kTestOptions);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full_text(), "No such file or directory");

    test::TempDir d;
    test::write_file(d / "notes.wav", "just some text");
    auto text = transcribe_local(model(), d / "notes.wav", "en", kTestOptions);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().full_text(), "no RIFF tag found");
}

// Everything whisper.cpp and ggml would say goes elsewhere than standard error.
TEST_F(TranscribeLocalWithWhisper, WritesNothingToStandardError) {
    test::TempDir d;
    const auto captured = d / "stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);

    auto ok = transcribe_local(model(), speech(), "en", kTestOptions);
    auto failed = transcribe_local(missing_model(), speech(), "en", kTestOptions);
    auto corrupt = transcribe_local(speech(), speech(), "en", kTestOptions);  // a WAV file as the model

    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    EXPECT_TRUE(ok.ok());
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(corrupt.ok());
    EXPECT_EQ(test::read_file(captured), "");
}

}  // namespace
}  // namespace tolvan::transcribe
