// The chunker against the worked examples: filter coefficients, the
// resampler's weights at each kind of rate, quantisation, chunk sizes and the
// channel's free-slot rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/chunker.hpp"

namespace tellarine::audio {
namespace {

struct Coefficients {
  double b0, b1, a1, a2;
};

// Reference values, computed apart from the code from the same recipe.
constexpr Coefficients k48000{0x1.0c81887de52a8p-3, 0x1.0c81887de52a8p-2, -0x1.7ede3921d891bp-1,
                              0x1.16bf833f7b784p-2};
constexpr Coefficients k44100{0x1.3354916afe72dp-3, 0x1.3354916afe72dp-2, -0x1.4acde0c031d98p-1,
                              0x1.f889c8acc1315p-3};

// The filter's outputs for `input`, from rest.
std::vector<double> filtered(const Coefficients& k, const std::vector<float>& input) {
  std::vector<double> out;
  double z1 = 0, z2 = 0;
  for (float sample : input) {
    const double x = sample;
    const double y = z1 + k.b0 * x;
    z1 = (k.b1 * x - k.a1 * y) + z2;
    z2 = k.b0 * x - k.a2 * y;
    out.push_back(y);
  }
  return out;
}

std::int16_t quantised(double v) {
  v = std::fmin(std::fmax(v, -1.0), 1.0);
  return static_cast<std::int16_t>(std::round(v < 0 ? v * 32768.0 : v * 32767.0));
}

struct Outcome {
  std::vector<std::vector<std::uint8_t>> chunks;
  std::optional<std::string> message;

  std::vector<std::int16_t> samples() const {
    std::vector<std::int16_t> out;
    for (const auto& chunk : chunks) {
      for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(chunk[i] | (chunk[i + 1] << 8)));
      }
    }
    return out;
  }
};

std::vector<std::vector<std::uint8_t>> take_chunks(AudioReceiver& receiver) {
  std::vector<std::vector<std::uint8_t>> chunks;
  while (auto item = receiver.take()) {
    if (auto* pcm = std::get_if<PcmChunk>(&*item)) chunks.push_back(std::move(pcm->bytes));
  }
  return chunks;
}

// One capture's worth of chunking: every sample in one drain, then finish.
Outcome chunk_all(std::uint32_t rate, const std::vector<float>& input) {
  auto [sender, receiver] = audio_channel();
  auto [producer, consumer] = make_sample_ring(input.size() + 1);
  for (float x : input) producer.push(x);
  Chunker chunker(rate, sender);
  Outcome outcome;
  outcome.message = chunker.drain(consumer);
  if (!outcome.message) outcome.message = std::move(chunker).finish();
  outcome.chunks = take_chunks(receiver);
  return outcome;
}

std::vector<float> tone(std::size_t count, std::uint32_t rate) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(0.6 * std::sin(2 * M_PI * 440.0 * i / rate));
  return out;
}

TEST(LowPass, CoefficientsFollowTheCookbookRecipe) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    Coefficients expected;
  };
  for (const Case& c : {Case{"48000", 48000, k48000}, Case{"44100", 44100, k44100}}) {
    SCOPED_TRACE(c.name);
    const LowPass filter = LowPass::for_rate(c.rate);
    EXPECT_DOUBLE_EQ(filter.b0, c.expected.b0);
    EXPECT_DOUBLE_EQ(filter.b1, c.expected.b1);
    EXPECT_DOUBLE_EQ(filter.a1, c.expected.a1);
    EXPECT_DOUBLE_EQ(filter.a2, c.expected.a2);
    EXPECT_EQ(filter.b0, filter.b1 * 0.5);
  }
}

TEST(Chunker, FilterOnlyAbove16000Hz) {
  auto [sender, receiver] = audio_channel();
  EXPECT_FALSE(Chunker(16000, sender).lowpass().has_value());
  EXPECT_FALSE(Chunker(8000, sender).lowpass().has_value());
  EXPECT_TRUE(Chunker(16001, sender).lowpass().has_value());
}

TEST(Chunker, ResamplesAsTheWorkedExamples) {
  const std::vector<float> six{0.1f, -0.3f, 0.5f, 0.7f, 0.2f, -0.9f};
  const auto y48 = filtered(k48000, six);
  const auto y44 = filtered(k44100, six);
  const float x1 = 0.6f, x2 = -0.2f;
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<float> input;
    std::vector<std::int16_t> expected;
  };
  const Case cases[] = {
      {"48000: each output is the mean of three filtered inputs", 48000, six,
       {quantised(((16000.0 * y48[0] + 16000.0 * y48[1]) + 16000.0 * y48[2]) / 48000.0),
        quantised(((16000.0 * y48[3] + 16000.0 * y48[4]) + 16000.0 * y48[5]) / 48000.0)}},
      {"44100: outputs straddle inputs; the partial rest is its own mean", 44100, six,
       {quantised(((16000.0 * y44[0] + 16000.0 * y44[1]) + 12100.0 * y44[2]) / 44100.0),
        quantised((((3900.0 * y44[2] + 16000.0 * y44[3]) + 16000.0 * y44[4]) + 8200.0 * y44[5]) / 44100.0),
        quantised(7800.0 * y44[5] / 7800.0)}},
      {"16000: the inputs themselves, unfiltered", 16000, {0.5f, 0.25f, -0.5f}, {16384, 8192, -16384}},
      {"8000: each input twice", 8000, {x1, x2}, {quantised(x1), quantised(x1), quantised(x2), quantised(x2)}},
      {"11025: a whole output, then a weighted mean of two inputs", 11025, {x1, x2},
       {quantised(x1), quantised((4975.0 * x1 + 6050.0 * static_cast<double>(x2)) / 11025.0), quantised(x2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = chunk_all(c.rate, c.input);
    EXPECT_EQ(outcome.message, std::nullopt);
    EXPECT_EQ(outcome.samples(), c.expected);
  }
}

TEST(Chunker, QuantisesHalvesAwayFromZeroAndClamps) {
  struct Case {
    const char* name;
    float input;
    std::int16_t expected;
  };
  const Case cases[] = {
      {"full scale up", 1.0f, 32767},
      {"full scale down", -1.0f, -32768},
      {"beyond full scale up", 3.0f, 32767},
      {"beyond full scale down", -1.5f, -32768},
      {"16383.5 rounds up", 0.5f, 16384},
      {"8191.75", 0.25f, 8192},
      {"-16384 exactly", -0.5f, -16384},
      {"-16383.5 rounds down", -32767.0f / 65536.0f, -16384},
      {"-0.5 becomes -1", -0x1p-16f, -1},
      {"-1.5 becomes -2", -3 * 0x1p-16f, -2},
      {"just below a half becomes 0", 0x1p-16f, 0},
      {"zero", 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunk_all(16000, {c.input}).samples(), std::vector<std::int16_t>{c.expected});
  }
}

TEST(Chunker, FilterStartsFromRestAndSettles) {
  const Outcome outcome = chunk_all(48000, std::vector<float>(4800, 0.25f));
  const auto samples = outcome.samples();
  ASSERT_EQ(samples.size(), 1600u);
  EXPECT_LT(samples.front(), 8192);  // rising from rest
  EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 8192 + 100);  // the overshoot
  EXPECT_EQ(samples.back(), 8192);
}

TEST(Chunker, StoppedWithoutSamplesSendsNothing) {
  const Outcome outcome = chunk_all(44100, {});
  EXPECT_EQ(outcome.message, std::nullopt);
  EXPECT_TRUE(outcome.chunks.empty());
}

TEST(Chunker, OneSampleAt44100GivesATwoByteChunk) {
  const Outcome outcome = chunk_all(44100, {0.8f});
  ASSERT_EQ(outcome.chunks.size(), 1u);
  EXPECT_EQ(outcome.chunks[0].size(), 2u);
  EXPECT_EQ(outcome.samples()[0], quantised(k44100.b0 * 0.8f));
}

TEST(Chunker, PendingOutputCompletesAFullChunkAtTheStop) {
  // 639 outputs (1278 bytes) and a third of the 640th at 48000 Hz.
  const Outcome outcome = chunk_all(48000, tone(639 * 3 + 1, 48000));
  EXPECT_EQ(outcome.message, std::nullopt);
  ASSERT_EQ(outcome.chunks.size(), 1u);
  EXPECT_EQ(outcome.chunks[0].size(), CHUNK_BYTES);
}

TEST(Chunker, ChunkSizesAddUpToTheOutputSamples) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t inputs;
  };
  const Case cases[] = {
      {"44100 Hz, 1.3 s", 44100, 57330}, {"48000 Hz, 0.77 s", 48000, 36961}, {"11025 Hz", 11025, 12345},
      {"8000 Hz", 8000, 8001},           {"96000 Hz", 96000, 100003},       {"1 Hz", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = chunk_all(c.rate, tone(c.inputs, c.rate));
    ASSERT_EQ(outcome.message, std::nullopt);
    const std::uint64_t units = std::uint64_t{c.inputs} * TARGET_RATE;
    const std::uint64_t outputs = units / c.rate + (units % c.rate != 0 ? 1 : 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < outcome.chunks.size(); ++i) {
      const auto size = outcome.chunks[i].size();
      if (i + 1 < outcome.chunks.size()) {
        EXPECT_EQ(size, CHUNK_BYTES);
      } else {
        EXPECT_GT(size, 0u);
        EXPECT_EQ(size % 2, 0u);
      }
      total += size;
    }
    EXPECT_EQ(total, 2 * outputs);
  }
}

// Above 16 kHz `drain` takes a loop with no inner loop; the general loop stays
// as `drain_plain`, and the two must agree to the bit on any signal, fed in
// pieces of any size, so that the partial sample and the filter state carry
// across drains the same way.
TEST(Chunker, StraightLineLoopMatchesThePlainLoopBitForBit) {
  for (const std::uint32_t rate : {16001u, 22050u, 32000u, 44100u, 47999u, 48000u, 96000u, 192000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    // Ten seconds of white noise over the full scale and a little beyond,
    // with exact zeros and full-scale steps mixed in.
    std::mt19937 random(rate);
    std::uniform_real_distribution<float> level(-1.1f, 1.1f);
    std::vector<float> input(std::size_t{rate} * 10);
    for (std::size_t i = 0; i < input.size(); ++i) {
      const auto pick = random() % 64;
      input[i] = pick == 0 ? 0.0f : pick == 1 ? 1.0f : pick == 2 ? -1.0f : level(random);
    }
    std::vector<std::size_t> pieces;
    for (std::size_t at = 0; at < input.size();) {
      pieces.push_back(std::min<std::size_t>(1 + random() % 3000, input.size() - at));
      at += pieces.back();
    }
    auto chunk_in_pieces = [&](bool plain) {
      auto [sender, receiver] = audio_channel();
      auto [producer, consumer] = make_sample_ring(3000);
      Chunker chunker(rate, sender);
      std::vector<std::vector<std::uint8_t>> chunks;
      std::size_t at = 0;
      for (std::size_t piece : pieces) {
        for (std::size_t i = 0; i < piece; ++i) producer.push(input[at++]);
        EXPECT_EQ(plain ? chunker.drain_plain(consumer) : chunker.drain(consumer), std::nullopt);
        for (auto& chunk : take_chunks(receiver)) chunks.push_back(std::move(chunk));
      }
      EXPECT_EQ(std::move(chunker).finish(), std::nullopt);
      for (auto& chunk : take_chunks(receiver)) chunks.push_back(std::move(chunk));
      return chunks;
    };
    const auto plain = chunk_in_pieces(true);
    const auto straight = chunk_in_pieces(false);
    ASSERT_EQ(straight.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(straight[i], plain[i]) << "chunk " << i;
    }
  }
}

TEST(Chunker, LeavesTheLastSlotForTheFinalMessage) {
  struct Case {
    const char* name;
    std::size_t waiting;
    std::optional<std::string> message;
    std::size_t queued_after;
  };
  const Case cases[] = {
      {"149 waiting: sent", 149, std::nullopt, 150},
      {"150 waiting: the keep-up message", 150,
       "The dictation connection could not keep up with the microphone. Try again.", 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = audio_channel();
    for (std::size_t i = 0; i < c.waiting; ++i) ASSERT_EQ(sender.try_send(PcmChunk{{0, 0}}), runtime::TrySend::Sent);
    auto [producer, consumer] = make_sample_ring(1000);
    for (int i = 0; i < 640; ++i) producer.push(0.1f);
    Chunker chunker(16000, sender);
    EXPECT_EQ(chunker.drain(consumer), c.message);
    EXPECT_EQ(CHANNEL_CAPACITY - sender.free_slots(), c.queued_after);
  }
}

// A refused send ends the drain with the input that completed the chunk as the
// last one taken: across several batches of the ring the count of inputs still
// needed must follow the partial output sample carried between them.
TEST(Chunker, RefusedSendTakesNoInputBeyondTheFullChunk) {
  for (const std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    // Every rate here is a multiple of 25, so a chunk of 40 ms ends exactly
    // with an input sample: rate / 25 inputs make one chunk.
    const std::size_t per_chunk = rate / 25;
    const auto input = tone(3 * per_chunk + 7, rate);
    auto [sender, receiver] = audio_channel();
    for (std::size_t i = 0; i + 1 < CHANNEL_CAPACITY; ++i) {
      ASSERT_EQ(sender.try_send(PcmChunk{{0, 0}}), runtime::TrySend::Sent);
    }
    auto [producer, consumer] = make_sample_ring(input.size() + 1);
    for (float x : input) producer.push(x);
    Chunker chunker(rate, sender);
    EXPECT_EQ(chunker.drain(consumer), "The dictation connection could not keep up with the microphone. Try again.");
    EXPECT_EQ(consumer.available(), input.size() - per_chunk);

    // Once the waiting chunks are gone the same chunker goes on where it
    // stopped, and its output is that of a capture never refused.
    while (receiver.take()) {
    }
    EXPECT_EQ(chunker.drain(consumer), std::nullopt);
    EXPECT_EQ(std::move(chunker).finish(), std::nullopt);
    Outcome resumed;
    resumed.chunks = take_chunks(receiver);
    EXPECT_EQ(resumed.samples(), chunk_all(rate, input).samples());
  }
}

TEST(Chunker, ReceiverGoneEndsTheDrainAndKeepsTheRestInTheRing) {
  auto [sender, receiver] = audio_channel();
  receiver.close();
  auto [producer, consumer] = make_sample_ring(2000);
  for (int i = 0; i < 1000; ++i) producer.push(0.1f);
  Chunker chunker(16000, sender);
  EXPECT_EQ(chunker.drain(consumer), "The dictation session ended during capture.");
  EXPECT_EQ(consumer.available(), 360u);
}

}  // namespace
}  // namespace tellarine::audio
