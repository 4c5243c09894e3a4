// ft --station on a pseudo-terminal of its own, 80 x 24, its screen read
// back through a terminal emulator (libvterm) as the operator reads it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytes.h"
#include "pty_harness.h"
#include "scoped_env.h"
#include "screen_model.h"

constexpr int kRows = 24;
constexpr int kColumns = 80;

// ft --station on a terminal of its own, 80 x 24, the screen followed.
class Station {
 public:
  explicit Station(const std::vector<std::string>& args, const char* no_colour = nullptr)
      : env_({{"TERM", "xterm"}, {"NO_COLOR", no_colour}, {"FT_SIM_OPTIONS", "--no-noise"}}),
        ft_(FT_BINARY, args),
        screen_(kRows, kColumns) {
    ft_.resize(kRows, kColumns);
  }
  ChildProcess& ft() { return ft_; }
  ScreenModel& screen() { return screen_; }

  // Waits until the screen holds each of `parts` at once, and then until
  // the station has drawn the rest of that change (an update of the screen
  // may reach the terminal in more than one read).
  ::testing::AssertionResult shows(const std::vector<std::string>& parts, int timeout_ms = 15000) {
    long deadline = monotonic_ms() + scaled(timeout_ms);
    for (;;) {
      ft_.wait_for_after(ft_.mark(), "\x01 never \x01", 50);  // takes what came meanwhile
      screen_.follow(ft_.out());
      std::string text = screen_.screen_text();
      if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return text.find(p) != std::string::npos; })) {
        // A while with nothing more, or half a second at most (a running panel's time changes each second).
        long settled = monotonic_ms() + scaled(500);
        for (std::size_t seen = 0; seen != ft_.mark() && monotonic_ms() < settled;) {
          seen = ft_.mark();
          ft_.wait_for_after(seen, "\x01 never \x01", 100);
        }
        screen_.follow(ft_.out());
        return ::testing::AssertionSuccess();
      }
      if (monotonic_ms() > deadline) {
        std::string wanted;
        for (const std::string& p : parts) wanted += "'" + p + "' ";
        return ::testing::AssertionFailure() << "the screen does not show " << wanted << "\n" << text;
      }
    }
  }
  std::string text() {
    screen_.follow(ft_.out());
    return screen_.screen_text();
  }
  // The row that holds `part`; -1 when none does.
  int row_of(const std::string& part) {
    screen_.follow(ft_.out());
    for (int r = 0; r < kRows; ++r) {
      if (screen_.row(r).find(part) != std::string::npos) return r;
    }
    return -1;
  }

 private:
  ScopedEnv env_;
  ChildProcess ft_;
  ScreenModel screen_;
};

