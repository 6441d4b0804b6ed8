// The microphone and system-audio streams on the scripted backend: device
// formats and their conversion, buffers of the system audio, start failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "capture/mic.h"
#include "capture/system.h"
#include "platform/audio/scripted_backend.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"
#include "support/writer_slot.h"

namespace tolvan::capture {
namespace {

namespace audio = platform::audio;
using audio::OutputType;
using audio::SampleFormat;
using audio::ScriptedAudio;
using test::read_wav;
using test::slot_with_writer;
using test::TempDir;

// Wraps a script in a shared backend; the default script is used when none is given.
std::shared_ptr<ScriptedAudio> scripted(ScriptedAudio::Script script = {}) {
    return std::make_shared<ScriptedAudio>(std::move(script));
}

// A script whose microphone reports the given rate, channel count and sample format.
ScriptedAudio::Script mic_script(std::uint32_t rate, std::uint16_t channels, SampleFormat format) {
    ScriptedAudio::Script s;
    s.input_config = {rate, channels, format};
    return s;
}

// ---- microphone ----

TEST(MicStream, SixteenBitSamplesAreDividedBy32767) {
    TempDir dir;
    // The device runs at 16 kHz mono, so the writer gets the samples one for one, less the last,
    // as the other tests show.
    auto audio = scripted(mic_script(16000, 1, SampleFormat::I16));
    auto backend = audio->backend();
    auto slot = writer_slot();
    auto level = std::make_shared<LevelCell>();
    {
        auto mic = start_mic_stream(*backend, slot, level, dir / "mic.wav");
        ASSERT_TRUE(mic.ok()) << mic.error().full_text();
        // The level is taken before clamping: -32768 / 32767 is a little over 1 and counts in
        // full, while the trailing 0 still counts in the average of five.
        const std::int16_t block[] = {32767, -32768, 16384, -16384, 0};
        ASSERT_TRUE(audio->push_mic(std::span<const std::int16_t>(block)));
        // 32767 is full scale; -32768 lies just past it and is clamped.
        EXPECT_FLOAT_EQ(level->load(), std::sqrt((1.0f + (32768.0f / 32767.0f) * (32768.0f / 32767.0f) +
                                            2 * (16384.0f / 32767.0f) * (16384.0f / 32767.0f)) /
                                           5.0f));
    }
    // The stream ended with the scope above, so the writer can now be finished.
    ASSERT_TRUE(finish_writer(*slot).ok());
    auto w = read_wav(dir / "mic.wav");
    // Five samples go in and four come out; -32768 is written as -32767.
    const std::vector<std::int16_t> want = {32767, -32767, 16384, -16384};
    EXPECT_EQ(w.samples, want);
}

TEST(MicStream, ThirtyTwoBitSamplesAreScaledBy2ToTheMinus31) {
    TempDir dir;
    auto audio = scripted(mic_script(16000, 1, SampleFormat::I32));
    auto backend = audio->backend();
    auto slot = writer_slot();
    auto level = std::make_shared<LevelCell>();
    {
        auto mic = start_mic_stream(*backend, slot, level, dir / "mic.wav");
        ASSERT_TRUE(mic.ok()) << mic.error().full_text();
        // Times 2^-31: 1<<30 gives 0.5, hence 16383; the minimum gives -1.0, hence -32767; the
        // maximum rounds to 1.0 in float, hence 32767; -(1<<29) gives -0.25, hence -8191. The
        // trailing 0 is not written.
        const std::int32_t block[] = {1 << 30, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(), -(1 << 29), 0};
        ASSERT_TRUE(audio->push_mic(std::span<const std::int32_t>(block)));
        // A block of the wrong type is not taken.
        const float wrong[] = {0.5f};
        // The stream takes only blocks of the type its format names.
        EXPECT_FALSE(audio->push_mic(std::span<const float>(wrong)));
    }
    ASSERT_TRUE(finish_writer(*slot).ok());
    const std::vector<std::int16_t> want = {16383, -32767, 32767, -8191};
    EXPECT_EQ(read_wav(dir / "mic.wav").samples, want);
}

// Each stereo frame (0.5, 0.25) is averaged to 0.375; two blocks of 480 frames at 48 kHz give 320
// samples, a third as many.
TEST(MicStream, StereoFloatDeviceIsRecordedAtItsOwnRateAndAveraged) {
    TempDir dir;
    auto audio = scripted(mic_script(48000, 2, SampleFormat::F32));
    auto backend = audio->backend();
    auto slot = writer_slot();
    auto level = std::make_shared<LevelCell>();
    {
        auto mic = start_mic_stream(*backend, slot, level, dir / "mic.wav");
        ASSERT_TRUE(mic.ok());
        // The stream is opened with the device's own channel count and rate.
        EXPECT_EQ(audio->requested_channels(), 2);
        EXPECT_EQ(audio->requested_rate(), 48000u);
        std::vector<float> block;
        for (int i = 0; i < 480; ++i) {
            block.push_back(0.5f);
            block.push_back(0.25f);
        }
        ASSERT_TRUE(audio->push_mic(std::span<const float>(block)));
        // A device error changes nothing; the recording goes on.
        EXPECT_TRUE(audio->push_mic_error(Error("device unplugged")));
        ASSERT_TRUE(audio->push_mic(std::span<const float>(block)));
    }
    // The stream ended with the scope, so the backend rejects further blocks.
    EXPECT_FALSE(audio->push_mic(std::span<const float>(std::vector<float>(2, 0.1f))));
    ASSERT_TRUE(finish_writer(*slot).ok());
    auto w = read_wav(dir / "mic.wav");
    ASSERT_EQ(w.samples.size(), 320u);
    // 0.375 × 32767 = 12287.625, truncated to 12287.
    for (auto s : w.samples) EXPECT_EQ(s, static_cast<std::int16_t>(0.375f * 32767.0f));
}

// One microphone start failure: its script, the expected full text, and whether mic.wav is left
// behind.
struct MicFailure {
    const char* name;
    ScriptedAudio::Script script;
    std::string text;
    bool file_made;
};

class MicStartFailure : public ::testing::TestWithParam<MicFailure> {};

TEST_P(MicStartFailure, GivesItsTextAndLeavesTheFileAsStated) {
    const auto& c = GetParam();
    TempDir dir;
    auto audio = scripted(c.script);
    auto backend = audio->backend();
    auto slot = writer_slot();
    auto level = std::make_shared<LevelCell>();
    auto mic = start_mic_stream(*backend, slot, level, dir / "mic.wav");
    ASSERT_FALSE(mic.ok());
    EXPECT_EQ(mic.error().full_text(), c.text);
    EXPECT_FALSE(audio->mic_running());
    // Dropping the slot closes the writer and finishes its header, so a file that was made can be
    // checked as an empty recording.
    slot.reset();  // as the capture thread releases it
    EXPECT_EQ(std::filesystem::exists(dir / "mic.wav"), c.file_made);
    if (c.file_made) {
        auto w = read_wav(dir / "mic.wav");
        EXPECT_EQ(w.file_size, 44u);
        EXPECT_EQ(w.riff_size, 36u);
        EXPECT_EQ(w.data_size, 0u);
    }
}

ScriptedAudio::Script failing(ScriptedAudio::Step step) {
    ScriptedAudio::Script s;
    s.fail_at = step;
    s.failure = Error("device layer says no");
    return s;
}

ScriptedAudio::Script no_device() {
    ScriptedAudio::Script s;
    s.has_input_device = false;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Mic, MicStartFailure,
    ::testing::Values(
        MicFailure{"no_device", no_device(), "no microphone found", false},
        MicFailure{"server_unreachable", failing(ScriptedAudio::Step::DefaultInputDevice),
                   "Could not reach the sound server (device layer says no). Make sure PulseAudio or PipeWire is "
                   "running, then try again.",
                   false},
        MicFailure{"config", failing(ScriptedAudio::Step::DefaultInputConfig), "device layer says no", false},
        MicFailure{"zero_rate", mic_script(0, 1, SampleFormat::F32), "sample rate 0 Hz is not supported", false},
        MicFailure{"f64", mic_script(48000, 1, SampleFormat::F64), "unsupported sample format F64", true},
        MicFailure{"u8", mic_script(8000, 1, SampleFormat::U8), "unsupported sample format U8", true},
        MicFailure{"zero_channels", mic_script(48000, 0, SampleFormat::F32),
                   "scripted: a stream needs at least one channel", true},
        MicFailure{"build", failing(ScriptedAudio::Step::BuildInputStream), "device layer says no", true},
        MicFailure{"play", failing(ScriptedAudio::Step::Play), "device layer says no", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- system audio ----

TEST(SystemAudioBuffer, PlanarChannelsAreAveragedToTheShortest) {
    // The writer runs at 16 kHz mono, so the buffer's samples pass at their own rate.
    TempDir dir;
    auto slot = slot_with_writer(dir / "s.wav", 16000, 1);
    LevelCell level;
    std::vector<float> a(480), b(479);
    for (int i = 0; i < 480; ++i) a[i] = static_cast<float>(i % 50) / 100.0f;
    for (int i = 0; i < 479; ++i) b[i] = -static_cast<float>(i % 30) / 90.0f;
    // The second byte length is one float short, so the average covers 479 samples, the shorter
    // channel.
    const audio::AudioBuffer buffers[] = {{a.data(), a.size() * 4}, {b.data(), b.size() * 4}};
    std::vector<float> mono;
    // mono is scratch space the caller lends to the function.
    on_system_audio_buffer(*slot, level, OutputType::Audio, std::span<const audio::AudioBuffer>(buffers), mono);
    ASSERT_TRUE(finish_writer(*slot).ok());

    auto out = read_wav(dir / "s.wav");
    ASSERT_EQ(out.samples.size(), 478u);  // 479 mono samples at 16 kHz, less the last
    for (std::size_t i = 0; i < 478; ++i) {
        // Each output sample is the mean of the two channels at that index, truncated after
        // scaling by 32767.
        const float m = (-0.0f + a[i] + b[i]) / 2.0f;
        EXPECT_EQ(out.samples[i], static_cast<std::int16_t>(m * 32767.0f)) << i;
    }
}

// One channel is written as it is, from where the sound server left it:
// aligned in place, or copied when it lies at an odd address.
TEST(SystemAudioBuffer, OneChannelIsWrittenAsItIsAlignedOrNot) {
    std::vector<float> samples(480);
    for (int i = 0; i < 480; ++i) samples[i] = static_cast<float>((i * 37) % 101 - 50) / 60.0f;
    // An offset of 1 puts the floats at an address that is not a multiple of 4, which takes the
    // copy path; offset 0 takes the in-place path.
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
        TempDir dir;
        auto slot = slot_with_writer(dir / "s.wav", 16000, 1);
        LevelCell level;
        // Eight spare bytes leave room for the shifted start.
        std::vector<unsigned char> storage(samples.size() * sizeof(float) + 8);
        unsigned char* at = storage.data() + offset;
        std::memcpy(at, samples.data(), samples.size() * sizeof(float));
        const audio::AudioBuffer one[] = {{at, samples.size() * sizeof(float)}};
        std::vector<float> mono;
        on_system_audio_buffer(*slot, level, OutputType::Audio, std::span<const audio::AudioBuffer>(one), mono);
        ASSERT_TRUE(finish_writer(*slot).ok());

        auto out = read_wav(dir / "s.wav");
        ASSERT_EQ(out.samples.size(), 479u) << offset;  // 480 samples at 16 kHz, less the last
        for (std::size_t i = 0; i < 479; ++i) {
            const float v = std::clamp(samples[i], -1.0f, 1.0f);
            EXPECT_EQ(out.samples[i], static_cast<std::int16_t>(v * 32767.0f)) << offset << " " << i;
        }
        // A non-zero level shows the samples were read, not only written.
        EXPECT_GT(level.load(), 0.0f) << offset;
    }
}

// Another output type, an empty buffer list and no buffers at all are each ignored: nothing is
// written and the level keeps 0.42.
TEST(SystemAudioBuffer, OtherOutputsAndUnreadableBuffersChangeNothing) {
    TempDir dir;
    auto slot = slot_with_writer(dir / "s.wav", 16000, 1);
    LevelCell level;
    level.store(0.42f);
    std::vector<float> mono;
    std::vector<float> loud(100, 0.9f);
    const audio::AudioBuffer one[] = {{loud.data(), loud.size() * 4}};

    on_system_audio_buffer(*slot, level, OutputType::Screen, std::span<const audio::AudioBuffer>(one), mono);
    on_system_audio_buffer(*slot, level, OutputType::Audio, std::span<const audio::AudioBuffer>(), mono);
    on_system_audio_buffer(*slot, level, OutputType::Audio, std::nullopt, mono);
    EXPECT_EQ(level.load(), 0.42f);

    // A buffer without data counts as empty: silence, nothing written.
    const audio::AudioBuffer with_empty[] = {{loud.data(), loud.size() * 4}, {nullptr, 400}};
    on_system_audio_buffer(*slot, level, OutputType::Audio, std::span<const audio::AudioBuffer>(with_empty), mono);
    EXPECT_EQ(level.load(), 0.0f);

    ASSERT_TRUE(finish_writer(*slot).ok());
    EXPECT_EQ(read_wav(dir / "s.wav").data_size, 0u);
}

// The writer is made by the stream itself, unlike the buffer tests, which hand in a slot that
// already holds one.
TEST(SystemAudio, RecordsFortyEightKilohertzMonoUntilReleased) {
    TempDir dir;
    auto audio = scripted();
    auto backend = audio->backend();
    auto slot = writer_slot();
    auto level = std::make_shared<LevelCell>();
    auto sys = start_system_audio(*backend, slot, level, dir / "system.wav");
    ASSERT_TRUE(sys.ok()) << sys.error().full_text();
    ASSERT_TRUE(audio->push_system(OutputType::Audio, std::vector<std::vector<float>>{std::vector<float>(480, 0.5f)}));
    EXPECT_EQ(level->load(), 0.5f);
    // Dropping the stream stops it and releases it, in that order, after which the backend takes
    // no more buffers.
    sys->reset();
    EXPECT_FALSE(audio->push_system(OutputType::Audio, std::vector<std::vector<float>>{std::vector<float>(480, 0.5f)}));
    const std::vector<std::string> want = {"system_audio_content", "create_system_stream", "add_output",
                                           "start", "stop", "release_system_stream"};
    EXPECT_EQ(audio->steps(), want);
    ASSERT_TRUE(finish_writer(*slot).ok());
    EXPECT_EQ(read_wav(dir / "system.wav").samples.size(), 160u);
}

// One system-audio start failure: its script, the expected text, and whether system.wav is left
// behind.
struct SystemFailure {
    const char* name;
    ScriptedAudio::Script script;
    std::string text;
    bool file_made;
};

class SystemStartFailure : public ::testing::TestWithParam<SystemFailure> {};

TEST_P(SystemStartFailure, GivesItsTextAndLeavesTheFileAsStated) {
    const auto& c = GetParam();
    TempDir dir;
    auto audio = scripted(c.script);
    auto backend = audio->backend();
    auto slot = writer_slot();
    auto level = std::make_shared<LevelCell>();
    auto sys = start_system_audio(*backend, slot, level, dir / "system.wav");
    ASSERT_FALSE(sys.ok());
    EXPECT_EQ(sys.error().full_text(), c.text);
    EXPECT_FALSE(audio->system_running());
    // Whatever was made is released before the error returns.
    const auto steps = audio->steps();
    const bool created = std::find(steps.begin(), steps.end(), "create_system_stream") != steps.end();
    const bool released = std::find(steps.begin(), steps.end(), "release_system_stream") != steps.end();
    // The stream must be released exactly when it was made, that is, when creation ran and did not
    // itself fail.
    EXPECT_EQ(created && c.script.fail_at != ScriptedAudio::Step::CreateSystemStream, released);
    // Dropping the slot finishes the writer, so a file that was made shows a header with no data.
    slot.reset();
    EXPECT_EQ(std::filesystem::exists(dir / "system.wav"), c.file_made);
    if (c.file_made) {
        EXPECT_EQ(read_wav(dir / "system.wav").riff_size, 36u);
    }
}

ScriptedAudio::Script no_outputs() {
    ScriptedAudio::Script s;
    s.outputs.clear();
    return s;
}

// system.wav is made only after a default output is found, so the refusal and the missing output
// leave no file, while the later failures leave an empty recording.
INSTANTIATE_TEST_SUITE_P(
    System, SystemStartFailure,
    ::testing::Values(
        SystemFailure{"refused", failing(ScriptedAudio::Step::SystemAudioContent),
                      "Could not reach the sound server for system-audio capture (device layer says no). "
                      "Make sure PulseAudio or PipeWire is running and an output device is chosen in the "
                      "sound settings, then try again.",
                      false},
        SystemFailure{"no_output", no_outputs(), "no default output device found", false},
        SystemFailure{"create", failing(ScriptedAudio::Step::CreateSystemStream), "device layer says no", true},
        SystemFailure{"add_output", failing(ScriptedAudio::Step::AddOutput), "device layer says no", true},
        SystemFailure{"start", failing(ScriptedAudio::Step::Start), "device layer says no", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvan::capture
