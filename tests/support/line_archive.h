// Archives for the line view's tests, written by real ft runs on simulated
// handsets: two stations, some handsets failing, some tested again; and
// ft-line started on them as a process, with its address read from its
// first line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive_session.h"
#include "scoped_env.h"
#include "test_files.h"

namespace line_test {

// The sequence of the line's archive: a download of the calibration (a
// file for the handset page), the build information (which handsets given
// `--error 30=05` fail), a measurement against the limits.
inline std::string line_sequence(const std::string& dir) {
  return "sequence line-check 1.0\n"
         "limits " FT_SOURCE_DIR "/examples/limits.toml\n"
         "identify\n"
         "key 1\n"
         "expect ok\n"
         "key 8\n"
         "type " + dir + "/cal-{imei}.txt\n"
         "key 2\n"
         "expect ok\n"
         "expect file " + dir + "/cal-{imei}.txt\n"
         "key D\n"
         "expect ok\n"
         "expect text \"MCU\"\n"
         "key 0\n"
         "type 62\n"
         "key 6 3\n"
         "expect ok\n"
         "key K\n"
         "expect ok\n"
         "measure tx_power \"Transmit power: {}\"\n"
         "key 0\n";
}

// Texts that a page must show as text: in the sequence's name, a step's
// text, a saved file's name, a station's name and a serial number.
constexpr char kScript[] = "<script>alert(1)</script>";
constexpr char kImg[] = "\"><img src=x onerror=alert(1)>";
constexpr char kSerial[] = "\"><svg/onload=1";
constexpr char kStation[] = "st-<b>x</b>";

inline std::string escape_sequence(const std::string& dir) {
  return "sequence <script>alert(1)</script> 1.0\n"
         "identify\n"
         "key 8\n"
         "type \"" + dir + "/\\\"><img src=x onerror=alert(1)>-{imei}.txt\"\n"
         "key 2\n"
         "expect ok\n"
         "key 0\n"
         "key 1\n"
         "expect text \"<script>alert(1)</script>\"\n";
}

// `ft --run SEQUENCE --simulate N` at station `station`, with ft-sim
// options for some of the handsets ("2:--error 30=05"); its status.
inline int run_station(const std::string& db, const std::string& sequence, const std::string& station, int handsets,
                       const std::vector<std::string>& simulate_options = {}, const char* every_handset = nullptr) {
  ScopedEnv env({{"FT_STATION", station.c_str()}, {"FT_SIM_OPTIONS", every_handset}});
  std::vector<std::string> args = {"--db", db, "--run", sequence, "--simulate", std::to_string(handsets)};
  for (const std::string& o : simulate_options) {
    args.push_back("--simulate-options");
    args.push_back(o);
  }
  int status = -1;
  std::string err;
  archive_test::run_ft_as_given(args, &status, &err);
  return status;
}

// The line's archive at `db` (an SQLite file or a server's URI): station
// st-a runs three handsets, the second failing; then st-b runs four, the
// second passing now (a retest), the third failing after it passed at st-a
// (a retest that fails), the fourth new.
inline void fill_line_archive(const std::string& db, const TempDir& dir) {
  const std::string seq = dir.file("line.seq");
  write_text(seq, line_sequence(dir.path()));
  EXPECT_EQ(run_station(db, seq, "st-a", 3, {"2:--error 30=05"}), 1);
  EXPECT_EQ(run_station(db, seq, "st-b", 4, {"3:--error 30=05"}), 1);
}

inline void fill_escape_archive(const std::string& db, const TempDir& dir) {
  const std::string seq = dir.file("escape.seq");
  write_text(seq, escape_sequence(dir.path()));
  EXPECT_EQ(run_station(db, seq, kStation, 2, {std::string("1:--serial ") + kSerial}), 1);
}

// A fixture that moves: station st-d runs the shipped line check on eight
// handsets, then on the same eight with their RSSI 3 dB higher (ft-sim
// --mean-shift), so that the RSSI's control chart breaks the rules (eight
// points in a row above the centre line at the least).
inline void fill_shift_archive(const std::string& db) {
  const std::string seq = FT_SOURCE_DIR "/examples/line-check.seq";
  run_station(db, seq, "st-d", 8);
  run_station(db, seq, "st-d", 8, {}, "--mean-shift rssi=3");
}

// ft-line on `db` at 127.0.0.1 on a free port, with more options.
class LineProcess {
 public:
  LineProcess(const std::string& db, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--db", db, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    process_ = std::make_unique<ChildProcess>(FT_LINE_BINARY, args, StdIo::pipes());
    if (process_->wait_for("/\n", 10000)) {
      const std::string& out = process_->out();
      std::size_t at = out.find("http://127.0.0.1:");
      if (at != std::string::npos) port_ = std::stoi(out.substr(at + 17));
    }
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  ChildProcess& process() { return *process_; }
  // Reads what it wrote so far (its log would fill the pipe otherwise).
  const std::string& log() {
    process_->wait_for("\x01never\x01", 1);
    return process_->err();
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace line_test
