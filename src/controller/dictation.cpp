// One dictation: capture, tap or hold, the backend exchange, insertion, and
// the final status.
#include "controller/dictation.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "audio/capture.hpp"
#include "backend/session.hpp"
#include "insertion/bridge.hpp"
#include "insertion/insertion.hpp"
#include "runtime/lazy.hpp"
#include "runtime/wait.hpp"

namespace tellarine::controller {

namespace {

using Exchange = runtime::Lazy<Result<std::string>>;
using FieldAnswer = Result<runtime::OneshotReceiver<Status>>;

constexpr const char* TOO_LONG = "Dictations can be up to one minute. Release the shortcut and try again.";
constexpr const char* CLOSED_EARLY = "The audio session closed early. Try the dictation again.";
constexpr const char* NO_TRANSCRIPT_IN_TIME = "Tellarine took too long to return the transcript. Try again.";
constexpr const char* FIELD_UNCHECKED = "The target text field could not be checked.";
constexpr const char* INSERTION_INTERRUPTED = "Text insertion was interrupted.";
constexpr const char* TYPED = "Text was sent to the original field. You can copy it here if needed.";
constexpr const char* INSERTED = "Dictation inserted.";

// Everything one run holds. Members are declared in the reverse of the
// clean-up order, so that even an unwinding destruction keeps that order.
struct Holdings {
  std::optional<backend::Backend> backend;
  std::optional<ReleaseReceiver> release_rx;
  std::optional<audio::AudioCapture> capture;
  std::optional<audio::AudioReceiver> receiver;
  std::optional<FieldAnswer> field;
  std::optional<Exchange> exchange;

  // Dropping an exchange that has not ended takes its socket down without a
  // closing handshake; closing the receiver tells the capture thread to end.
  void clean_up() {
    exchange.reset();
    field.reset();
    if (receiver) receiver->close();
    receiver.reset();
    capture.reset();
    release_rx.reset();
    backend.reset();
  }
};

DictationOutcome failed(std::string message) { return {DictationOutcome::Failed{std::move(message)}}; }
DictationOutcome kept(std::string transcript, std::string message) {
  return {DictationOutcome::Kept{std::move(transcript), std::move(message)}};
}

// The exchange is made here and only here, so a tap never reaches the network;
// it starts working when a wait first looks at it.
void start_recording(const platform::AppHandle& app, Holdings& run) {
  set_phase(app, Phase::Recording);
  run.exchange.emplace(backend::session(*run.backend, std::move(*run.receiver)));
  run.receiver.reset();
}

bool is_tap(runtime::Instant pressed_at, runtime::Instant released_at) {
  if (released_at <= pressed_at) return true;
  return released_at - pressed_at < TAP_THRESHOLD;
}

// Resolves once the main thread has run a task posted now, or can run none:
// it has then handled every shortcut event that had reached the program
// before, since the hotkey service delivers its events ahead of posted tasks.
// A task the main thread drops resolves it too.
runtime::OneshotReceiver<bool> main_thread_caught_up(const platform::AppHandle& app) {
  auto [sender, receiver] = runtime::oneshot<bool>();
  auto reply = std::make_shared<runtime::OneshotSender<bool>>(std::move(sender));
  (void)app.shell().run_on_main_thread([reply] { (void)reply->send(true); });
  return std::move(receiver);
}

boost::asio::awaitable<DictationOutcome> dictate(const platform::AppHandle& app, Holdings& run,
                                                 runtime::Instant pressed_at) {
  const auto clock = app.services().clock;

  auto started = audio::start(app.services().audio);
  if (!started.ok()) co_return failed(started.message());
  run.capture.emplace(std::move(started.value().capture));
  run.receiver.emplace(std::move(started.value().receiver));

  // Asked at once, looked at only once the transcript is there.
  run.field.emplace(insertion::capture_target_on_main(app));

  runtime::Instant released_at;
  runtime::Deadline tap_deadline(clock, pressed_at + TAP_THRESHOLD);
  std::size_t first = co_await runtime::first_ready(*run.release_rx, tap_deadline);
  if (first == 1) {
    // The key's release may have come before the deadline and still wait for
    // a busy main thread: the hold counts once the main thread has caught up.
    // Like the main thread's other answers, this one comes without a limit.
    auto caught_up = main_thread_caught_up(app);
    (void)co_await caught_up.recv();
    first = *runtime::first_ready_now(*run.release_rx, tap_deadline);
  }
  if (first == 0) {
    auto release = run.release_rx->take();
    if (!release) co_return failed(dictation_interrupted());
    if (is_tap(pressed_at, *release)) co_return DictationOutcome{DictationOutcome::Cancelled{}};
    start_recording(app, run);
    released_at = *release;
  } else {
    start_recording(app, run);
    // This wait drives the exchange while the shortcut is held; the release
    // is looked at first, so a release and the limit due together go to the release.
    runtime::Deadline limit(clock, pressed_at + MAX_DICTATION);
    const std::size_t seen = co_await runtime::first_ready(*run.release_rx, limit, *run.exchange);
    if (seen == 0) {
      auto release = run.release_rx->take();
      if (!release) co_return failed(dictation_interrupted());
      // The key's own timestamps can still make it a tap, when its release
      // reached the program later than the main thread could catch up.
      if (is_tap(pressed_at, *release)) co_return DictationOutcome{DictationOutcome::Cancelled{}};
      released_at = *release;
    } else if (seen == 1) {
      co_return failed(TOO_LONG);
    } else {
      auto ended = run.exchange->take();
      if (!ended.ok()) co_return failed(ended.message());
      co_return failed(CLOSED_EARLY);
    }
  }

  // Woken at once, the capture thread flushes its last samples and closes the
  // channel; the exchange carries on where it stood.
  run.capture->stop();
  set_phase(app, Phase::Processing);
  runtime::Deadline transcript_deadline(clock, clock->now() + TRANSCRIPT_TIMEOUT);
  if (co_await runtime::first_ready(*run.exchange, transcript_deadline) == 1) {
    co_return failed(NO_TRANSCRIPT_IN_TIME);
  }
  auto ended = run.exchange->take();
  if (!ended.ok()) co_return failed(ended.message());
  std::string transcript = std::move(ended).value();

  // The main thread's answers come when it has run the request: no limit here.
  if (!run.field->ok()) co_return kept(std::move(transcript), run.field->message());
  auto field = co_await run.field->value().recv();
  if (!field) co_return kept(std::move(transcript), FIELD_UNCHECKED);
  if (!field->ok()) co_return kept(std::move(transcript), field->message());

  auto posted = insertion::insert_on_main(app, transcript);
  if (!posted.ok()) co_return kept(std::move(transcript), posted.message());
  auto inserted = co_await posted.value().recv();
  if (!inserted) co_return kept(std::move(transcript), INSERTION_INTERRUPTED);
  if (!inserted->ok()) co_return kept(std::move(transcript), inserted->message());
  if (inserted->value() == insertion::Insertion::Typed) co_return kept(std::move(transcript), TYPED);

  const runtime::Instant inserted_at = clock->now();
  const runtime::Duration latency = inserted_at > released_at ? inserted_at - released_at : runtime::Duration::zero();
  co_return DictationOutcome{DictationOutcome::Inserted{latency}};
}

}  // namespace

std::string dictation_interrupted() { return "The dictation was interrupted."; }

double latency_ms(runtime::Duration latency) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(latency);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(latency - whole);
  return (static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0) * 1000.0;
}

void apply_outcome(Control& control, DictationOutcome outcome) {
  std::visit(
      [&](auto&& result) {
        using T = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<T, DictationOutcome::Failed>) {
          control.phase = Phase::Error;
          control.message = std::move(result.message);
          control.last_insertion_ms.reset();
        } else if constexpr (std::is_same_v<T, DictationOutcome::Kept>) {
          control.phase = Phase::Idle;
          control.message = std::move(result.message);
          control.pending_text = std::move(result.transcript);
        } else if constexpr (std::is_same_v<T, DictationOutcome::Cancelled>) {
          control.phase = Phase::Idle;
        } else {
          control.phase = Phase::Idle;
          control.message = INSERTED;
          control.last_insertion_ms = latency_ms(result.latency);
        }
      },
      std::move(outcome.value));
}

boost::asio::awaitable<void> run_dictation(platform::AppHandle app, backend::Backend backend,
                                           runtime::Instant pressed_at, ReleaseReceiver release_rx) {
  Holdings run;
  run.backend.emplace(std::move(backend));
  run.release_rx.emplace(std::move(release_rx));
  DictationOutcome outcome = co_await dictate(app, run, pressed_at);
  run.clean_up();

  require_controller(app)->with_state([&](ControllerState& state) {
    state.session.finish();
    apply_outcome(state.control, std::move(outcome));
    state.control.publish(app);
  });
}

}  // namespace tellarine::controller
