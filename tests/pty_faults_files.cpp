// Saves that fail, seen on the real ft's screen: a calibration download
// written to a full device and into a directory that does not exist (ft-sim
// answers), and an MMI record over an earlier file when the writes fail part
// way (a scripted device answers; that file survives byte for byte).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"

namespace {

const char kPrompt[] = "\nSelect command >> ";
const char kWriterPrompt[] = "Enter filename for calibration data: ";

// What ft shows, after the name typed at the writer's prompt, for a download
// whose first half fails with `report` (and the system's `reason`): the
// second half, with no file of its own download to go to, is not saved.
std::vector<std::string> both_halves_refused(const std::string& name, const std::string& report,
                                             const std::string& reason) {
  return {name + "\n" + report + "\n   (" + reason + ")\n\nCommand OK\n", kPrompt,
          "COMMAND: Download Partial Cal Data\n"
          "-- ERROR : No calibration file from the first half of this download: second half not saved --"
          "\n\nCommand OK\n",
          kPrompt};
}

TEST(FileFaults, DownloadToAFullDeviceIsReported) {
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  ASSERT_TRUE(s.step("2", {"COMMAND: Download calibration data\nData ready from radio <KRV3-TB>\n", kWriterPrompt}));
  EXPECT_TRUE(s.step("/dev/full\r", both_halves_refused("/dev/full", "-- ERROR : Could not write /dev/full --",
                                                              "No space left on device")));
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
  EXPECT_TRUE(s.step(name + "\r", both_halves_refused(name, "-- ERROR : Could not open " + name + " --",
                                                             "No such file or directory")));
  EXPECT_TRUE(dir.entries().empty());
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

// A 4092-byte MMI large record is some 20 kB of text: with files limited to
// 8 kB its save fails part way (the limit leaves room for what a wrapper such
// as valgrind logs).
TEST(FileFaults, FailedSaveOverAnEarlierFileLeavesItByteForByte) {
  TempDir dir;
  const std::string name = dir.file("large.txt");
  std::string earlier = "! an earlier MMI large record file\n\nData\n";
  for (int i = 0; i < 100; ++i) earlier += "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0A \n";
  write_text(name, earlier);

  PtyDevice dev;
  std::unique_ptr<ChildProcess> ft;
  {
    SizeLimitedStart limit(8192);
    // No archive: under the limit it could not keep the session's records
    // either, and the session would end with status 4 for that.
    ft = std::make_unique<ChildProcess>(FT_BINARY, std::vector<std::string>{"--device", dev.slave_path(), "--no-db"});
  }
  ASSERT_TRUE(ft->wait_for(kPrompt + 1));
  ft->type("8P");
  ASSERT_TRUE(ft->wait_for("Enter record number: "));
  ft->type("7\r");
  ASSERT_TRUE(ft->wait_for("Enter data length (bytes): "));
  ft->type("4092\r");
  ASSERT_EQ(hex_text(dev.read_bytes(7)), "02 0F 55 05 00 07 00");
  Bytes record = {0x07, 0x00, 0xFC, 0x0F};
  for (int i = 0; i < 4092; ++i) record.push_back(static_cast<UINT8>((i * 13) & 0xFF));
  dev.write_bytes(downlink_frame(0x55, record));
  ASSERT_TRUE(ft->wait_for("Enter filename for data file: "));
  std::size_t before = ft->mark();
  ft->type(name + "\r");
  const std::string report = crlf(name + "\n-- ERROR : Could not write " + name + " --\n   (File too large)\n");
  EXPECT_TRUE(ft->wait_for_after(before, report)) << ft->out().substr(before);

  EXPECT_EQ(read_text(name), earlier);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"large.txt"}) << "no temporary file left";
  ft->type("00");  // out of the NVR menu, then quit
  EXPECT_EQ(ft->wait_exit(), 0);
}

}  // namespace
