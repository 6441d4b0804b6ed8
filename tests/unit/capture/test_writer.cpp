// The WAV writer and level cells: downmix, level, 16 kHz resampling, the
// header, finish and release, written files read back byte by byte.
#include "capture/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/temp_dir.h"
#include "support/wav_reader.h"
#include "support/writer_slot.h"

namespace tolvan::capture {
namespace {

using test::read_wav;
using test::slot_with_writer;
using test::TempDir;

// The writer's scaling of one value, as the output format defines it.
std::int16_t pcm(float v) {
    if (std::isnan(v)) return 0;
    v = std::min(1.0f, std::max(-1.0f, v));
    return static_cast<std::int16_t>(v * 32767.0f);
}

// Linear interpolation between a and b at frac, in 32-bit float.
float lerp(float a, float b, float frac) { return a + (b - a) * frac; }

void expect_finished_header(const test::WavFile& w) {
    EXPECT_EQ(w.riff, "RIFF");
    EXPECT_EQ(w.wave, "WAVE");
    EXPECT_EQ(w.fmt, "fmt ");
    EXPECT_EQ(w.fmt_size, 16u);
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.sample_rate, 16000u);
    EXPECT_EQ(w.byte_rate, 32000u);
    EXPECT_EQ(w.block_align, 2);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.data_tag, "data");
    EXPECT_EQ(w.riff_size, w.file_size - 8);
    EXPECT_EQ(w.data_size, w.file_size - 44);
}

TEST(LevelCell, StartsAtZeroAndKeepsTheStoredBits) {
    LevelCell cell;
    EXPECT_EQ(cell.load(), 0.0f);
    EXPECT_FALSE(std::signbit(cell.load()));
    cell.store(0.123456789f);
    EXPECT_EQ(cell.load(), 0.123456789f);
    cell.store(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(cell.load()));
    cell.store(-std::numeric_limits<float>::infinity());
    EXPECT_EQ(cell.load(), -std::numeric_limits<float>::infinity());
}

TEST(CaptureWriter, EmptyRecordingIsAValidHeaderAlone) {
    TempDir dir;
    auto slot = slot_with_writer(dir / "a.wav", 48000, 2);
    ASSERT_TRUE(finish_writer(*slot).ok());
    auto w = read_wav(dir / "a.wav");
    EXPECT_EQ(w.file_size, 44u);
    EXPECT_EQ(w.riff_size, 36u);
    EXPECT_EQ(w.data_size, 0u);
    expect_finished_header(w);
}

TEST(CaptureWriter, TheFileIsAValidRecordingFromItsCreation) {
    // A process that ends before the first checkpoint still leaves a file
    // that opens as a recording of no samples.
    TempDir dir;
    auto w = CaptureWriter::create(dir / "a.wav", 48000, 2);
    ASSERT_TRUE(w.ok());
    auto early = read_wav(dir / "a.wav");
    EXPECT_EQ(early.file_size, 44u);
    EXPECT_EQ(early.riff, "RIFF");
    EXPECT_EQ(early.wave, "WAVE");
    EXPECT_EQ(early.sample_rate, 16000u);
    EXPECT_EQ(early.data_size, 0u);
    EXPECT_TRUE(early.samples.empty());
}

TEST(CaptureWriter, FileIsPrivateAndAnExistingOneIsTruncated) {
    TempDir dir;
    test::write_file(dir / "a.wav", std::string(5000, 'x'));
    auto slot = slot_with_writer(dir / "a.wav", 16000, 1);
    ASSERT_TRUE(finish_writer(*slot).ok());
    EXPECT_EQ(read_wav(dir / "a.wav").file_size, 44u);

    auto fresh = slot_with_writer(dir / "b.wav", 16000, 1);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "b.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CaptureWriter, CreateFailuresCarryTheSystemText) {
    TempDir dir;
    auto missing = CaptureWriter::create(dir / "no" / "such" / "a.wav", 16000, 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full_text(), "No such file or directory");

    // A zero rate would never finish a block; it is refused before any file exists.
    auto zero = CaptureWriter::create(dir / "z.wav", 0, 1);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().message(), "sample rate 0 Hz is not supported");
    EXPECT_FALSE(std::filesystem::exists(dir / "z.wav"));
}

struct ResampleCase {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<std::vector<float>> blocks;
    std::vector<std::int16_t> expected;
};

class Resampling : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resampling, WritesExactlyTheInterpolatedSamples) {
    const auto& c = GetParam();
    TempDir dir;
    LevelCell level;
    auto slot = slot_with_writer(dir / "a.wav", c.rate, c.channels);
    for (const auto& b : c.blocks) CaptureWriter::write_block(*slot, level, b);
    ASSERT_TRUE(finish_writer(*slot).ok());
    auto w = read_wav(dir / "a.wav");
    expect_finished_header(w);
    EXPECT_EQ(w.samples, c.expected);
}

std::vector<ResampleCase> resample_cases() {
    std::vector<ResampleCase> cases;

    // 8 kHz: step 0.5; the first two samples of the second block are made
    // between the first block's last sample and the second block's first.
    cases.push_back({"rate8k", 8000, 1, {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}},
                     {pcm(0.1f), pcm(lerp(0.1f, 0.2f, 0.5f)), pcm(0.2f), pcm(lerp(0.2f, 0.3f, 0.5f)),
                      pcm(0.3f), pcm(lerp(0.3f, 0.4f, 0.5f)), pcm(0.4f), pcm(lerp(0.4f, 0.5f, 0.5f)),
                      pcm(0.5f), pcm(lerp(0.5f, 0.6f, 0.5f)), pcm(0.6f), pcm(lerp(0.6f, 0.7f, 0.5f)),
                      pcm(0.7f), pcm(lerp(0.7f, 0.8f, 0.5f))}});

    // 16 kHz: every input sample but the recording's last, unchanged.
    cases.push_back({"rate16k", 16000, 1, {{0.1f, -0.2f, 0.3f}, {0.4f, 0.5f}},
                     {pcm(0.1f), pcm(-0.2f), pcm(0.3f), pcm(0.4f)}});

    // A first block of one frame writes nothing; its sample starts the next block.
    cases.push_back({"single_frame_first", 16000, 1, {{0.25f}, {0.5f, 0.75f}},
                     {pcm(0.25f), pcm(0.5f)}});

    // Empty blocks write nothing.
    cases.push_back({"empty_blocks", 16000, 1, {{}, {0.1f, 0.2f}, {}}, {pcm(0.1f)}});

    // 48 kHz in blocks of 480: every third sample, 160 per block.
    {
        ResampleCase c{"rate48k", 48000, 1, {}, {}};
        for (int b = 0; b < 3; ++b) {
            std::vector<float> block(480);
            for (int j = 0; j < 480; ++j) block[j] = static_cast<float>((b * 480 + j) % 200) / 400.0f;
            for (int j = 0; j < 480; j += 3) c.expected.push_back(pcm(block[j]));
            c.blocks.push_back(block);
        }
        cases.push_back(c);
    }

    // Stereo: each frame is averaged; a short last group is divided by its own length.
    {
        const float s[] = {0.1f, 0.3f, -0.5f, 0.2f, 0.7f};
        const float m0 = (-0.0f + s[0] + s[1]) / 2.0f;
        const float m1 = (-0.0f + s[2] + s[3]) / 2.0f;
        const float m2 = (-0.0f + s[4]) / 1.0f;
        cases.push_back({"stereo_short_last_group", 16000, 2,
                         {{s[0], s[1], s[2], s[3], s[4]}, {0.0f, 0.0f}},
                         {pcm(m0), pcm(m1), pcm(m2)}});
    }
    // Whole stereo blocks, the usual case, average the same way.
    {
        const float s[] = {0.1f, 0.3f, -0.5f, 0.2f, 0.7f, -0.9f, 1.0f, 0.4f};
        std::vector<std::int16_t> want;
        for (int f = 0; f < 4; ++f) want.push_back(pcm((-0.0f + s[2 * f] + s[2 * f + 1]) / 2.0f));
        cases.push_back({"stereo_whole_blocks", 16000, 2,
                         {{s[0], s[1], s[2], s[3]}, {s[4], s[5], s[6], s[7]}, {0.0f, 0.0f}},
                         want});
    }

    // Three channels, seven samples: groups of 3, 3 and 1.
    {
        const float s[] = {0.9f, -0.3f, 0.3f, 0.6f, 0.6f, 0.6f, -0.4f};
        cases.push_back({"three_channels", 16000, 3,
                         {{s[0], s[1], s[2], s[3], s[4], s[5], s[6]}, {0.0f, 0.0f, 0.0f}},
                         {pcm((-0.0f + s[0] + s[1] + s[2]) / 3.0f),
                          pcm((-0.0f + s[3] + s[4] + s[5]) / 3.0f), pcm(s[6])}});
    }

    // A channel count of 0 is taken as mono.
    cases.push_back({"zero_channels_is_mono", 16000, 0, {{0.1f, 0.2f, 0.3f}}, {pcm(0.1f), pcm(0.2f)}});

    // Clamp to full scale (never -32768) and truncation toward zero.
    cases.push_back({"clamp_and_scale", 16000, 1, {{1.5f, -2.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.0f}},
                     {32767, -32767, 16383, -16383, 32767, -32767}});

    // NaN is written as silence; the interpolation toward it (b - a times a
    // zero fraction) is NaN too.
    cases.push_back({"nan_is_silence", 16000, 1,
                     {{0.5f, 0.25f, std::numeric_limits<float>::quiet_NaN(), 0.25f, 0.5f}},
                     {16383, 0, 0, 8191}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Writer, Resampling, ::testing::ValuesIn(resample_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureWriter, EightKilohertzMatchesTheDecimalValues) {
    // The same case as above, against the values written out as decimals.
    TempDir dir;
    LevelCell level;
    auto slot = slot_with_writer(dir / "a.wav", 8000, 1);
    CaptureWriter::write_block(*slot, level, std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f});
    CaptureWriter::write_block(*slot, level, std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f});
    ASSERT_TRUE(finish_writer(*slot).ok());
    const double want[] = {0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65, 0.7, 0.75};
    auto w = read_wav(dir / "a.wav");
    ASSERT_EQ(w.samples.size(), std::size(want));
    for (std::size_t i = 0; i < w.samples.size(); ++i)
        EXPECT_NEAR(w.samples[i], std::trunc(want[i] * 32767.0), 1.0) << i;
}

TEST(CaptureWriter, ResamplingRunsOnAcrossBlocksOfAnyLength) {
    // 44.1 kHz (a step that is no whole number) cut into uneven blocks gives
    // the same samples as one block, to rounding of the carried position.
    std::vector<float> all;
    for (int i = 0; i < 5000; ++i) all.push_back(std::sin(static_cast<float>(i) * 0.05f) * 0.8f);
    TempDir dir;
    LevelCell level;
    auto whole = slot_with_writer(dir / "whole.wav", 44100, 1);
    CaptureWriter::write_block(*whole, level, all);
    auto cut = slot_with_writer(dir / "cut.wav", 44100, 1);
    std::size_t at = 0;
    for (std::size_t len : {1u, 441u, 7u, 1000u, 2u, 1549u, 2000u}) {
        CaptureWriter::write_block(*cut, level, std::span<const float>(all).subspan(at, len));
        at += len;
    }
    ASSERT_EQ(at, all.size());
    ASSERT_TRUE(finish_writer(*whole).ok());
    ASSERT_TRUE(finish_writer(*cut).ok());
    auto a = read_wav(dir / "whole.wav");
    auto b = read_wav(dir / "cut.wav");
    ASSERT_EQ(a.samples.size(), b.samples.size());
    EXPECT_EQ(a.samples.size(), 1814u);  // positions 0, 2.75625, ... below 4999
    for (std::size_t i = 0; i < a.samples.size(); ++i) EXPECT_NEAR(a.samples[i], b.samples[i], 1) << i;
}

TEST(CaptureWriter, LevelIsTheRmsOfTheWholeMonoBlock) {
    TempDir dir;
    LevelCell level;
    auto slot = slot_with_writer(dir / "a.wav", 48000, 2);

    // Stereo frames (0.6, 0.2) and (-0.4, 0.0) give mono 0.4 and -0.2; at
    // 48 kHz only one of them is written, but both count.
    CaptureWriter::write_block(*slot, level, std::vector<float>{0.6f, 0.2f, -0.4f, 0.0f});
    const float m0 = (-0.0f + 0.6f + 0.2f) / 2.0f;
    const float m1 = (-0.0f + -0.4f + 0.0f) / 2.0f;
    float squares = 0.0f;
    squares += m0 * m0;
    squares += m1 * m1;
    EXPECT_EQ(level.load(), std::sqrt(squares / 2.0f));

    CaptureWriter::write_block(*slot, level, std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f});
    EXPECT_EQ(level.load(), 0.5f);

    // An empty block reads as silence.
    CaptureWriter::write_block(*slot, level, std::vector<float>{});
    EXPECT_EQ(level.load(), 0.0f);

    // A NaN sample makes the level NaN (the page shows no value for it).
    CaptureWriter::write_block(*slot, level,
                               std::vector<float>{0.1f, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_TRUE(std::isnan(level.load()));
}

// A 200 ms block, as the sound server delivers them: every frame counts
// towards the level, whatever its place in the block, including the last few
// that do not fill a group of eight.
TEST(CaptureWriter, LevelOfALongBlockCountsEveryFrame) {
    TempDir dir;
    LevelCell level;
    auto slot = slot_with_writer(dir / "a.wav", 48000, 2);
    for (const std::size_t frames : {9600u, 9603u, 9607u}) {
        std::vector<float> block(frames * 2);
        double squares = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            // Louder towards the end, so a frame missed anywhere shows.
            const float v = 0.8f * static_cast<float>(i + 1) / static_cast<float>(frames) *
                            std::sin(static_cast<float>(i) * 0.05f);
            block[2 * i] = v;
            block[2 * i + 1] = v;
            squares += static_cast<double>(v) * v;
        }
        CaptureWriter::write_block(*slot, level, block);
        const double rms = std::sqrt(squares / static_cast<double>(frames));
        EXPECT_NEAR(level.load(), rms, rms * 1e-5) << frames;
    }
    // Silence but for the last seven frames, at full scale: a level that
    // skipped the tail of the block would read 0.
    std::vector<float> block(9607 * 2, 0.0f);
    for (std::size_t i = 9600; i < 9607; ++i) block[2 * i] = block[2 * i + 1] = 1.0f;
    CaptureWriter::write_block(*slot, level, block);
    EXPECT_NEAR(level.load(), std::sqrt(7.0 / 9607.0), 1e-6);
}

TEST(CaptureWriter, FinishWritesTheSizesOf480000Samples) {
    TempDir dir;
    LevelCell level;
    auto slot = slot_with_writer(dir / "a.wav", 48000, 1);
    std::vector<float> block(480, 0.25f);
    for (int i = 0; i < 3000; ++i) CaptureWriter::write_block(*slot, level, block);
    ASSERT_TRUE(finish_writer(*slot).ok());
    auto w = read_wav(dir / "a.wav");
    EXPECT_EQ(w.data_size, 960000u);
    EXPECT_EQ(w.riff_size, 960036u);
    EXPECT_EQ(w.file_size, 960044u);
    expect_finished_header(w);
}

TEST(CaptureWriter, BlocksAfterFinishChangeNothing) {
    TempDir dir;
    LevelCell level;
    auto slot = slot_with_writer(dir / "a.wav", 16000, 1);
    CaptureWriter::write_block(*slot, level, std::vector<float>{0.5f, 0.5f, 0.5f});
    ASSERT_TRUE(finish_writer(*slot).ok());
    const std::string before = test::read_file(dir / "a.wav");

    CaptureWriter::write_block(*slot, level, std::vector<float>{0.9f, 0.9f, 0.9f});
    EXPECT_EQ(level.load(), 0.5f);
    EXPECT_EQ(test::read_file(dir / "a.wav"), before);

    // Finishing again, or a writer put in afterwards, touches nothing either.
    EXPECT_TRUE(finish_writer(*slot).ok());
    EXPECT_EQ(test::read_file(dir / "a.wav"), before);
}

TEST(CaptureWriter, FinishingAnEmptySlotSucceeds) {
    auto slot = writer_slot();
    EXPECT_TRUE(finish_writer(*slot).ok());
    LevelCell level;
    level.store(0.3f);
    CaptureWriter::write_block(*slot, level, std::vector<float>{1.0f, 1.0f});
    EXPECT_EQ(level.load(), 0.3f);
}

TEST(CaptureWriter, ReleaseWithoutFinishStillWritesTheSizes) {
    TempDir dir;
    {
        LevelCell level;
        auto slot = slot_with_writer(dir / "a.wav", 48000, 1);
        std::vector<float> block(480, -0.25f);
        for (int i = 0; i < 10; ++i) CaptureWriter::write_block(*slot, level, block);
    }
    auto w = read_wav(dir / "a.wav");
    EXPECT_EQ(w.data_size, 3200u);
    expect_finished_header(w);
}

TEST(CaptureWriter, ReplacingAWriterFinishesTheOldOne) {
    TempDir dir;
    LevelCell level;
    auto slot = slot_with_writer(dir / "a.wav", 16000, 1);
    CaptureWriter::write_block(*slot, level, std::vector<float>{0.1f, 0.1f, 0.1f});
    auto second = CaptureWriter::create(dir / "b.wav", 16000, 1);
    ASSERT_TRUE(second.ok());
    slot->put(std::move(second).value());
    auto a = read_wav(dir / "a.wav");
    EXPECT_EQ(a.data_size, 4u);
    expect_finished_header(a);
    ASSERT_TRUE(finish_writer(*slot).ok());
    EXPECT_EQ(read_wav(dir / "b.wav").data_size, 0u);
}

TEST(CaptureWriter, HeaderIsBroughtUpToDateEverySecondWhileRecording) {
    // A recording cut off without a finish (a crash) must still read back to
    // its last whole second.
    TempDir dir;
    LevelCell level;
    auto slot = slot_with_writer(dir / "a.wav", 48000, 1);
    std::vector<float> block(480, 0.125f);

    // Until the first second is complete nothing need have reached the disk.
    for (int i = 0; i < 99; ++i) CaptureWriter::write_block(*slot, level, block);  // 15,840 samples

    CaptureWriter::write_block(*slot, level, block);  // 16,000
    auto w = read_wav(dir / "a.wav");
    EXPECT_EQ(w.data_size, 32000u);
    EXPECT_EQ(w.riff_size, 32036u);
    EXPECT_EQ(w.file_size, 32044u);
    ASSERT_EQ(w.samples.size(), 16000u);
    EXPECT_EQ(w.samples.back(), pcm(0.125f));

    for (int i = 0; i < 50; ++i) CaptureWriter::write_block(*slot, level, block);  // 24,000
    EXPECT_EQ(read_wav(dir / "a.wav").data_size, 32000u);

    ASSERT_TRUE(finish_writer(*slot).ok());
    auto done = read_wav(dir / "a.wav");
    EXPECT_EQ(done.data_size, 48000u);
    expect_finished_header(done);
}

TEST(CaptureWriter, StopsAppendingAtTheLargestSizeTheHeaderHolds) {
    EXPECT_EQ(CaptureWriter::kMaxDataBytes % 2, 0u);
    EXPECT_LE(std::uint64_t{CaptureWriter::kMaxDataBytes} + 36, std::uint64_t{0xFFFFFFFFu});

    TempDir dir;
    LevelCell level;
    auto w = CaptureWriter::create(dir / "a.wav", 16000, 1);
    ASSERT_TRUE(w.ok());
    w->limit_data_bytes(1000);
    auto slot = writer_slot();
    slot->put(std::move(w).value());
    std::vector<float> block(300, 0.5f);
    for (int i = 0; i < 4; ++i) CaptureWriter::write_block(*slot, level, block);
    // Blocks past the limit still move the meter.
    CaptureWriter::write_block(*slot, level, std::vector<float>(300, 0.25f));
    EXPECT_EQ(level.load(), 0.25f);
    ASSERT_TRUE(finish_writer(*slot).ok());
    auto wav = read_wav(dir / "a.wav");
    EXPECT_EQ(wav.data_size, 1000u);
    EXPECT_EQ(wav.riff_size, 1036u);
    expect_finished_header(wav);
}

TEST(CaptureWriter, AFullDiskDropsBlocksSilentlyAndFailsTheFinish) {
    TempDir dir;
    const auto path = dir / "full.wav";
    std::filesystem::create_symlink("/dev/full", path);
    LevelCell level;
    auto slot = slot_with_writer(path, 48000, 1);

    // Far more than any write buffer holds: appends start to fail on the way.
    std::vector<float> quiet(4800, 0.25f), loud(4800, 0.5f);
    for (int i = 0; i < 200; ++i) CaptureWriter::write_block(*slot, level, i % 2 ? loud : quiet);
    const float frozen = level.load();
    EXPECT_TRUE(frozen == 0.25f || frozen == 0.5f);
    // A block that cannot be written leaves the level of the last one that was.
    CaptureWriter::write_block(*slot, level, std::vector<float>(4800, 0.75f));
    EXPECT_EQ(level.load(), frozen);

    auto finished = finish_writer(*slot);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().full_text(), "No space left on device");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tolvan::capture
