/*
 * Checks read_wav on files written to a temporary folder from header fixtures. A malformed or
 * cut-off header fails with a fixed message, and a file the system cannot read fails with the
 * system's own text. 16-bit samples are divided by 32767, and 8-bit samples are read as unsigned
 * values minus 128 and then divided by 32767. Other sample formats parse but give no samples.
 * Unknown chunks are skipped with their padding, and the data size declared in the header is
 * trusted only when it is smaller than the bytes present.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wav_fixture.h"
#include "transcribe/wav_reader.h"

namespace tolvan::transcribe {
namespace {

using test::le16;
using test::le32;
using test::pcm16;
using test::wav_bytes;
using test::WavSpec;

// A plain fmt chunk: body size 16, format tag 1, one channel, 16000 Hz, 32000 bytes a second,
// 2-byte blocks and 16 bits a sample.
const std::string kFmt16 = "fmt " + le32(16) + le16(1) + le16(1) + le32(16000) + le32(32000) + le16(2) + le16(16);

// Headers that differ from the canonical 16 kHz mono 16-bit one in one way.
WavSpec with_tag(uint16_t tag, uint16_t bits = 16) {
    WavSpec s;
    s.format_tag = tag;
    s.bits_per_sample = bits;
    return s;
}
WavSpec with_bits(uint16_t bits) { return with_tag(1, bits); }
WavSpec with_channels(uint16_t channels, uint32_t rate = 16000) {
    WavSpec s;
    s.channels = channels;
    s.sample_rate = rate;
    return s;
}
// With nullopt the fixture's own data size is written, which the "declared exactly" case below
// relies on.
WavSpec declaring(std::optional<uint32_t> size) {
    WavSpec s;
    s.data_size = size;
    return s;
}

// Each call writes into its own temporary folder and reads the file back while that folder still
// exists.
Result<WavContents> read_bytes(const std::string& bytes) {
    test::TempDir dir;
    test::write_file(dir / "a.wav", bytes);
    return read_wav(dir / "a.wav");
}

struct Broken {
    const char* name;
    std::string bytes;
    const char* error;
};

TEST(WavReader, RefusesFilesItCannotRead) {
    const std::string good = wav_bytes(pcm16({1, 2, 3}));
    // Every short read, even one that stops inside the WAVE tag or while searching for a data
    // chunk, reports "Failed to read enough bytes."; a data chunk met before any fmt chunk reports
    // "missing fmt chunk" instead. The chunk sizes near 4 GiB must end in that same short-read
    // error.
    const std::vector<Broken> cases = {
        {"empty file", "", "Failed to read enough bytes."},
        {"three bytes", "RIF", "Failed to read enough bytes."},
        {"not RIFF", "RIFX" + good.substr(4), "no RIFF tag found"},
        {"text file", "hello, this is not audio at all", "no RIFF tag found"},
        {"RIFF without WAVE tag bytes", "RIFF" + le32(4), "Failed to read enough bytes."},
        {"not WAVE", "RIFF" + le32(4) + "AVI " + kFmt16, "no WAVE tag found"},
        {"no chunk after WAVE", "RIFF" + le32(4) + "WAVE", "Failed to read enough bytes."},
        {"data before fmt", "RIFF" + le32(12) + "WAVE" + "data" + le32(2) + "ab", "missing fmt chunk"},
        {"no data chunk", "RIFF" + le32(28) + "WAVE" + kFmt16, "Failed to read enough bytes."},
        {"header cut in fmt", good.substr(0, 30), "Failed to read enough bytes."},
        {"header cut in data chunk header", good.substr(0, 40), "Failed to read enough bytes."},
        {"fmt too short", "RIFF" + le32(20) + "WAVE" + "fmt " + le32(8) + "abcdefgh" + "data" + le32(0),
         "invalid fmt chunk"},
        {"compressed format", wav_bytes(pcm16({1}), with_tag(0x55)), "unsupported wave format"},
        {"no channels", wav_bytes(pcm16({1}), with_channels(0)), "unsupported wave format"},
        {"zero-bit samples", wav_bytes(pcm16({1}), with_bits(0)), "unsupported wave format"},
        {"64-bit samples", wav_bytes(pcm16({1}), with_bits(64)), "unsupported wave format"},
        // A chunk claiming 4 GiB skips past the end of the file.
        {"huge unknown chunk", "RIFF" + le32(4) + "WAVE" + "LIST" + le32(0xFFFFFFFF) + "xx",
         "Failed to read enough bytes."},
        {"huge fmt chunk", "RIFF" + le32(4) + "WAVE" + "fmt " + le32(0xFFFFFFF0) + kFmt16.substr(8),
         "Failed to read enough bytes."},
    };
    for (const auto& c : cases) {
        auto r = read_bytes(c.bytes);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().full_text(), c.error) << c.name;
    }
}

TEST(WavReader, ReportsTheFileSystemsText) {
    test::TempDir dir;
    auto missing = read_wav(dir / "absent.wav");
    ASSERT_FALSE(missing.ok());
    // Unlike sha1_file_hex, the message here is the system's text alone, with no path.
    EXPECT_EQ(missing.error().full_text(), "No such file or directory");

    // A folder fails with the system's own error text, just as a missing file does.
    auto folder = read_wav(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().full_text(), "Is a directory");
}

TEST(WavReader, ScalesSixteenBitSamplesBy32767) {
    auto r = read_bytes(wav_bytes(pcm16({0, 32767, -32768, 1, -1})));
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->format.sample_rate, 16000u);
    EXPECT_EQ(r->format.bits_per_sample, 16);
    EXPECT_EQ(r->declared_data_size, 10u);
    // Both signs are divided by 32767, so -32768 comes out just below -1.0.
    const std::vector<float> want = {0.0f, 1.0f, -32768.0f / 32767.0f, 1.0f / 32767.0f, -1.0f / 32767.0f};
    EXPECT_EQ(r->samples, want);
}

TEST(WavReader, TakesEightBitSamplesAsUnsignedMinus128) {
    // The bytes 0x80, 0xFF, 0x00 and 0x7F become 0, 127, -128 and -1, and are then divided by
    // 32767, not by 128, so 8-bit audio stays quiet.
    auto r = read_bytes(wav_bytes(std::string("\x80\xFF\x00\x7F", 4), with_bits(8)));
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    const std::vector<float> want = {0.0f, 127.0f / 32767.0f, -128.0f / 32767.0f, -1.0f / 32767.0f};
    EXPECT_EQ(r->samples, want);
}

TEST(WavReader, IgnoresDeclaredRateAndChannels) {
    // Four stereo values at 48 kHz come back as four interleaved values, neither mixed nor
    // resampled, while the header's rate and channel count are still reported.
    auto r = read_bytes(wav_bytes(pcm16({100, 200, 300, 400}), with_channels(2, 48000)));
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->format.channels, 2);
    EXPECT_EQ(r->format.sample_rate, 48000u);
    EXPECT_EQ(r->samples.size(), 4u);  // one stream, channel by channel
    EXPECT_FLOAT_EQ(r->samples[3], 400.0f / 32767.0f);
}

TEST(WavReader, SkipsSamplesThatAreNotSixteenBitIntegers) {
    // A 32-bit float header with tag 3 is accepted, but its 16 data bytes give no samples; the
    // same holds for 24-bit integers below.
    auto floats = read_bytes(wav_bytes(std::string(16, '\x01'), with_tag(3, 32)));
    ASSERT_TRUE(floats.ok()) << floats.error().full_text();
    EXPECT_TRUE(floats->samples.empty());

    auto wide = read_bytes(wav_bytes(std::string(12, '\x01'), with_bits(24)));
    ASSERT_TRUE(wide.ok()) << wide.error().full_text();
    EXPECT_TRUE(wide->samples.empty());
}

TEST(WavReader, ReadsTheSubFormatOfAnExtensibleHeader) {
    // An extensible header: tag 0xFFFE, a 22-byte extension, 16 valid bits, channel mask 4, then a
    // sub-format whose first two bytes hold 1. The reported format tag is that 1, not 0xFFFE.
    std::string fmt = "fmt " + le32(40) + le16(0xFFFE) + le16(1) + le32(16000) + le32(32000) + le16(2) + le16(16) +
                      le16(22) + le16(16) + le32(4) + le16(1) + std::string(14, '\x00');
    std::string data = pcm16({5, 6});
    // The data chunk declares 4 bytes, which is two 16-bit samples.
    auto r = read_bytes("RIFF" + le32(4 + static_cast<uint32_t>(fmt.size() + 8 + data.size())) + "WAVE" + fmt +
                        "data" + le32(4) + data);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->format.format_tag, 1);
    EXPECT_EQ(r->samples.size(), 2u);
}

TEST(WavReader, SkipsOtherChunksWithTheirPadding) {
    // A chunk of odd size is followed by one pad byte, so 4 bytes must be skipped here. A LIST
    // chunk both before and after fmt must be passed over, and a RIFF size of 0 does not stop the
    // reading.
    std::string list = "LIST" + le32(3) + "abc" + std::string(1, '\0');  // odd size, one pad byte
    std::string data = pcm16({7, 8, 9});
    auto r = read_bytes("RIFF" + le32(0) + "WAVE" + list + kFmt16 + list + "data" + le32(6) + data);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->samples, (std::vector<float>{7.0f / 32767.0f, 8.0f / 32767.0f, 9.0f / 32767.0f}));
}

TEST(WavReader, ReadsOnlyTheDeclaredSamplesWhenMoreFollow) {
    // Declaring 4 bytes limits the read to two 16-bit samples, and the LIST chunk after the data
    // is not read as samples.
    std::string bytes = wav_bytes(pcm16({1, 2, 3, 4}), declaring(4u)) + "LIST" + le32(2) + "zz";
    auto r = read_bytes(bytes);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->samples.size(), 2u);
}

// A recording whose writer never finished still says 0 (or says more than was
// written): the samples the file holds are read, never fewer.
TEST(WavReader, ReadsWhatAnUnfinishedRecordingHolds) {
    const std::vector<int16_t> samples(1000, 1234);
    struct Case {
        const char* name;
        std::optional<uint32_t> declared;
        std::string extra;
        size_t want;
    };
    // A declared size of 0, a size larger than the file, or 0xFFFFFFFF all fall back to the bytes
    // present. A trailing odd byte is half a sample and is dropped, so the count stays at 1000.
    const std::vector<Case> cases = {
        {"declared 0", 0u, "", 1000},
        {"declared more than written", 1'000'000u, "", 1000},
        {"placeholder 0xFFFFFFFF", 0xFFFFFFFFu, "", 1000},
        {"declared 0, half a sample at the end", 0u, "\x01", 1000},
        {"declared exactly", std::nullopt, "", 1000},
    };
    for (const auto& c : cases) {
        auto r = read_bytes(wav_bytes(pcm16(samples), declaring(c.declared)) + c.extra);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().full_text();
        EXPECT_EQ(r->samples.size(), c.want) << c.name;
        // The last value is checked too, so no padding or stray byte is read as a sample.
        EXPECT_FLOAT_EQ(r->samples.back(), 1234.0f / 32767.0f) << c.name;
    }

    // An empty data chunk that declares 0 gives an empty sample list, not an error.
    auto empty = read_bytes(wav_bytes("", declaring(0u)));
    ASSERT_TRUE(empty.ok()) << empty.error().full_text();
    EXPECT_TRUE(empty->samples.empty());
}

}  // namespace
}  // namespace tolvan::transcribe
