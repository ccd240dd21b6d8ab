// The input callback: conversion of the twelve sample formats, mixing to
// mono, the overrun rule, and the ring shared with another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "audio/input.hpp"
#include "audio/sample_ring.hpp"

namespace tellarine::audio {
namespace {

using platform::SampleFormat;

template <class T>
std::vector<std::uint8_t> raw(std::vector<T> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(T));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

void call_on_input(SampleFormat format, InputCallback& state, const std::vector<std::uint8_t>& bytes) {
  const std::size_t count = bytes.size() / platform::sample_size(format);
  // One byte in: the layer's buffers need not be aligned for the sample type.
  std::vector<std::uint8_t> shifted(bytes.size() + 1);
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  const void* data = shifted.data() + 1;
  switch (format) {
    case SampleFormat::I8: return on_input<SampleFormat::I8>(state, data, count);
    case SampleFormat::I16: return on_input<SampleFormat::I16>(state, data, count);
    case SampleFormat::I24: return on_input<SampleFormat::I24>(state, data, count);
    case SampleFormat::I32: return on_input<SampleFormat::I32>(state, data, count);
    case SampleFormat::I64: return on_input<SampleFormat::I64>(state, data, count);
    case SampleFormat::U8: return on_input<SampleFormat::U8>(state, data, count);
    case SampleFormat::U16: return on_input<SampleFormat::U16>(state, data, count);
    case SampleFormat::U24: return on_input<SampleFormat::U24>(state, data, count);
    case SampleFormat::U32: return on_input<SampleFormat::U32>(state, data, count);
    case SampleFormat::U64: return on_input<SampleFormat::U64>(state, data, count);
    case SampleFormat::F32: return on_input<SampleFormat::F32>(state, data, count);
    case SampleFormat::F64: return on_input<SampleFormat::F64>(state, data, count);
    case SampleFormat::Other: break;
  }
  FAIL() << "no callback for this format";
}

std::vector<float> pop_all(RingConsumer& ring) {
  std::vector<float> out;
  float sample;
  while (ring.pop(sample)) out.push_back(sample);
  return out;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(OnInput, ConvertsAndMixesEveryFormat) {
  struct Case {
    const char* name;
    SampleFormat format;
    std::size_t channels;
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"i8", SampleFormat::I8, 1, raw<std::int8_t>({-128, 127, 0, 64}), {-1.0f, 0.9921875f, 0.0f, 0.5f}},
      {"i16", SampleFormat::I16, 1, raw<std::int16_t>({-32768, 32767, -16384}), {-1.0f, 0.999969482421875f, -0.5f}},
      {"i24 in 4 bytes", SampleFormat::I24, 1, raw<std::int32_t>({-8388608, 8388607, 4194304}),
       {-1.0f, 8388607.0f / 8388608.0f, 0.5f}},
      {"i32: 2147483647 rounds to 1.0", SampleFormat::I32, 1,
       raw<std::int32_t>({2147483647, std::numeric_limits<std::int32_t>::min(), 1073741824}), {1.0f, -1.0f, 0.5f}},
      {"i64", SampleFormat::I64, 1,
       raw<std::int64_t>({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                          std::int64_t{1} << 62}),
       {1.0f, -1.0f, 0.5f}},
      {"u8", SampleFormat::U8, 1, raw<std::uint8_t>({128, 0, 255}), {0.0f, -1.0f, 0.9921875f}},
      {"u16", SampleFormat::U16, 1, raw<std::uint16_t>({32768, 0, 65535}), {0.0f, -1.0f, 0.999969482421875f}},
      {"u24 in 4 bytes", SampleFormat::U24, 1, raw<std::uint32_t>({8388608, 0, 16777215}),
       {0.0f, -1.0f, 8388607.0f / 8388608.0f}},
      {"u32: top bit inverted", SampleFormat::U32, 1, raw<std::uint32_t>({2147483648u, 0, 4294967295u}),
       {0.0f, -1.0f, 1.0f}},
      {"u64: top bit inverted", SampleFormat::U64, 1,
       raw<std::uint64_t>({std::uint64_t{1} << 63, 0, std::numeric_limits<std::uint64_t>::max()}),
       {0.0f, -1.0f, 1.0f}},
      {"f32 stereo: opposite, mixed, non-finite, beyond full scale", SampleFormat::F32, 2,
       raw<float>({1.0f, -1.0f, 0.5f, 0.25f, kNaN, 0.5f, 3.0f, 3.0f, kInf, -kInf}),
       {0.0f, 0.375f, 0.25f, 1.0f, 0.0f}},
      {"f64: narrowed; 1e300 becomes infinite and counts as 0", SampleFormat::F64, 1,
       raw<double>({1e300, 0.1, -2.0, std::nan(""), -1e300, 3.4028235e38}),
       {0.0f, 0.1f, -1.0f, 0.0f, 0.0f, 1.0f}},
      {"stereo buffer of 5 samples: the partial frame is ignored", SampleFormat::I16, 2,
       raw<std::int16_t>({16384, 0, -32768, -32768, 32767}), {0.25f, -1.0f}},
      {"three channels: the mean in double precision, then narrowed", SampleFormat::F32, 3,
       raw<float>({0.1f, 0.2f, 0.3f}),
       {static_cast<float>((static_cast<double>(0.1f) + static_cast<double>(0.2f) + static_cast<double>(0.3f)) / 3.0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [producer, consumer] = make_sample_ring(64);
    CaptureStatus status;
    InputCallback state{std::move(producer), status, c.channels};
    call_on_input(c.format, state, c.bytes);
    const auto got = pop_all(consumer);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]) << "sample " << i;
    EXPECT_EQ(status.load(), 0);
  }
}

TEST(OnInput, FullRingRecordsOverrunAndDropsTheRestOfTheBuffer) {
  auto [producer, consumer] = make_sample_ring(ring_capacity(9));  // 4 samples
  CaptureStatus status;
  InputCallback state{std::move(producer), status, 1};
  on_input<SampleFormat::F32>(state, raw<float>({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}).data(), 6);
  EXPECT_EQ(status.load(), static_cast<std::uint8_t>(CaptureState::Overrun));
  float first;
  ASSERT_TRUE(consumer.pop(first));
  EXPECT_EQ(first, 0.1f);
  // Later buffers are pushed again while there is room; the status stays.
  on_input<SampleFormat::F32>(state, raw<float>({0.7f, 0.8f}).data(), 2);
  EXPECT_EQ(pop_all(consumer), (std::vector<float>{0.2f, 0.3f, 0.4f, 0.7f}));
  EXPECT_EQ(status.load(), static_cast<std::uint8_t>(CaptureState::Overrun));
}

TEST(OnInput, RingCapacityIsHalfASecondAndAtLeastOne) {
  EXPECT_EQ(ring_capacity(48000), 24000u);
  EXPECT_EQ(ring_capacity(44101), 22050u);
  EXPECT_EQ(ring_capacity(1), 1u);
  EXPECT_EQ(ring_capacity(0), 1u);
}

TEST(OnStreamError, LaterWriteWins) {
  struct Case {
    const char* name;
    bool overrun_first;
    CaptureState expected;
  };
  for (const Case& c : {Case{"overrun, then error", true, CaptureState::StreamFailed},
                        Case{"error, then overrun", false, CaptureState::Overrun}}) {
    SCOPED_TRACE(c.name);
    auto [producer, consumer] = make_sample_ring(1);
    CaptureStatus status;
    InputCallback state{std::move(producer), status, 1};
    const auto two = raw<float>({0.1f, 0.2f});
    if (!c.overrun_first) on_stream_error(status);
    on_input<SampleFormat::F32>(state, two.data(), 2);
    if (c.overrun_first) on_stream_error(status);
    EXPECT_EQ(status.load(), static_cast<std::uint8_t>(c.expected));
  }
}

// The ring between the audio thread and the capture thread: what arrives is
// in order, and anything missing was reported as an overrun.
TEST(SampleRing, CarriesSamplesInOrderAcrossThreads) {
  constexpr int kTotal = 200000;
  auto [producer, consumer] = make_sample_ring(256);
  CaptureStatus status;
  std::atomic<bool> producer_done{false};
  std::thread audio_thread([&producer_done, state = InputCallback{std::move(producer), status, 1}]() mutable {
    std::vector<float> buffer(100);
    for (int start = 0; start < kTotal; start += 100) {
      for (int i = 0; i < 100; ++i) buffer[i] = static_cast<float>(start + i) * 0x1p-20f;
      on_input<SampleFormat::F32>(state, buffer.data(), buffer.size());
      std::this_thread::yield();
    }
    producer_done = true;
  });
  std::vector<float> received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const bool finished = producer_done.load();
    float sample;
    while (consumer.pop(sample)) received.push_back(sample);
    if (finished) break;
  }
  audio_thread.join();
  float sample;
  while (consumer.pop(sample)) received.push_back(sample);
  for (std::size_t i = 1; i < received.size(); ++i) ASSERT_LT(received[i - 1], received[i]) << "at " << i;
  if (received.size() < kTotal) {
    EXPECT_EQ(status.load(), static_cast<std::uint8_t>(CaptureState::Overrun));
  } else {
    EXPECT_EQ(status.load(), 0);
  }
}

}  // namespace
}  // namespace tellarine::audio
