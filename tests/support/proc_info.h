// What the kernel knows of a running test program: its CPU time and its peak
// memory, read from /proc; and the settings that keep a checking tool's own
// memory out of that peak.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// User plus system CPU time in clock ticks (fields 14 and 15 of
// /proc/PID/stat); -1 when the process is not there.
inline long process_cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  std::size_t close = text.rfind(')');  // the name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// The state letter of /proc/PID/stat (R, S, T for stopped, ...); '?' when
// the process is not there.
inline char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return '?';
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

inline long clock_ticks_per_second() { return sysconf(_SC_CLK_TCK); }

// A value in kB from /proc/PID/status ("VmHWM", "VmRSS"); -1 when absent.
inline long process_status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// True when the programs under test run inside a tool (FT_TEST_WRAPPER, such
// as valgrind) or carry the sanitizers, whose own memory dwarfs the program's.
inline bool memory_is_instrumented() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return getenv("FT_TEST_WRAPPER") != nullptr;
}

// The tools that check the programs under test hold every freed block back
// for a while before it is used again, to catch a use after free:
// AddressSanitizer's quarantine (256 MiB by default) and valgrind's queue of
// freed blocks (20 MB). A flood that allocates and frees a block or two per
// record fills them, and that memory is the tool's, not the program's. These
// are ASAN_OPTIONS and VALGRIND_OPTS as they are, with those queues held to
// 1 MB, for a program whose memory a test bounds; a program built and run
// without the tools does not read them.
inline std::string asan_options_with_small_quarantine() {
  const char* given = getenv("ASAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  return options + (options.empty() ? "" : ":") + "quarantine_size_mb=1";
}
inline std::string valgrind_options_with_small_freelist() {
  const char* given = getenv("VALGRIND_OPTS");
  std::string options = given != nullptr ? given : "";
  return options + (options.empty() ? "" : " ") + "--freelist-vol=1000000";
}
