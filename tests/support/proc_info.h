// What the kernel knows of a running test program: its CPU time and its peak
// memory, read from /proc.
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
