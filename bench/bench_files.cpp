// Data file round trips: the calibration file (both halves) and the 4092-byte
// MMI large record, saved and parsed through the real writers and readers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_scripted.h"
#include "files.h"

namespace {

// The process id in the name keeps two runs at the same time from sharing a file; each benchmark
// passes its own `name`.
std::string scratch(const char* name) { return "/tmp/ft-bench-" + std::to_string(getpid()) + "-" + name; }

// Repeatable filler: each byte is the seed plus 37 times its index, kept to 8 bits. With seed 3 it
// runs 3, 40, 77, and index 7 wraps from 262 to 6.
std::vector<UINT8> pattern(std::size_t n, UINT8 seed) {
  std::vector<UINT8> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(seed + i * 37);
  return v;
}

// 244 bytes of filler whose first 8 are the name: seven characters and the terminating zero, which
// is copied too.
std::vector<UINT8> first_half() {
  std::vector<UINT8> h = pattern(244, 3);
  const char name[8] = "RADIO01";
  for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] = static_cast<UINT8>(name[i]);
  return h;
}

// The version text takes bytes 80 to 87, the last of them its terminating zero; the rest of the
// 246 stays filler.
std::vector<UINT8> second_half() {
  std::vector<UINT8> h = pattern(246, 9);
  const char version[8] = "AC1.2.3";
  for (int i = 0; i < 8; ++i) h[80 + static_cast<std::size_t>(i)] = static_cast<UINT8>(version[i]);
  return h;
}

std::vector<UINT8> large_record() {
  // Both header fields are low byte first: FC 0F is 0x0FFC, which is 4092. With the body the
  // record is 4096 bytes.
  std::vector<UINT8> r = {0x02, 0x00, 0xFC, 0x0F};  // record 2, 4092 bytes
  std::vector<UINT8> body = pattern(4092, 1);
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

void save_calibration(const std::string& path, const std::vector<UINT8>& a, const std::vector<UINT8>& b) {
  ScriptedConsole console;
  // The path is fed once for the two saves below.
  console.feed_line(path);
  console_use(&console);
  save_calibration_data_file(a.data(), static_cast<UINT16>(a.size()));
  save_partial_cal_data_file(b.data(), static_cast<UINT16>(b.size()));
  // The console is a local, so it is taken out of use before it goes out of scope and leaves a
  // dangling pointer.
  console_use(nullptr);
}

void BM_CalibrationSave(benchmark::State& state) {
  std::string path = scratch("cal.txt");
  auto a = first_half();
  auto b = second_half();
  for (auto _ : state) save_calibration(path, a, b);
  unlink(path.c_str());
}
BENCHMARK(BM_CalibrationSave);

void BM_CalibrationParse(benchmark::State& state) {
  std::string path = scratch("cal-parse.txt");
  save_calibration(path, first_half(), second_half());
  UINT8 buffer[260], buffer1[260];
  UINT16 length = 0, length1 = 0;
  for (auto _ : state) {
    // Each parse gets a new console with its own path line, so setting one up is part of the
    // measured time.
    ScriptedConsole console;
    console.feed_line(path);
    console_use(&console);
    BOOL ok = parse_calibration_data_file(buffer, buffer1, &length, &length1);
    console_use(nullptr);
    if (!ok) state.SkipWithError("calibration file did not parse");
  }
  unlink(path.c_str());
}
BENCHMARK(BM_CalibrationParse);

void BM_LargeRecordSave(benchmark::State& state) {
  std::string path = scratch("large.txt");
  auto record = large_record();
  for (auto _ : state) {
    ScriptedConsole console;
    console.feed_line(path);
    console_use(&console);
    save_mmi_large_record(record.data(), static_cast<UINT16>(record.size()));
    console_use(nullptr);
  }
  unlink(path.c_str());
  // Counts the body only, not the 4 header bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4092);
}
BENCHMARK(BM_LargeRecordSave);

void BM_LargeRecordParse(benchmark::State& state) {
  std::string path = scratch("large-parse.txt");
  auto record = large_record();
  {
    // Saved once, outside the timed loop.
    ScriptedConsole console;
    console.feed_line(path);
    console_use(&console);
    save_mmi_large_record(record.data(), static_cast<UINT16>(record.size()));
    console_use(nullptr);
  }
  std::vector<UINT8> buffer(5028);
  UINT16 length = 0;
  for (auto _ : state) {
    ScriptedConsole console;
    console.feed_line(path);
    // These answers match the record number and body length in the header that large_record()
    // builds.
    console.feed_line("2");
    console.feed_line("4092");
    console_use(&console);
    BOOL ok = parse_mmi_large_record(buffer.data(), &length);
    console_use(nullptr);
    // 4096 is the 4 header bytes plus the 4092 of the body; the contents are not compared.
    if (!ok || length != 4096) state.SkipWithError("large record did not parse");
  }
  unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4092);
}
BENCHMARK(BM_LargeRecordParse);

}  // namespace
