// Saves that fail, seen on the real ft's screen: a calibration download
// written to a full device, into a directory that does not exist, and over an
// earlier file when the writes fail part way (that file survives byte for
// byte). The handset is ft-sim or a scripted device.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ft_session.h"
#include "sim_frame.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char kPrompt[] = "\nSelect command >> ";
const char kWriterPrompt[] = "Enter filename for calibration data: ";

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// What ft shows, after the name typed at the writer's prompt, for a download
// whose two saves both fail with `report`.
std::vector<std::string> both_halves_refused(const std::string& name, const std::string& report) {
  return {name + "\n" + report + "\n\nCommand OK\n", kPrompt,
          "COMMAND: Download Partial Cal Data\n" + report + "\n\nCommand OK\n", kPrompt};
}

TEST(FileFaults, DownloadToAFullDeviceIsReported) {
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  ASSERT_TRUE(s.step("2", {"COMMAND: Download calibration data\nData ready from radio <KRV3-TB>\n", kWriterPrompt}));
  EXPECT_TRUE(s.step("/dev/full\r", both_halves_refused("/dev/full", "-- ERROR : Could not write /dev/full --")));
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device is written in place, never replaced";
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

TEST(FileFaults, DownloadIntoAMissingDirectoryIsReported) {
  TempDir dir;
  const std::string name = dir.file("missing/cal.txt");
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  ASSERT_TRUE(s.step("2", {kWriterPrompt}));
  EXPECT_TRUE(s.step(name + "\r", both_halves_refused(name, "-- ERROR : Could not open " + name + " --")));
  EXPECT_TRUE(entries(dir.file("")).empty());
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

// ft started with its files limited to `bytes`: a write past that fails
// (EFBIG; SIGXFSZ ignored) as on a full disk.
class SizeLimitedStart {
 public:
  explicit SizeLimitedStart(rlim_t bytes) {
    sigaction(SIGXFSZ, nullptr, &saved_action_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    rlimit limit = saved_limit_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~SizeLimitedStart() {
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
    sigaction(SIGXFSZ, &saved_action_, nullptr);
  }

 private:
  rlimit saved_limit_{};
  struct sigaction saved_action_ {};
};

TEST(FileFaults, FailedSaveOverAnEarlierFileLeavesItByteForByte) {
  TempDir dir;
  const std::string name = dir.file("cal.txt");
  std::string earlier = "! an earlier calibration file\n";
  for (int i = 0; i < 6; ++i) earlier += "0x1234 0x5678 0x9ABC 0xDEF0\n";
  write_text(name, earlier);

  PtyDevice dev;
  std::unique_ptr<TerminalProgram> ft;
  {
    SizeLimitedStart limit(earlier.size() + 64);
    ft = std::make_unique<TerminalProgram>(FT_BINARY, std::vector<std::string>{"--device", dev.slave_path()});
  }
  ASSERT_TRUE(ft->wait_for(kPrompt + 1));
  ft->type("2");
  ASSERT_EQ(hex_string(dev.read_bytes(10)), "02 0F 03 01 EA 02 0F 47 01 A6");
  Bytes first(244, 0x5A), second(246, 0xA5);
  dev.write_bytes(build_downlink_frame(0x03, first.data(), first.size(), 0x00));
  dev.write_bytes(build_downlink_frame(0x47, second.data(), second.size(), 0x00));
  ASSERT_TRUE(ft->wait_for(kWriterPrompt));
  std::size_t before = ft->mark();
  ft->type(name + "\r");
  const std::string report = crlf("-- ERROR : Could not write " + name + " --\n");
  ASSERT_TRUE(ft->wait_for_after(before, crlf("COMMAND: Download Partial Cal Data\n") + report)) << ft->screen();
  EXPECT_NE(ft->screen().find(crlf(name + "\n") + report, before), std::string::npos);

  EXPECT_EQ(read_text(name), earlier);
  EXPECT_EQ(entries(dir.file("")), std::vector<std::string>{"cal.txt"}) << "no temporary file left";
  ft->type("0");
  EXPECT_EQ(ft->wait_exit(), 0);
}

}  // namespace
