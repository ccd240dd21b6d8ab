// Throughput of the chunker's drain (filter, resampler, quantisation and
// chunking into the channel) against the resamplers one would otherwise pick,
// each converting the same mono input to 16 kHz, and against the floor that
// the filter's own dependency chain sets: each filter output waits for the
// previous one, so no loop around it can run faster than the recurrence
// alone. Half a second of input per iteration; figures in input samples per
// second and in multiples of real time, then one table per rate.
#include <benchmark/benchmark.h>

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/chunker.hpp"

namespace {

using namespace tellarine;

std::vector<float> speech_like(std::uint32_t rate) {
  std::vector<float> input(rate / 2);
  std::mt19937 noise(7);
  std::normal_distribution<float> hiss(0.0f, 0.02f);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    input[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1870 * t)) + hiss(noise);
  }
  return input;
}

void report(benchmark::State& state, std::uint32_t rate, std::size_t samples) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(samples) / rate, benchmark::Counter::kIsRate);
}

template <bool Plain>
void BM_ChunkerDrain(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = speech_like(rate);
  auto [sender, receiver] = audio::audio_channel();
  auto [producer, consumer] = audio::make_sample_ring(audio::ring_capacity(rate));
  audio::Chunker chunker(rate, sender);
  for (auto _ : state) {
    state.PauseTiming();
    for (float x : input) producer.push(x);
    state.ResumeTiming();
    auto message = Plain ? chunker.drain_plain(consumer) : chunker.drain(consumer);
    benchmark::DoNotOptimize(message);
    state.PauseTiming();
    while (receiver.take()) {
    }
    state.ResumeTiming();
  }
  report(state, rate, input.size());
}

// The serial recurrence alone: the filter over the same input, its outputs
// left unused; the state it carries is kept, so the loop cannot be dropped.
void BM_FilterChain(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = speech_like(rate);
  audio::LowPass filter = audio::LowPass::for_rate(rate);
  for (auto _ : state) {
    for (float x : input) filter.process(static_cast<double>(x));
    benchmark::DoNotOptimize(filter);
  }
  report(state, rate, input.size());
}

void BM_Soxr(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = speech_like(rate);
  std::vector<float> output(input.size());
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(static_cast<unsigned long>(state.range(1)), 0);
  soxr_t soxr = soxr_create(rate, 16000, 1, &error, &io, &quality, nullptr);
  if (error) state.SkipWithError(error);
  for (auto _ : state) {
    std::size_t done = 0;
    soxr_process(soxr, input.data(), input.size(), nullptr, output.data(), output.size(), &done);
    benchmark::DoNotOptimize(output.data());
  }
  soxr_delete(soxr);
  report(state, rate, input.size());
}

void BM_Speex(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = speech_like(rate);
  std::vector<float> output(input.size());
  int error = 0;
  SpeexResamplerState* speex = speex_resampler_init(1, rate, 16000, static_cast<int>(state.range(1)), &error);
  for (auto _ : state) {
    spx_uint32_t in_length = static_cast<spx_uint32_t>(input.size());
    spx_uint32_t out_length = static_cast<spx_uint32_t>(output.size());
    speex_resampler_process_float(speex, 0, input.data(), &in_length, output.data(), &out_length);
    benchmark::DoNotOptimize(output.data());
  }
  speex_resampler_destroy(speex);
  report(state, rate, input.size());
}

void BM_Samplerate(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = speech_like(rate);
  std::vector<float> output(input.size());
  int error = 0;
  SRC_STATE* src = src_new(static_cast<int>(state.range(1)), 1, &error);
  for (auto _ : state) {
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = static_cast<long>(input.size());
    data.data_out = output.data();
    data.output_frames = static_cast<long>(output.size());
    data.src_ratio = 16000.0 / rate;
    src_process(src, &data);
    benchmark::DoNotOptimize(output.data());
  }
  src_delete(src);
  report(state, rate, input.size());
}

BENCHMARK(BM_ChunkerDrain<false>)->Name("Chunker::drain")->ArgName("rate")->Arg(44100)->Arg(48000);
BENCHMARK(BM_ChunkerDrain<true>)->Name("Chunker::drain_plain")->ArgName("rate")->Arg(44100)->Arg(48000);
BENCHMARK(BM_FilterChain)->Name("filter chain (floor)")->ArgName("rate")->Arg(44100)->Arg(48000);
// soxr: quick (cubic), low and its default high quality.
BENCHMARK(BM_Soxr)->ArgNames({"rate", "quality"})->ArgsProduct({{44100, 48000}, {SOXR_QQ, SOXR_LQ, SOXR_HQ}});
// speexdsp: its fastest, and its default quality.
BENCHMARK(BM_Speex)->ArgNames({"rate", "quality"})->ArgsProduct({{44100, 48000}, {0, 4}});
// libsamplerate: linear, and its fastest sinc.
BENCHMARK(BM_Samplerate)->ArgNames({"rate", "converter"})->ArgsProduct({{44100, 48000}, {SRC_LINEAR, SRC_SINC_FASTEST}});

// Prints the usual table and remembers each run's throughput for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Single runs, or the median of repeated ones.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.run_name.str()] = it->second.value;
    }
  }

  // Per rate: every run from the fastest down, in nanoseconds per input
  // sample, against the floor and against the chunker.
  void print_table() const {
    for (const char* rate : {"44100", "48000"}) {
      const std::string tag = "rate:" + std::string(rate);
      std::vector<std::pair<std::string, double>> rows;
      double floor = 0, ours = 0;
      for (const auto& [name, value] : rates_) {
        const auto at = name.find(tag);
        if (at == std::string::npos || value <= 0) continue;
        const std::string label = name.substr(0, at == 0 ? 0 : at - 1) + name.substr(at + tag.size());
        rows.emplace_back(label, value);
        if (label.rfind("filter chain", 0) == 0) floor = value;
        if (label == "Chunker::drain") ours = value;
      }
      if (rows.empty()) continue;
      std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      std::printf("\n%s Hz%-36s %10s %12s %10s %12s\n", rate, "", "ns/input", "x real time", "x floor", "x Chunker");
      for (const auto& [label, value] : rows) {
        std::printf("  %-40s %10.2f %12.0f %10.2f %12.2f\n", label.c_str(), 1e9 / value, value / std::stod(rate),
                    floor > 0 ? floor / value : 0.0, ours > 0 ? ours / value : 0.0);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table();
  benchmark::Shutdown();
  return 0;
}
