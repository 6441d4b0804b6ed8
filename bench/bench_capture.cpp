// The capture's cost.
//
// Writer: 60 s of 48 kHz stereo float input in 20 ms blocks, downmixed,
// resampled to 16 kHz and written to a file; "audio_s_per_cpu_s" is how many
// seconds of audio one second of CPU time records.
//
// Recording: a real 60 s recording of both sources through the machine's
// sound server (run it inside scripts/with-test-env for the private one);
// reports the process's CPU time and resident memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/writer.h"

namespace {

using namespace tolvan::capture;

std::filesystem::path make_temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvan-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

void BM_WriterThroughput(benchmark::State& state) {
    const auto dir = make_temp_dir();
    constexpr int kRate = 48000, kChannels = 2, kBlockFrames = 960, kSeconds = 60;
    std::vector<float> block(kBlockFrames * kChannels);
    for (int i = 0; i < kBlockFrames; ++i) {
        const float v = 0.5f * std::sin(static_cast<float>(i) * 0.0628f);
        block[2 * i] = v;
        block[2 * i + 1] = -0.5f * v;
    }
    LevelCell level;
    for (auto _ : state) {
        auto writer = CaptureWriter::create(dir / "bench.wav", kRate, kChannels);
        if (!writer) {
            state.SkipWithError(writer.error().full_text().c_str());
            break;
        }
        auto slot = writer_slot();
        slot->put(std::move(writer).value());
        for (int b = 0; b < kSeconds * kRate / kBlockFrames; ++b) CaptureWriter::write_block(*slot, level, block);
        if (!finish_writer(*slot)) state.SkipWithError("finish failed");
    }
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident set size now, in KiB.
double rss_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_RealRecording60s(benchmark::State& state) {
    const auto dir = make_temp_dir();
    for (auto _ : state) {
        const double rss_before = rss_kib();
        const double cpu_before = cpu_seconds();
        auto started = start_capture(dir / "m");
        if (!started) {
            state.SkipWithError(started.error().full_text().c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const double rss_during = rss_kib();
        if (!stop_capture(std::move(started).value())) state.SkipWithError("stop failed");
        const double cpu = cpu_seconds() - cpu_before;
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_percent"] = cpu / 60.0 * 100.0;
        state.counters["rss_kib"] = rss_during;
        state.counters["rss_added_kib"] = rss_during - rss_before;
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RealRecording60s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
