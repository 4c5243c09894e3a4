// Every data file reader with an arbitrary file and arbitrary typed answers.
// Input: one byte choosing the reader, then the typed answers (after the file
// name, which is always the fuzzed file), a 0x00, then the file's contents.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files.h"
#include "support.h"

namespace {

const std::string& scratch_file() {
  static const std::string path = "/tmp/ft-fuzz-file-" + std::to_string(getpid()) + ".txt";
  return path;
}

void remove_scratch_file() { std::remove(scratch_file().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string typed, contents;
  split_input(data + 1, size - 1, &typed, &contents);
  std::FILE* f = std::fopen(scratch_file().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(contents.data(), 1, contents.size(), f);
  std::fclose(f);

  FuzzWorld world;
  world.console.feed_line(scratch_file());
  world.console.feed(typed);
  static UINT8 buffer[UPLINK_FRAME_SIZE];
  static UINT8 buffer1[260];
  UINT16 length = 0, length1 = 0;
  try {
    switch (data[0] % 5) {
      case 0: parse_calibration_data_file(buffer, buffer1, &length, &length1); break;
      case 1: parse_batt_calibration_data_file(buffer, &length); break;
      case 2: parse_mmi_small_record(buffer, &length); break;
      case 3: parse_mmi_large_record(buffer, &length); break;
      default: parse_mmi_downloadables(buffer, &length); break;
    }
  } catch (const ConsoleClosed&) {
  } catch (const PromptCancelled&) {  // an Esc or Ctrl-C typed at a reader's prompt
  }
  remove_scratch_file();
  return 0;
}
