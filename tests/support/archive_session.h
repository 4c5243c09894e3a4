// ft sessions that leave records in an archive, and ft's archive commands
// run as processes: shared by the SQLite and the PostgreSQL process tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft_session.h"

namespace archive_test {

constexpr char kPrompt[] = "\nSelect command >> ";

// `ft args...` run to its end with no input: its stdout, and its status in
// `status`; its stderr in `err` when not null.
inline std::string run_ft_as_given(const std::vector<std::string>& args, int* status, std::string* err = nullptr) {
  ChildProcess ft(FT_BINARY, args, StdIo::no_input());
  *status = ft.wait_exit(20000);
  if (err != nullptr) *err = ft.err();
  return ft.out();
}

// The same, where --history and --restore take the records of simulated
// handsets too: the handsets of these tests are simulated ones.
inline std::string run_ft(const std::vector<std::string>& args, int* status, std::string* err = nullptr) {
  std::vector<std::string> all = args;
  for (const std::string& a : args) {
    if (a == "--history" || a == "--restore") {
      all.push_back("--simulated");
      break;
    }
  }
  ChildProcess ft(FT_BINARY, all, StdIo::no_input());
  *status = ft.wait_exit(20000);
  if (err != nullptr) *err = ft.err();
  return ft.out();
}

// An ft --simulate session on the archive `db`, at the main menu.
class ArchivedSession {
 public:
  explicit ArchivedSession(const std::string& db) : s({"--simulate", "--db", db}) {}

  ::testing::AssertionResult start() { return s.step("", {"Main menu : 19200 baud\n", kPrompt}); }

  // Stores `typed` (16 digits) as the handset's IMEI and reads it back; the
  // IMEI as the display shows it goes to `shown`.
  ::testing::AssertionResult store_and_read_imei(const std::string& typed, std::string* shown) {
    if (auto r = s.step("8", {"NVR storage sub menu", kPrompt}); !r) return r;
    if (auto r = s.step("5", {"Enter IMEI: "}); !r) return r;
    if (auto r = s.step(typed + "\r", {"Command OK\n", kPrompt}); !r) return r;
    std::size_t at = s.ft().mark();
    if (auto r = s.step("6", {"IMEI: ", "\n", kPrompt}); !r) return r;
    std::string screen = s.since(at);
    std::size_t from = screen.find("IMEI: ") + 6;
    *shown = screen.substr(from, screen.find('\n', from) - from);
    return s.step("0", {"Main menu", kPrompt});
  }
  ::testing::AssertionResult read_serial() {
    if (auto r = s.step("8", {"NVR storage sub menu", kPrompt}); !r) return r;
    if (auto r = s.step("8", {"Serial number: ", kPrompt}); !r) return r;
    return s.step("0", {"Main menu", kPrompt});
  }
  ::testing::AssertionResult save_calibration(const std::string& path) {
    if (auto r = s.step("2", {"Enter filename for calibration data: "}); !r) return r;
    return s.step(path + "\r", {"COMMAND: Download Partial Cal Data\nCommand OK\n", kPrompt});
  }
  ::testing::AssertionResult load_calibration(const std::string& path) {
    if (auto r = s.step("3", {"Enter calibration data filename: "}); !r) return r;
    return s.step(path + "\r", {"COMMAND: Partial calibration data upload\nCommand OK\n",
                                "COMMAND: Partial calibration data upload\nCommand OK\n", kPrompt});
  }
  int quit() {
    s.ft().type("0");
    return s.ft().wait_exit(20000);
  }

  FtSession s;
};

// A whole session on `db`: the handset named by `imei` (16 digits; as shown
// to `shown`), its calibration saved to `cal`, and quit.
inline ::testing::AssertionResult session_saving_calibration(const std::string& db, const std::string& imei,
                                                             const std::string& cal, std::string* shown) {
  ArchivedSession a(db);
  if (auto r = a.start(); !r) return r;
  if (auto r = a.store_and_read_imei(imei, shown); !r) return r;
  if (auto r = a.save_calibration(cal); !r) return r;
  int status = a.quit();
  if (status != 0) return ::testing::AssertionFailure() << "ft ended with status " << status;
  return ::testing::AssertionSuccess();
}

}  // namespace archive_test
