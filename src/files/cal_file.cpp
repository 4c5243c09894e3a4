// The calibration data file: the first half written from a 0x03 response,
// the second half appended from a 0x47 response, and the reader that turns a
// complete file into the two 0x1D upload payloads.
#include <cstring>

#include "console.h"
#include "events.h"
#include "file_io.h"
#include "files.h"

namespace {

// The file the first half of the current calibration download made, the
// only one its second half may go to ("" for none), and whether another
// data file was saved since that first half (which ended its claim).
char calibration_file[FILENAME_SIZE] = "";
bool calibration_file_superseded = false;

constexpr std::size_t TEXT_FIELD_SIZE = 8;
constexpr std::size_t TEXT = 0;  // word count of a text section

struct CalSection {
  const char* title;    // title line as written, without its line end
  const char* keyword;  // first word the reader expects on the title line
  int half;             // 0: first half, 1: second half
  std::size_t offset;   // field offset in its half
  std::size_t words;    // 16-bit words of the field, or TEXT (8 bytes)
  std::size_t lines;    // value lines (the words are shared out evenly)
  const char* what;     // "-- ERROR : Could not parse <what> --"; a row number follows when lines > 1
};

constexpr CalSection kSections[] = {
    {"Radio Name", "Radio", 0, 0, TEXT, 1, "radio name data"},
    {"VCXO Polynomial", "VCXO", 0, 8, 6, 1, "VCXO polynomial data"},
    {"AGC Gain Table", "AGC", 0, 20, 68, 17, "AGC gain table data line"},
    {"IP2 Parameters GSM900", "IP2", 0, 156, 2, 1, "GSM IP2 parameters"},
    {"IP2 Parameters DCS1800", "IP2", 0, 160, 2, 1, "DCS IP2 parameters"},
    {"IP2 Parameters PCS1900", "IP2", 0, 164, 2, 1, "PCS IP2 parameters"},
    {"TxIQ Offset and Gain", "TxIQ", 0, 168, 2, 1, "TxIQ offset and gain data"},
    {"Tx Power Control Parameters GSM900", "Tx", 0, 172, 18, 1, "GSM900 TxPower parameter data"},
    {"Tx Power Control Parameters DCS1800", "Tx", 0, 208, 18, 1, "DCS1800 TxPower parameter data"},
    {"Tx Power Control Parameters PCS1900", "Tx", 1, 0, 18, 1, "PCS1900 TxPower parameter data"},
    {"Backoff Parameters GSM900", "Backoff", 1, 36, 6, 1, "GSM900 TxPower Backoff parameters"},
    {"Backoff Parameters DCS1800", "Backoff", 1, 48, 6, 1, "DCS1800 TxPower Backoff parameters"},
    {"Backoff Parameters PCS1900", "Backoff", 1, 60, 6, 1, "PCS1800 TxPower Backoff parameters"},
    {"Battery Voltage and Temperature Caps", "Battery", 1, 72, 4, 1, "Battery Voltage & Temp caps"},
    {"AutoCal Host Version", "AutoCal", 1, 80, TEXT, 1, "Autocal version"},
    {"Tx Power Ripple Compensation Parameters GSM900", "Tx", 1, 88, 13, 1, "GSM900 TxPower Ripple Compensation data"},
    {"Tx Power Ripple Compensation Parameters DCS1800", "Tx", 1, 114, 13, 1,
     "DCS1800 TxPower Ripple Compensation data"},
    {"Tx Power Ripple Compensation Parameters PCS1900", "Tx", 1, 140, 13, 1,
     "PCS1900 TxPower Ripple Compensation data"},
    {"Rx Gain Ripple Compensation Parameters GSM900", "Rx", 1, 166, 13, 1, "GSM900 Rx Ripple Compensation data"},
    {"Rx Gain Ripple Compensation Parameters DCS1800", "Rx", 1, 192, 13, 1, "DCS1800 Rx Ripple Compensation data"},
    {"Rx Gain Ripple Compensation Parameters PCS1900", "Rx", 1, 218, 13, 1, "PCS1900 Rx Ripple Compensation data"},
    {"BandGap Tuning Parameters", "BandGap", 1, 244, 1, 1, "bandgap tuning data"},
};

constexpr std::size_t field_size(const CalSection& s) { return s.words == TEXT ? TEXT_FIELD_SIZE : 2 * s.words; }

// The sections tile each half exactly, in order.
constexpr bool sections_tile_halves() {
  std::size_t next[2] = {0, 0};
  for (const CalSection& s : kSections) {
    if (s.offset != next[s.half] || (s.words != TEXT && s.words % s.lines != 0)) return false;
    next[s.half] += field_size(s);
  }
  return next[0] == CAL_FIRST_HALF_SIZE && next[1] == CAL_SECOND_HALF_SIZE;
}
static_assert(sections_tile_halves(), "calibration sections must tile both halves");

// Writes the title and value lines of one section from a received half of
// `length` bytes.
void write_section(DataFileWriter& out, const CalSection& s, const UINT8* half, std::size_t length) {
  out.print("%s\n", s.title);
  if (s.words == TEXT) {
    char text[TEXT_FIELD_SIZE];
    for (std::size_t i = 0; i < TEXT_FIELD_SIZE; ++i)
      text[i] = static_cast<char>(record_byte(half, length, s.offset + i));
    out.print("%.*s\n", static_cast<int>(strnlen(text, TEXT_FIELD_SIZE)), text);
    return;
  }
  std::size_t per_line = s.words / s.lines;
  for (std::size_t w = 0; w < s.words; ++w) {
    std::size_t at = s.offset + 2 * w;
    unsigned value = record_byte(half, length, at) | (record_byte(half, length, at + 1) << 8);
    out.print(w % per_line == 0 ? "0x%04X" : " 0x%04X", value);
    if (w % per_line == per_line - 1) out.print("\n");
  }
}

// Every section of one half, each after a blank line (the first one without
// it when `blank_first` is false), and the closing blank line.
void write_half(DataFileWriter& out, int half, const UINT8* data, std::size_t length, bool blank_first) {
  bool first = true;
  for (const CalSection& s : kSections) {
    if (s.half != half) continue;
    if (!first || blank_first) out.print("\n");
    write_section(out, s, data, length);
    first = false;
  }
  out.print("\n");
}

void report_parse_failure(const CalSection& s, std::size_t row) {
  if (s.lines > 1) {
    report_file_fault("-- ERROR : Could not parse %s %d --\n", s.what, static_cast<int>(row));
  } else {
    report_file_fault("-- ERROR : Could not parse %s --\n", s.what);
  }
}

// Fills one value line's part of the field; false when the line does not
// hold the values it should.
bool parse_value_line(const CalSection& s, std::size_t row, const char* line, UINT8* field) {
  if (s.words == TEXT) {
    const char* word = nullptr;
    std::size_t length = first_word(line, &word);
    if (length == 0) return false;
    if (length > TEXT_FIELD_SIZE - 1) length = TEXT_FIELD_SIZE - 1;
    std::memset(field, 0, TEXT_FIELD_SIZE);
    std::memcpy(field, word, length);
    return true;
  }
  std::size_t per_line = s.words / s.lines;
  const char* p = line;
  for (std::size_t k = 0; k < per_line; ++k) {
    UINT16 value = 0;
    if (!scan_hex_field(p, &value)) return false;
    put_le16(field + 2 * (row * per_line + k), value);
  }
  return true;
}

// Reads one section (title and value lines) into its field.
bool read_section(std::FILE* file, const CalSection& s, char* line, std::size_t capacity, UINT8* field) {
  if (!get_next_line(file, line, capacity, s.keyword)) return false;
  for (std::size_t row = 0; row < s.lines; ++row) {
    if (!get_next_line(file, line, capacity, nullptr)) return false;
    if (!parse_value_line(s, row, line, field)) {
      report_parse_failure(s, row);
      return false;
    }
  }
  return true;
}

}  // namespace

void note_other_save() {
  if (calibration_file[0] == '\0') return;
  calibration_file[0] = '\0';
  calibration_file_superseded = true;
}

void forget_calibration_file() {
  calibration_file[0] = '\0';
  calibration_file_superseded = false;
}

void claim_calibration_file(const char* name) {
  std::snprintf(calibration_file, sizeof calibration_file, "%s", name);
  calibration_file_superseded = false;
}

void save_calibration_data_file(const UINT8* cal_buffer, UINT16 length) {
  forget_calibration_file();
  if (length < 198) {
    report_invalid_length(length, "");
    return;
  }
  DataFileWriter out(file_kind::kCalibration);
  if (!begin_data_file(out, file_prompt::kSaveCalibration, "EEPROM calibration data file")) return;
  write_half(out, 0, cal_buffer, length, true);
  if (out.finish()) claim_calibration_file(filename);
}

void save_partial_cal_data_file(const UINT8* cal_buffer, UINT16 length) {
  if (length < 71) {
    report_invalid_length(length, "");
    return;
  }
  if (calibration_file[0] == '\0') {
    report_file_fault("%s", calibration_file_superseded
                   ? "-- ERROR : Another data file was saved after the first half: second half not saved --\n\n"
                   : "-- ERROR : No calibration file from the first half of this download: second half not saved "
                     "--\n\n");
    return;
  }
  // One second half to a first half: the file's claim ends here.
  char name[FILENAME_SIZE];
  std::memcpy(name, calibration_file, sizeof name);
  forget_calibration_file();
  DataFileWriter out(file_kind::kCalibration);
  if (!out.append(name)) return;
  // The first half ended with a blank line, which separates the two.
  write_half(out, 1, cal_buffer, length, false);
  out.finish();
}

BOOL parse_calibration_data_file(UINT8* cal_buffer, UINT8* cal_buffer1, UINT16* length, UINT16* length1) {
  char line[601];
  ReadFile file(open_typed_file(file_prompt::kLoadCalibration, line, sizeof line), line);
  if (!file) return 0;
  put_le16(cal_buffer, CAL_FIRST_HALF_ITEM);
  put_le16(cal_buffer1, CAL_SECOND_HALF_ITEM);
  for (const CalSection& s : kSections) {
    UINT8* field = (s.half == 0 ? cal_buffer : cal_buffer1) + 2 + s.offset;
    if (!read_section(file.get(), s, line, sizeof line, field)) return 0;
  }
  *length = static_cast<UINT16>(2 + CAL_FIRST_HALF_SIZE);
  *length1 = static_cast<UINT16>(2 + CAL_SECOND_HALF_SIZE);
  return file.loaded(file_kind::kCalibration);
}
