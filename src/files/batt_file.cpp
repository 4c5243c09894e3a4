// The battery calibration file: 8 bytes written from a 0x2D response and read
// back into the 0x2E store payload.
#include "console.h"
#include "events.h"
#include "file_io.h"
#include "files.h"

void save_batt_calibration_data_file(const UINT8* cal_buffer, UINT16 length) {
  // Tested before the file is begun, so a short response leads to no prompt and no file.
  if (length < BATT_CAL_SIZE) {
    report_invalid_length(length, "");
    return;
  }
  DataFileWriter out(file_kind::kBattery);
  if (!begin_data_file(out, file_prompt::kSaveBattery, "NVM battery calibration data file")) {
    return;
  }
  // The name section holds the file name as typed.
  out.print("\nRadio Name\n%s\n", filename);
  out.print("\nBattery calibration data\n");
  // Each byte goes on its own line as four hex digits: 0x5A is written as 0x005A.
  for (std::size_t i = 0; i < BATT_CAL_SIZE; ++i) out.print("0x%04X\n", cal_buffer[i]);
  out.print("\n");
  out.finish();
}

// Reads the sections in the order the writer puts them, stopping with 0 at the first fault.
// cal_buffer may then be partly filled while *length is untouched, so the caller may use the
// buffer only after a nonzero return.
BOOL parse_batt_calibration_data_file(UINT8* cal_buffer, UINT16* length) {
  char line[601];
  ReadFile file(open_typed_file(file_prompt::kLoadBattery, line, sizeof line), line);
  if (!file) return 0;
  if (!get_next_line(file.get(), line, sizeof line, "Radio")) return 0;
  if (!get_next_line(file.get(), line, sizeof line, nullptr)) return 0;
  const char* word = nullptr;
  // The name line must hold at least one word, but the word is not compared or kept.
  if (first_word(line, &word) == 0) {
    report_file_fault("-- ERROR : Could not parse radio name data --\n");
    return 0;
  }
  if (!get_next_line(file.get(), line, sizeof line, "Battery")) return 0;
  for (std::size_t k = 0; k < BATT_CAL_SIZE; ++k) {
    if (!get_next_line(file.get(), line, sizeof line, nullptr)) return 0;
    const char* p = line;
    UINT16 value = 0;
    if (!scan_hex_field(p, &value)) {
      report_file_fault("-- ERROR : Could not parse BATT data --\n");
      return 0;
    }
    // Keeps the low byte, the reverse of the writer's four digits: 0x005A gives 0x5A.
    cal_buffer[k] = static_cast<UINT8>(value & 0xFF);
  }
  *length = BATT_CAL_SIZE;
  return file.loaded(file_kind::kBattery);
}
