// What a writer saves, its reader loads back unchanged: arbitrary response
// data through every data file writer into a scratch file, then through the
// matching reader into the store command's payload.
//
// Input: one byte choosing the kind, two bytes bounding the response lengths,
// then the response data. Checked, besides the sanitizers:
//   - a save either succeeds silently or reports "-- ERROR"; it leaves no
//     file but the one named;
//   - a saved file loads, and every number in it comes back as received
//     (bytes that did not arrive as zero). Text fields (radio name, AutoCal
//     version) come back exactly when they are plain: 1 to 7 printable
//     characters without blanks, not led by '!' or '#' (a comment line),
//     then zeros.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "support.h"

namespace {

using Bytes = std::vector<UINT8>;

// A directory of its own for each run's file, so that anything a writer
// leaves beside it is seen; made and removed by every run.
const std::string& scratch_dir() {
  static const std::string dir = "/tmp/ft-fuzz-roundtrip-" + std::to_string(getpid());
  return dir;
}

std::string scratch_file() { return scratch_dir() + "/saved.txt"; }

std::vector<std::string> scratch_entries() {
  std::vector<std::string> names;
  if (DIR* d = opendir(scratch_dir().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

void clear_scratch() {
  for (const std::string& name : scratch_entries()) std::remove((scratch_dir() + "/" + name).c_str());
}

std::time_t fixed_time() { return 920739660; }

UINT8 byte_at(const Bytes& data, std::size_t i) { return i < data.size() ? data[i] : 0; }

// A text field that the file keeps as it is.
bool plain_text(const UINT8* field) {
  std::size_t n = 0;
  while (n < 8 && field[n] != 0) {
    if (field[n] <= 0x20 || field[n] >= 0x7F) return false;
    ++n;
  }
  if (n == 0 || n == 8 || field[0] == '!' || field[0] == '#') return false;  // a comment line
  for (std::size_t i = n; i < 8; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

// One save: true when it succeeded (nothing reported), false after a report.
bool saved(FuzzWorld& world) {
  std::string screen = world.console.take_screen();
  bool failed = screen.find("-- ERROR") != std::string::npos;
  std::vector<std::string> left = scratch_entries();
  FUZZ_CHECK(left.size() <= 1);
  if (!failed) FUZZ_CHECK(left.size() == 1 && left[0] == "saved.txt");
  return !failed;
}

void check_calibration(FuzzWorld& world, const Bytes& first, const Bytes& second) {
  world.console.feed_line(scratch_file());
  save_calibration_data_file(first.data(), static_cast<UINT16>(first.size()));
  if (!saved(world)) return;
  save_partial_cal_data_file(second.data(), static_cast<UINT16>(second.size()));
  if (!saved(world)) return;

  static UINT8 upload[5000], upload1[5000];
  UINT16 length = 0, length1 = 0;
  world.console.feed_line(scratch_file());
  BOOL ok = parse_calibration_data_file(upload, upload1, &length, &length1);
  UINT8 name[8], version[8];
  for (std::size_t i = 0; i < 8; ++i) {
    name[i] = byte_at(first, i);
    version[i] = byte_at(second, 80 + i);
  }
  bool plain = plain_text(name) && plain_text(version);
  if (plain) FUZZ_CHECK(ok == 1);
  if (ok != 1) return;
  FUZZ_CHECK(length == 246 && length1 == 248);
  FUZZ_CHECK(upload[0] == 15 && upload[1] == 0 && upload1[0] == 16 && upload1[1] == 0);
  for (std::size_t i = 8; i < 244; ++i) FUZZ_CHECK(upload[2 + i] == byte_at(first, i));
  for (std::size_t i = 0; i < 246; ++i) {
    if (i >= 80 && i < 88) continue;
    FUZZ_CHECK(upload1[2 + i] == byte_at(second, i));
  }
  if (plain) {
    FUZZ_CHECK(std::memcmp(upload + 2, name, 8) == 0);
    FUZZ_CHECK(std::memcmp(upload1 + 2 + 80, version, 8) == 0);
  }
}

void check_battery(FuzzWorld& world, const Bytes& data) {
  world.console.feed_line(scratch_file());
  save_batt_calibration_data_file(data.data(), static_cast<UINT16>(data.size()));
  if (!saved(world)) return;
  static UINT8 payload[5000];
  UINT16 length = 0;
  world.console.feed_line(scratch_file());
  FUZZ_CHECK(parse_batt_calibration_data_file(payload, &length) == 1);
  FUZZ_CHECK(length == 8);
  for (std::size_t i = 0; i < 8; ++i) FUZZ_CHECK(payload[i] == data[i]);
}

// An MMI record: `lead` bytes of the response (record number, offset) come
// before the data length and are typed again at the reader's prompts.
enum MmiKind { SMALL, LARGE, DOWNLOADABLES };

void check_mmi(FuzzWorld& world, MmiKind kind, const Bytes& data) {
  world.console.feed_line(scratch_file());
  switch (kind) {
    case SMALL:
      save_mmi_small_record(data.data(), static_cast<UINT16>(data.size()));
      break;
    case LARGE:
      save_mmi_large_record(data.data(), static_cast<UINT16>(data.size()));
      break;
    case DOWNLOADABLES:
      save_mmi_downloadables(data.data(), static_cast<UINT16>(data.size()));
      break;
  }
  if (!saved(world)) return;
  std::size_t at = kind == SMALL ? 2 : kind == LARGE ? 4 : 6;
  std::size_t n = kind == SMALL ? 28 : static_cast<std::size_t>(byte_at(data, at - 2) | (byte_at(data, at - 1) << 8));
  static UINT8 payload[5000];
  UINT16 length = 0;
  world.console.feed_line(scratch_file());
  BOOL ok = 0;
  switch (kind) {
    case SMALL:
      world.console.feed_line("7");
      ok = parse_mmi_small_record(payload, &length);
      break;
    case LARGE:
      world.console.feed_line("7");
      world.console.feed_line(std::to_string(n));
      ok = parse_mmi_large_record(payload, &length);
      break;
    case DOWNLOADABLES:
      world.console.feed_line("1 2345");
      world.console.feed_line(std::to_string(n));
      ok = parse_mmi_downloadables(payload, &length);
      break;
  }
  FUZZ_CHECK(ok == 1);
  FUZZ_CHECK(length == at + n);
  for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(payload[at + i] == data[at + i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 3) return 0;
  Bytes data(input + 3, input + size);
  FuzzWorld world;
  file_time_hook = fixed_time;
  mkdir(scratch_dir().c_str(), 0700);
  switch (input[0] % 5) {
    case 0: {
      // The two halves as two responses: at least the lengths the writers take.
      std::size_t cut = 198 + input[1] % 47;
      std::size_t second = 71 + input[2] % 176;
      Bytes a(data.begin(), data.begin() + static_cast<long>(std::min(cut, data.size())));
      Bytes b(data.begin() + static_cast<long>(std::min(cut, data.size())), data.end());
      if (b.size() > second) b.resize(second);
      check_calibration(world, a, b);
      break;
    }
    case 1:
      check_battery(world, data);
      break;
    case 2:
      check_mmi(world, SMALL, data);
      break;
    case 3:
      check_mmi(world, LARGE, data);
      break;
    default:
      check_mmi(world, DOWNLOADABLES, data);
      break;
  }
  clear_scratch();
  rmdir(scratch_dir().c_str());
  return 0;
}
