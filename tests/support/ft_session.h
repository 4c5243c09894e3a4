// The ft program on a pty as its terminal, driven key by key against the
// simulated handset, with the screen checked after every step.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pty_harness.h"
#include "test_files.h"

// This machine's name: the station ft records in a report and the archive.
inline std::string host_name() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

// Screen text as the terminal shows it: every "\n" of ft's output is "\r\n".
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::string without_cr(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// ft started with `args`; FT_SIM_OPTIONS is set to `sim_options` while it
// starts, for `ft --simulate`.
class FtSession {
 public:
  explicit FtSession(const std::vector<std::string>& args, const std::string& sim_options = "--no-noise")
      : env_(sim_options), ft_(FT_BINARY, args) {
    unsetenv("FT_SIM_OPTIONS");
  }

  ChildProcess& ft() { return ft_; }

  // Types `keys`, then waits for each fragment in turn, each after the one
  // before, all after what was on screen before the keys.
  ::testing::AssertionResult step(const std::string& keys, const std::vector<std::string>& fragments,
                                  int timeout_ms = 5000) {
    std::size_t at = ft_.mark();
    ft_.type(keys);
    for (const std::string& f : fragments) {
      std::string wanted = crlf(f);
      if (!ft_.wait_for_after(at, wanted, timeout_ms)) {
        return ::testing::AssertionFailure() << "after typing '" << without_cr(keys) << "', no '" << f << "' in:\n"
                                             << without_cr(ft_.out().substr(at));
      }
      at = ft_.out().find(wanted, at) + wanted.size();
    }
    return ::testing::AssertionSuccess();
  }

  // The screen since `mark`, without carriage returns and without the
  // sequences that turn the terminal's bracketed paste on and off.
  std::string since(std::size_t mark) const {
    std::string text = without_cr(ft_.out().substr(mark));
    for (const std::string mode : {"\x1b[?2004h", "\x1b[?2004l"}) {
      for (std::size_t at = text.find(mode); at != std::string::npos; at = text.find(mode, at)) text.erase(at, mode.size());
    }
    return text;
  }

 private:
  struct SimEnvironment {
    explicit SimEnvironment(const std::string& options) { setenv("FT_SIM_OPTIONS", options.c_str(), 1); }
  };

  SimEnvironment env_;  // set before ft_ starts
  ChildProcess ft_;
};
