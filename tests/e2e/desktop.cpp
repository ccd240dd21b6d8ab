#include "desktop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/x11_client.hpp"
#include "support/fresh_dir.hpp"
#include "support/fields_app.hpp"

namespace tellarine::testing {

using namespace std::chrono_literals;

bool PageElement::has_state(const std::string& state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

const PageElement* find_element(const Page& page, const std::string& role, const std::string& label) {
  for (const auto& element : page) {
    if (element.role == role && (element.name == label || element.text == label)) return &element;
  }
  return nullptr;
}

bool shows(const Page& page, const std::string& label) {
  return std::any_of(page.begin(), page.end(),
                     [&](const PageElement& element) { return element.name == label || element.text == label; });
}

std::string describe(const Page& page) {
  std::string lines;
  for (const auto& element : page) {
    if (element.name.empty() && element.text.empty()) continue;
    lines += "[" + element.role + "] " + element.name + " | " + element.text + "\n";
  }
  return lines.empty() ? "(nothing readable)\n" : lines;
}

namespace {

Page parse_page(const std::string& lines) {
  Page page;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    PageElement element;
    element.role = record.value("role", "");
    element.name = record.value("name", "");
    element.text = record.value("text", "");
    element.states = record.value("states", std::vector<std::string>{});
    if (const auto box = record.find("box"); box != record.end() && box->is_array() && box->size() == 4) {
      element.x = (*box)[0];
      element.y = (*box)[1];
      element.width = (*box)[2];
      element.height = (*box)[3];
    }
    page.push_back(std::move(element));
  }
  return page;
}

}  // namespace

RunningTellarine::RunningTellarine(const ChildProcess& watcher) : config_home_(fresh_dir("tellarine-e2e")) {
  process_.emplace(std::vector<std::string>{TELLARINE_EXECUTABLE}, std::vector<std::string>{},
                   std::map<std::string, std::string>{{"XDG_CONFIG_HOME", config_home_.string()}});
  window_ = find_window(process_->pid(), "Tellarine");
  if (window_.empty()) {
    failure_ = "no window; stderr: " + process_->err();
    return;
  }
  std::string name, path;
  const bool registered = poll_until(
      [&] {
        const auto out = watcher.out();
        std::smatch match;
        if (!std::regex_search(out, match, std::regex("item (\\S+) (\\S+)\n"))) return false;
        name = match[1];
        path = match[2];
        return true;
      },
      15s);
  if (!registered) {
    failure_ = "no tray item registered; stderr: " + process_->err();
    return;
  }
  tray_.emplace(name, path);
  // The page has read the status once its controls are enabled: until the
  // first record arrives every button is disabled.
  const auto loaded = wait_for_page(
      [](const Page& page) {
        const auto* change = find_element(page, "toggle button", "Change");
        return change != nullptr && change->has_state("sensitive");
      },
      30s);
  if (!loaded) failure_ = "the page never showed the status: " + describe(page());
}

RunningTellarine::~RunningTellarine() {
  if (process_) process_->kill_group();
  std::error_code ignored;
  std::filesystem::remove_all(config_home_, ignored);
}

std::string RunningTellarine::tray_label() { return tray_->property("XAyatanaLabel").value_or("(unreadable)"); }

Page read_page(pid_t pid) {
  return parse_page(run_command({"/usr/bin/python3", PAGE_READER, std::to_string(pid)}));
}

std::optional<Page> wait_for_page(pid_t pid, const std::function<bool(const Page&)>& done,
                                  std::chrono::milliseconds limit) {
  Page last;
  if (poll_until([&] { return done(last = read_page(pid)); }, limit)) return last;
  return std::nullopt;
}

Page RunningTellarine::page() const { return read_page(process_->pid()); }

std::optional<Page> RunningTellarine::wait_for_page(const std::function<bool(const Page&)>& done,
                                                    std::chrono::milliseconds limit) {
  return testing::wait_for_page(process_->pid(), done, limit);
}

bool RunningTellarine::click(const PageElement& element) {
  if (element.width <= 0 || element.height <= 0) return false;
  return run_tool("xdotool mousemove " + std::to_string(element.x + element.width / 2) + " " +
                  std::to_string(element.y + element.height / 2) + " click 1") == 0;
}

bool RunningTellarine::submit_connection(const std::string& url) {
  return testing::submit_connection(process_->pid(), window_, url);
}

bool submit_connection(pid_t pid, const std::string& window, const std::string& url) {
  const auto is_url_field = [](const PageElement& element) { return element.role == "entry"; };
  const auto form = wait_for_page(
      pid,
      [&](const Page& page) {
        const auto entry = std::find_if(page.begin(), page.end(), is_url_field);
        return entry != page.end() && entry->has_state("sensitive");
      },
      15s);
  if (!form) return false;
  const auto entry = std::find_if(form->begin(), form->end(), is_url_field);
  if (run_tool("xdotool windowfocus --sync " + window) != 0 || !RunningTellarine::click(*entry)) return false;
  // Typed as a user types it: select what is there, type over it, submit
  // the form with Return.
  return run_tool("xdotool key --clearmodifiers ctrl+a") == 0 &&
         run_tool("xdotool type --delay 20 '" + url + "'") == 0 && run_tool("xdotool key Return") == 0;
}

bool RunningTellarine::press_button(const std::string& name, const std::string& role) {
  const auto page = wait_for_page([&](const Page& page) {
    const auto* button = find_element(page, role, name);
    return button != nullptr && button->has_state("sensitive");
  });
  return page && click(*find_element(*page, role, name));
}

bool play_tone(double hertz, double seconds) {
  const char* fifo = std::getenv("TELLARINE_TEST_MIC_FIFO");
  if (fifo == nullptr) return false;
  // sox makes the sound in the pipe source's format: 48 kHz, 2 channels, s16le.
  const auto sound = run_command({"/usr/bin/sox", "-q", "-n", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed", "-t",
                                  "raw", "-", "synth", std::to_string(seconds), "sine", std::to_string(hertz), "vol", "0.5"});
  if (sound.size() < 4) return false;
  // A source that went away leaves the FIFO without a reader: a failed write, not the end of the test.
  std::signal(SIGPIPE, SIG_IGN);
  // The pipe source has no clock of its own and takes what comes as fast as
  // it comes; a microphone delivers in real time, so the sound is written in
  // 10 ms blocks at the pace it plays.
  const int fd = ::open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  constexpr std::size_t BLOCK = 480 * 2 * 2;
  auto next = std::chrono::steady_clock::now();
  bool written = true;
  for (std::size_t offset = 0; offset < sound.size() && written; offset += BLOCK) {
    const auto length = std::min(BLOCK, sound.size() - offset);
    written = ::write(fd, sound.data() + offset, length) == static_cast<ssize_t>(length);
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
  return written;
}

double dominant_frequency(const std::string& pcm) {
  std::vector<double> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>(pcm[2 * i]);
    const auto high = static_cast<unsigned char>(pcm[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  double best = 0, best_power = -1;
  for (int hertz = 100; hertz <= 4000; hertz += 10) {
    // Goertzel's recurrence for one frequency bin.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hertz / 16000.0);
    double previous = 0, before = 0;
    for (const double sample : samples) {
      const double current = sample + coefficient * previous - before;
      before = previous;
      previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    if (power > best_power) {
      best_power = power;
      best = hertz;
    }
  }
  return best;
}

}  // namespace tellarine::testing
