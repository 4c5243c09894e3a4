// The history file of the typed lines ($XDG_STATE_HOME/ft/history) as the
// real ft meets it on disk: links, files that are not its own, a last line
// without its line end, files far larger than what is kept.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "edit_keys.h"
#include "ft_session.h"
#include "proc_info.h"
#include "prompt_waits.h"
#include "scoped_env.h"

namespace {

const char kChannelKey[] = "prompt Enter channel number: ";

// XDG_STATE_HOME is a directory of the test, with ft/ made in it.
class StateDir {
 public:
  StateDir() { mkdir(dir_.file("ft").c_str(), 0700); }
  std::string history() const { return dir_.file("ft/history"); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  ScopedEnv env_{{"XDG_STATE_HOME", dir_.path().c_str()}};
};

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

uid_t nobody() {
  const passwd* pw = getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : static_cast<uid_t>(65534);
}

// The channel frame for `channel`, as RF menu key '3' sends it.
std::string channel_frame(unsigned channel) {
  return hex_text(uplink_frame(0x06, {static_cast<UINT8>(channel & 0xFF), static_cast<UINT8>(channel >> 8)}));
}

// In the RF menu: key '3', `keys` and Enter at the channel prompt; the frame sent.
std::string send_channel(ChildProcess& ft, PtyDevice& dev, const std::string& keys) {
  std::size_t before = ft.mark();
  ft.type("3");
  if (!ft.wait_for_after(before, "Enter channel number: ")) return "no prompt: " + ft.out().substr(before);
  ft.type(keys + "\r");
  std::string frame = hex_text(dev.read_bytes(7));
  if (!ft.wait_for_after(before, std::string("Sending channel command to handset\r\n\r\n") + kPrompt)) {
    return "no menu prompt after: " + ft.out().substr(before);
  }
  return frame;
}

// False, with a line saying so, for a row that gives a file to another user
// when the test is not run as root.
bool runs_here(bool as_root, const char* name) {
  if (!as_root || geteuid() == 0) return true;
  std::printf("not run without root: %s\n", name);
  return false;
}

std::string refusal_line(const std::string& path, const std::string& reason) {
  return "-- History file " + path + " not used: " + reason + " --";
}

// A history that is no regular file of ft's own is neither read nor written:
// one line says so under the main menu, and the lines typed in this session
// are still recalled in it.
struct RefusedCase {
  const char* name;
  const char* reason;
  std::function<void(const StateDir&)> make;   // puts the history in place
  std::function<void(const StateDir&)> check;  // what is on disk after the session
  bool as_root = false;                        // the file is given to another user
};

TEST(HistoryFile, OneThatIsNotARegularFileOfOursIsNeitherReadNorWritten) {
  const std::string earlier = std::string(kChannelKey) + "\t77\n";
  const RefusedCase cases[] = {
      {"a symbolic link to another file", "it is a symbolic link",
       [](const StateDir& s) {
         write_text(s.file("victim"), "victim's own\n");
         ASSERT_EQ(symlink(s.file("victim").c_str(), s.history().c_str()), 0);
       },
       [](const StateDir& s) {
         EXPECT_EQ(read_text(s.file("victim")), "victim's own\n");
         EXPECT_TRUE(S_ISLNK(lstat_of(s.history()).st_mode));
       }},
      {"a symbolic link to nowhere", "it is a symbolic link",
       [](const StateDir& s) { ASSERT_EQ(symlink(s.file("made").c_str(), s.history().c_str()), 0); },
       [](const StateDir& s) { EXPECT_EQ(access(s.file("made").c_str(), F_OK), -1) << "made through the link"; }},
      {"a directory", "it is not a regular file",
       [](const StateDir& s) { ASSERT_EQ(mkdir(s.history().c_str(), 0700), 0); },
       [](const StateDir& s) { EXPECT_TRUE(S_ISDIR(lstat_of(s.history()).st_mode)); }},
      {"a FIFO (nobody writes to it)", "it is not a regular file",
       [](const StateDir& s) { ASSERT_EQ(mkfifo(s.history().c_str(), 0600), 0); },
       [](const StateDir& s) { EXPECT_TRUE(S_ISFIFO(lstat_of(s.history()).st_mode)); }},
      {"another user's file", "it belongs to another user",
       [&](const StateDir& s) {
         write_text(s.history(), earlier);
         ASSERT_EQ(chown(s.history().c_str(), nobody(), static_cast<gid_t>(-1)), 0);
       },
       [&](const StateDir& s) { EXPECT_EQ(read_text(s.history()), earlier); }, true},
      {"a file with another hard link", "it has other hard links",
       [&](const StateDir& s) {
         write_text(s.file("system-file"), earlier);
         ASSERT_EQ(link(s.file("system-file").c_str(), s.history().c_str()), 0);
       },
       [&](const StateDir& s) { EXPECT_EQ(read_text(s.file("system-file")), earlier); }},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!runs_here(c.as_root, c.name)) continue;
    StateDir state;
    c.make(state);
    if (testing::Test::HasFatalFailure()) return;
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout", "0"});
    const std::string line = refusal_line(state.history(), c.reason);
    ASSERT_TRUE(ft.wait_for("\r\n0. Quit\r\n\r\n" + line + "\r\n\r\nSelect command >> ")) << ft.out();
    ft.type("6");
    ASSERT_TRUE(ft.wait_for_after(0, "RF command sub menu"));
    EXPECT_EQ(send_channel(ft, dev, kUp), channel_frame(0)) << "nothing recalled from the refused file";
    EXPECT_EQ(send_channel(ft, dev, "62"), channel_frame(62));
    EXPECT_EQ(send_channel(ft, dev, std::string(kUp) + kUp), channel_frame(62)) << "this session's line recalled";
    ft.type("00");
    EXPECT_EQ(ft.wait_exit(), 0);
    EXPECT_EQ(count_of(ft.out(), "-- History file"), 1u) << ft.out();
    c.check(state);
  }
}

// The file replaced by a link while ft runs: the next line is not written
// through it, and the line before the next prompt says so, once.
TEST(HistoryFile, ALinkPutInItsPlaceWhileFtRunsIsNotWrittenThrough) {
  StateDir state;
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout", "0"});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  EXPECT_EQ(ft.out().find("-- History file"), std::string::npos);
  ft.type("6");
  EXPECT_EQ(send_channel(ft, dev, "61"), channel_frame(61));
  EXPECT_EQ(read_text(state.history()), std::string(kChannelKey) + "\t61\n");

  write_text(state.file("victim"), "victim's own\n");
  ASSERT_EQ(rename(state.history().c_str(), state.file("history.was").c_str()), 0);
  ASSERT_EQ(symlink(state.file("victim").c_str(), state.history().c_str()), 0);
  std::size_t before = ft.mark();
  ft.type("3");
  ASSERT_TRUE(ft.wait_for_after(before, "Enter channel number: "));
  ft.type("62\r");
  EXPECT_EQ(hex_text(dev.read_bytes(7)), channel_frame(62));
  EXPECT_TRUE(ft.wait_for_after(before, "Enter channel number: 62\r\nSending channel command to handset\r\n\r\n" +
                                            refusal_line(state.history(), "it is a symbolic link") +
                                            "\r\n\r\nSelect command >> "))
      << ft.out().substr(before);
  EXPECT_EQ(send_channel(ft, dev, "63"), channel_frame(63));
  EXPECT_EQ(send_channel(ft, dev, std::string(kUp) + kUp), channel_frame(62));
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);
  EXPECT_EQ(count_of(ft.out(), "-- History file"), 1u);
  EXPECT_EQ(read_text(state.file("victim")), "victim's own\n");
  EXPECT_EQ(read_text(state.file("history.was")), std::string(kChannelKey) + "\t61\n");
}

// A history grown past what is kept is compacted through history.new when ft
// starts; whatever already has that name is not written through.
struct LeftoverCase {
  const char* name;
  std::function<void(const StateDir&)> make;
  bool as_root = false;  // the file is given to another user
};

TEST(HistoryFile, CompactionMakesItsOwnTemporaryFile) {
  std::string grown, kept;
  for (int i = 0; i < 1000; ++i) grown += std::string(kChannelKey) + "\t" + std::to_string(i) + "\n";
  for (int i = 900; i < 1000; ++i) kept += std::string(kChannelKey) + "\t" + std::to_string(i) + "\n";
  const LeftoverCase cases[] = {
      {"history.new a symbolic link to another file",
       [](const StateDir& s) {
         write_text(s.file("victim"), "victim's own\n");
         ASSERT_EQ(symlink(s.file("victim").c_str(), s.file("ft/history.new").c_str()), 0);
       }},
      {"history.new a symbolic link to nowhere",
       [](const StateDir& s) { ASSERT_EQ(symlink(s.file("victim").c_str(), s.file("ft/history.new").c_str()), 0); }},
      {"history.new left by another user, readable by all",
       [](const StateDir& s) {
         write_text(s.file("ft/history.new"), "half a compaction\n");
         chmod(s.file("ft/history.new").c_str(), 0644);
         ASSERT_EQ(chown(s.file("ft/history.new").c_str(), nobody(), static_cast<gid_t>(-1)), 0);
       },
       true},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!runs_here(c.as_root, c.name)) continue;
    StateDir state;
    write_text(state.history(), grown);
    c.make(state);
    if (testing::Test::HasFatalFailure()) return;
    struct stat victim_before = lstat_of(state.file("victim"));
    {
      PtyDevice dev;
      ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout", "0"});
      ASSERT_TRUE(ft.wait_for(kPrompt));
      ft.type("0");
      EXPECT_EQ(ft.wait_exit(), 0);
      EXPECT_EQ(ft.out().find("-- History file"), std::string::npos);
    }
    struct stat st = lstat_of(state.history());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(read_text(state.history()), kept);
    EXPECT_EQ(lstat_of(state.file("ft/history.new")).st_mode, 0u) << "history.new left behind";
    struct stat victim = lstat_of(state.file("victim"));
    EXPECT_EQ(victim.st_mode, victim_before.st_mode);
    if (S_ISREG(victim.st_mode)) {
      EXPECT_EQ(read_text(state.file("victim")), "victim's own\n");
    }
  }
}

// A last line that lacks its line end (an editor's save, a full disk) is
// ended before the next line is added: both are recalled afterwards.
TEST(HistoryFile, ALastLineWithoutItsLineEndIsEndedFirst) {
  StateDir state;
  const std::string unended = std::string(kChannelKey) + "\t57";
  write_text(state.history(), unended);
  PtyDevice dev;
  {
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout", "0"});
    ASSERT_TRUE(ft.wait_for(kPrompt));
    ft.type("6");
    EXPECT_EQ(send_channel(ft, dev, kUp), channel_frame(57));
    EXPECT_EQ(send_channel(ft, dev, "62"), channel_frame(62));
    ft.type("00");
    EXPECT_EQ(ft.wait_exit(), 0);
  }
  // The recalled 57 repeats the newest line and is not added again.
  EXPECT_EQ(read_text(state.history()), unended + "\n" + kChannelKey + "\t62\n");
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout", "0"});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  ft.type("6");
  EXPECT_EQ(send_channel(ft, dev, kUp), channel_frame(62));
  EXPECT_EQ(send_channel(ft, dev, std::string(kUp) + kUp), channel_frame(57));
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);
}

// Files far larger than anything ft keeps: ft holds no more for them than
// for an empty history, still recalls the newest line, and leaves the file
// compacted to its bound.
struct LargeCase {
  const char* name;
  std::function<void(std::ofstream&)> write;
};

TEST(HistoryFile, AFileFarLargerThanWhatIsKeptIsNotHeld) {
  const std::string asan = asan_options_with_small_quarantine();
  const std::string valgrind = valgrind_options_with_small_freelist();
  ScopedEnv tools({{"ASAN_OPTIONS", asan.c_str()}, {"VALGRIND_OPTS", valgrind.c_str()}});
  constexpr std::size_t kBound = 1u << 20;  // the largest history file kept, in bytes
  const LargeCase cases[] = {
      {"a million distinct prompts (24 MB)",
       [](std::ofstream& out) {
         for (int i = 0; i < 1000000; ++i) out << "prompt P" << 1000000 + i << ": \tline " << i << "\n";
       }},
      {"one record of 64 MiB", [](std::ofstream& out) {
         out << kChannelKey << "\t";
         const std::string block(1u << 20, '1');
         for (int i = 0; i < 64; ++i) out << block;
         out << "\n";
       }},
      {"a line of 64 MiB without a separator", [](std::ofstream& out) {
         const std::string block(1u << 20, 'x');
         for (int i = 0; i < 64; ++i) out << block;
         out << "\n";
       }},
  };
  PtyDevice dev;
  long empty_peak = 0;
  {
    StateDir state;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout", "0"});
    ASSERT_TRUE(ft.wait_for(kPrompt));
    empty_peak = process_status_kib(ft.pid(), "VmHWM");
    ft.type("0");
    EXPECT_EQ(ft.wait_exit(), 0);
  }
  ASSERT_GT(empty_peak, 0);
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(c.name);
    StateDir state;
    {
      std::ofstream out(state.history(), std::ios::binary);
      c.write(out);
      out << kChannelKey << "\t62\n";  // the newest line
    }
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout", "0"});
    ASSERT_TRUE(ft.wait_for(kPrompt, 60000));
    long peak = process_status_kib(ft.pid(), "VmHWM");
    // A checking tool's own memory grows with what it watches.
    EXPECT_LT(peak - empty_peak, memory_is_instrumented() ? 8 * 1024 : 2 * 1024) << "kB more than with an empty history";
    ft.type("6");
    EXPECT_EQ(send_channel(ft, dev, kUp), channel_frame(62));
    ft.type("00");
    EXPECT_EQ(ft.wait_exit(), 0);
    const std::string left = read_text(state.history());
    EXPECT_LE(left.size(), kBound);
    EXPECT_GE(left.size(), std::string(kChannelKey).size() + 4);
    EXPECT_EQ(left.substr(left.size() - 4), "\t62\n");
  }
}

}  // namespace
