// Every way a backend can misbehave, from the opening handshake to the reply,
// played by a real loopback server against a whole dictation (connect and
// exchange), each ending in the text the user is shown. The rows run side by
// side, each with its own server, so the rows that wait for the real connect
// deadline cost it once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/chunk.hpp"
#include "backend/backend.hpp"
#include "backend/connect.hpp"
#include "backend/session.hpp"
#include "support/run_for.hpp"
#include "support/test_certificates.hpp"
#include "support/ws_test_server.hpp"

namespace tellarine::backend {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::HandshakeScript;
using testing::Opcode;
using testing::ServerCertificate;
using testing::ServerPeer;
using testing::WsTestServer;

const std::string TIMEOUT = "Connecting to Tellarine timed out. Check the backend URL and network.";
const std::string NETWORK = "Could not connect to Tellarine. Check the backend URL and network.";
const std::string TLS = "The secure connection to Tellarine failed. Check the backend URL and certificate.";
const std::string PASSWORD = "Tellarine rejected the demo password.";
const std::string REFUSED = "The Tellarine backend refused this connection.";
const std::string INVALID_REPLY = "Tellarine returned an invalid dictation response. Try again.";
const std::string CLOSED_EARLY = "The connection to Tellarine closed before a transcript arrived. Try again.";

std::string http_status(unsigned status) {
  return "Tellarine returned HTTP " + std::to_string(status) + ". Check the backend URL and try again.";
}

constexpr const char* FINAL_REPLY = R"({"type":"final","text":"hello"})";

bool stop_received(const std::vector<Frame>& frames) {
  return std::any_of(frames.begin(), frames.end(),
                     [](const Frame& f) { return f.opcode == Opcode::Text && f.payload == STOP_MESSAGE; });
}

// The capture's end of the dictation and the backend's side of its
// connection, for a row's script.
struct Dictation {
  ServerPeer& peer;
  audio::AudioSender& audio;

  void feed() { (void)audio.try_send(audio::PcmChunk{std::vector<std::uint8_t>(1280, 7)}); }
  // The start message and one chunk have arrived.
  bool streaming() {
    feed();
    return peer.wait_for_frames(2);
  }
  // The capture ended and the stop message arrived.
  bool stopped() {
    if (!streaming()) return false;
    audio.close();
    return peer.wait_for(stop_received);
  }
};

enum class Certificate { None, Trusted, SelfSigned, Expired, OtherHost, UnknownAuthority };

struct Behaviour {
  HandshakeScript handshake;
  Certificate certificate = Certificate::None;
  // What the backend does once the connection is open; none for rows that
  // end while connecting.
  std::function<void(Dictation&)> script;
  const char* password = "";
};

struct Row {
  const char* name;
  Behaviour behaviour;
  std::string expected;  // the transcript, or the message
};

HandshakeScript refusal(unsigned status, bool without_length = false) {
  return HandshakeScript{.status = status, .refusal_without_length = without_length};
}

HandshakeScript accepting_with(std::string name, std::string value) {
  return HandshakeScript{.headers = {{std::move(name), std::move(value)}}};
}

class HostileBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("SSL_CERT_FILE")) previous_ = previous;
    const std::vector<std::string> local = {"localhost", "127.0.0.1"};
    trusted_ = testing::TestCertificates::create(directory_.path(), local);
    expired_ = testing::TestCertificates::create(directory_.path(), local, "Expiring", ServerCertificate::Expired);
    self_signed_ =
        testing::TestCertificates::create(directory_.path(), local, "Unused", ServerCertificate::SelfSigned);
    other_host_ = testing::TestCertificates::create(directory_.path(), {"other.example"}, "Other");
    unknown_ = testing::TestCertificates::create(directory_.path(), local, "Stranger");
    // The client trusts these authorities, so that each certificate below
    // fails for its one fault only.
    const auto bundle = directory_.path() / "trusted.pem";
    std::ofstream out(bundle);
    for (const auto* set : {&trusted_, &expired_, &other_host_}) {
      std::ifstream in(set->authority);
      out << in.rdbuf();
    }
    out.close();
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      setenv("SSL_CERT_FILE", previous_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

  std::optional<testing::TlsFiles> served(Certificate certificate) const {
    switch (certificate) {
      case Certificate::None: return std::nullopt;
      case Certificate::Trusted: return trusted_.server;
      case Certificate::SelfSigned: return self_signed_.server;
      case Certificate::Expired: return expired_.server;
      case Certificate::OtherHost: return other_host_.server;
      case Certificate::UnknownAuthority: return unknown_.server;
    }
    return std::nullopt;
  }

  // One dictation against a fresh server that behaves as the row says.
  void run(const Row& row) {
    SCOPED_TRACE(row.name);
    const auto& behaviour = row.behaviour;
    WsTestServer server(served(behaviour.certificate));
    server.set_handshake(behaviour.handshake);
    const bool secure = behaviour.certificate != Certificate::None;
    auto backend = Backend::create(server.origin(secure ? "localhost" : "127.0.0.1"), behaviour.password);
    ASSERT_TRUE(backend.ok()) << backend.message();
    auto [audio, receiver] = audio::audio_channel();
    auto outcome = testing::start(session(backend.value(), std::move(receiver)));

    auto peer = server.next_peer();
    ASSERT_TRUE(peer) << "the dictation did not connect";
    if (behaviour.script) {
      Dictation dictation{*peer, audio};
      behaviour.script(dictation);
    }
    ASSERT_EQ(outcome.wait_for(15s), std::future_status::ready) << "the dictation did not end";
    auto result = outcome.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ok() ? result->value() : result->message(), row.expected);

    EXPECT_EQ(server.accepted(), 1u) << "one attempt: no retry, no redirect followed";
    EXPECT_TRUE(peer->wait_closed()) << "nothing of the dictation stays open";
    const auto frames = peer->frames();
    EXPECT_FALSE(std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.opcode == Opcode::Close; }))
        << "no Close frame on any path";
    if (row.expected == TLS) {
      EXPECT_FALSE(peer->request(0ms)) << "no request may go out over an unverified connection";
    }
    EXPECT_TRUE(testing::eventually([&] { return audio.is_closed(); }))
        << "the capture learns that nobody listens any more";
  }

  testing::TemporaryDirectory directory_;
  std::optional<std::string> previous_;
  testing::TestCertificates trusted_, expired_, self_signed_, other_host_, unknown_;
};

TEST_F(HostileBackend, EachBehaviourEndsInItsText) {
  const std::string at_limit = [] {
    std::string reply = FINAL_REPLY;
    reply.insert(reply.size() - 1, MAX_INCOMING_MESSAGE_BYTES - reply.size(), ' ');
    return reply;
  }();
  const Row rows[] = {
      // The opening handshake.
      {"never answers the handshake", {HandshakeScript{.never_answer = true}}, TIMEOUT},
      {"answers the handshake after 6 s", {HandshakeScript{.answer_delay = 6s}}, TIMEOUT},
      {"redirect 301", {HandshakeScript{.status = 301, .headers = {{"Location", "http://127.0.0.1:1/"}}}},
       http_status(301)},
      {"redirect 307", {HandshakeScript{.status = 307, .headers = {{"Location", "/elsewhere"}}}}, http_status(307)},
      {"401 without a password", {refusal(401)}, PASSWORD},
      {"401 to a password", {refusal(401), Certificate::None, nullptr, "wrong"}, PASSWORD},
      {"403", {refusal(403)}, REFUSED},
      {"404", {refusal(404)}, http_status(404)},
      {"500", {refusal(500)}, http_status(500)},
      {"503", {refusal(503)}, http_status(503)},
      {"200 in place of the upgrade", {refusal(200)}, http_status(200)},
      {"401 whose body has no end", {refusal(401, true)}, PASSWORD},
      {"403 whose body has no end", {refusal(403, true)}, REFUSED},
      {"502 whose body has no end", {refusal(502, true)}, http_status(502)},
      {"403 whose announced body never arrives",
       {HandshakeScript{.status = 403, .headers = {{"Content-Length", "1000"}}, .refusal_without_length = true}},
       REFUSED},
      {"101 with a wrong accept key", {HandshakeScript{.wrong_accept_key = true}}, NETWORK},
      {"101 with an unrequested extension", {accepting_with("Sec-WebSocket-Extensions", "permessage-deflate")},
       NETWORK},
      {"101 with an unrequested subprotocol", {accepting_with("Sec-WebSocket-Protocol", "dictation")}, NETWORK},
      // TLS.
      {"self-signed certificate", {{}, Certificate::SelfSigned}, TLS},
      {"expired certificate", {{}, Certificate::Expired}, TLS},
      {"certificate for another host", {{}, Certificate::OtherHost}, TLS},
      {"certificate from an unknown authority", {{}, Certificate::UnknownAuthority}, TLS},
      {"trusted certificate, as a baseline",
       {{}, Certificate::Trusted, [](Dictation& d) { if (d.stopped()) d.peer.send_text(FINAL_REPLY); }}, "hello"},
      // The exchange.
      {"binary reply", {{}, {}, [](Dictation& d) { if (d.stopped()) d.peer.send_binary(FINAL_REPLY); }},
       INVALID_REPLY},
      {"reply of exactly 262144 bytes",
       {{}, {}, [&](Dictation& d) { if (d.stopped()) d.peer.send_text(at_limit); }}, "hello"},
      {"oversized reply", {{}, {}, [&](Dictation& d) { if (d.stopped()) d.peer.send_text(at_limit + " "); }},
       CLOSED_EARLY},
      {"oversized frame of a fragmented reply",
       {{}, {}, [&](Dictation& d) { if (d.stopped()) d.peer.send_frame(Opcode::Text, at_limit + " ", false); }},
       CLOSED_EARLY},
      {"fragmented reply",
       {{}, {}, [](Dictation& d) {
          if (!d.stopped()) return;
          d.peer.send_frame(Opcode::Text, R"({"type":"final",)", false);
          d.peer.send_frame(Opcode::Continuation, R"("text":"in parts"})", true);
        }},
       "in parts"},
      {"reply that is not UTF-8",
       {{}, {}, [](Dictation& d) { if (d.stopped()) d.peer.send_text("{\"type\":\"final\",\"text\":\"\xff\"}"); }},
       CLOSED_EARLY},
      {"reset mid-stream", {{}, {}, [](Dictation& d) { if (d.streaming()) d.peer.reset_tcp(); }}, CLOSED_EARLY},
      {"stops reading, then resets mid-stream",
       {{}, {}, [](Dictation& d) {
          if (!d.streaming()) return;
          d.peer.stop_reading();
          d.peer.reset_tcp();
        }},
       CLOSED_EARLY},
      {"ping flood",
       {{}, {}, [](Dictation& d) {
          if (!d.streaming()) return;
          for (int i = 0; i < 2000; ++i) d.peer.send_ping(std::to_string(i));
          if (d.stopped()) d.peer.send_text(FINAL_REPLY);
        }},
       "hello"},
      {"final reply before the stop message",
       {{}, {}, [](Dictation& d) { if (d.streaming()) d.peer.send_text(FINAL_REPLY); }}, INVALID_REPLY},
  };
  std::vector<std::future<void>> running;
  for (const auto& row : rows) running.push_back(std::async(std::launch::async, [&] { run(row); }));
  for (auto& row : running) row.get();
  EXPECT_TRUE(testing::eventually([] { return open_exchanges() == 0; })) << "an exchange is still running";
}

}  // namespace
}  // namespace tellarine::backend
