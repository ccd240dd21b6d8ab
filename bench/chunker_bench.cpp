// Throughput of the chunker's drain (filter, resampler, quantisation and
// chunking into the channel) against the resamplers one would otherwise pick,
// each converting the same mono input to 16 kHz. Half a second of input per
// iteration; figures in input samples per second and in multiples of real time.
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
    auto message = chunker.drain(consumer);
    benchmark::DoNotOptimize(message);
    state.PauseTiming();
    while (receiver.take()) {
    }
    state.ResumeTiming();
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

BENCHMARK(BM_ChunkerDrain)->ArgName("rate")->Arg(44100)->Arg(48000);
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

  void print_ratios() const {
    for (const char* rate : {"44100", "48000"}) {
      double ours = 0, fastest = 0;
      std::string fastest_name;
      for (const auto& [name, value] : rates_) {
        if (name.find("rate:" + std::string(rate)) == std::string::npos) continue;
        if (name.rfind("BM_ChunkerDrain", 0) == 0) {
          ours = value;
        } else if (value > fastest) {
          fastest = value;
          fastest_name = name;
        }
      }
      if (ours == 0 || fastest == 0) continue;
      std::printf("%s Hz: Chunker::drain %.1f M samples/s = %.0fx real time; fastest other %s %.1f M samples/s; ratio %.2f\n",
                  rate, ours / 1e6, ours / std::stod(rate), fastest_name.c_str(), fastest / 1e6, ours / fastest);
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
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
