// The MMI record files: small records, large records and downloadables,
// written from the 0x53 / 0x55 / 0x57 responses and read back into the
// 0x54 / 0x56 / 0x58 store payloads.
#include <cstdio>

#include "console.h"
#include "convert.h"
#include "events.h"
#include "file_io.h"
#include "files.h"

namespace {

constexpr std::size_t VALUES_PER_LINE = 10;

const char* const kSmallParseMessage = "-- ERROR : Could not parse MMI small record data --\n";
const char* const kLargeParseMessage = "-- ERROR : Could not parse MMI large record data --\n";

// The header, the "Data" title and the bytes, ten to a line.
void write_mmi_file(const char* archive_kind, const char* kind, const UINT8* bytes, std::size_t count) {
  DataFileWriter out(archive_kind);
  if (!begin_data_file(out, file_prompt::kSaveMmi, kind)) return;
  out.print("\n");
  out.print("Data\n");
  for (std::size_t i = 0; i < count; ++i) {
    out.print("0x%02X ", bytes[i]);
    if (i % VALUES_PER_LINE == VALUES_PER_LINE - 1 || i + 1 == count) out.print("\n");
  }
  out.finish();
}

// A record whose data length field at `at` must be 1..max and must not claim
// more bytes than arrived after the `at` + 2 leading bytes. Returns the data
// length, or 0 after the refusal has been printed.
unsigned checked_data_length(const UINT8* data, UINT16 length, std::size_t at, unsigned max) {
  unsigned n = record_byte(data, length, at) | (record_byte(data, length, at + 1) << 8);
  if (n < 1 || n > max || n + at + 2 > length) {
    char limits[32];
    std::snprintf(limits, sizeof limits, " must be 1 ~ %u", max);
    report_invalid_length(static_cast<int>(n), limits);
    return 0;
  }
  return n;
}

// Asks `prompt` and reads the answer into `line`.
void ask(const char* prompt, char* line, std::size_t capacity) {
  con_printf("%s", prompt);
  con_gets(line, capacity);
}

bool ask_record_number(char* line, std::size_t capacity, UINT8* payload) {
  ask(file_prompt::kRecordNumber, line, capacity);
  INT16 record = 0;
  if (ft_sscanf(line, "%hd", &record) != 1) {
    report_file_fault("-- ERROR : Record number must be a decimal number --\n");
    return false;
  }
  put_le16(payload, static_cast<UINT16>(record));
  return true;
}

// The typed data length, 1..max; 0 after a refusal.
unsigned ask_data_length(char* line, std::size_t capacity, unsigned max) {
  ask(file_prompt::kDataLength, line, capacity);
  INT16 n = 0;
  if (ft_sscanf(line, "%hd", &n) != 1 || n < 1 || static_cast<unsigned>(n) > max) {
    report_file_fault("-- ERROR : Data length must be a number from 1 to %u --\n", max);
    return 0;
  }
  return static_cast<unsigned>(n);
}

bool ask_offset(char* line, std::size_t capacity, UINT8* payload) {
  ask(file_prompt::kOffset, line, capacity);
  UINT16 ms = 0;
  UINT16 ls = 0;
  if (ft_sscanf(line, "%hx %hx", &ms, &ls) != 2) {
    report_file_fault("-- ERROR : Offset must be two hexadecimal numbers (MS LS) --\n");
    return false;
  }
  put_le16(payload, ls);
  put_le16(payload + 2, ms);
  return true;
}

// The "Data" section: `count` bytes, up to ten values a line, into `bytes`.
bool read_data_bytes(std::FILE* file, char* line, std::size_t capacity, UINT8* bytes, std::size_t count,
                     const char* parse_message) {
  if (!get_next_line(file, line, capacity, "Data")) return false;
  std::size_t stored = 0;
  while (stored < count) {
    if (!get_next_line(file, line, capacity, nullptr)) return false;
    const char* p = line;
    for (std::size_t k = 0; k < VALUES_PER_LINE && stored < count; ++k) {
      UINT16 value = 0;
      if (!scan_hex_field(p, &value)) {
        report_file_fault("%s", parse_message);
        return false;
      }
      bytes[stored++] = static_cast<UINT8>(value & 0xFF);
    }
  }
  return true;
}

// The large record and the downloadables: the fields that say where the data
// goes (`place_size` bytes, asked by `ask_place`), the typed data length
// (1..max) and that many bytes from the file's "Data" section.
BOOL parse_placed_record(const char* archive_kind, UINT8* cal_buffer, UINT16* length,
                         bool (*ask_place)(char*, std::size_t, UINT8*), std::size_t place_size, unsigned max) {
  char line[5000];
  ReadFile file(open_typed_file(file_prompt::kLoadMmi, line, sizeof line), line);
  if (!file || !ask_place(line, sizeof line, cal_buffer)) return 0;
  unsigned n = ask_data_length(line, sizeof line, max);
  if (n == 0) return 0;
  put_le16(cal_buffer + place_size, n);
  if (!read_data_bytes(file.get(), line, sizeof line, cal_buffer + place_size + 2, n, kLargeParseMessage)) return 0;
  *length = static_cast<UINT16>(n + place_size + 2);
  return file.loaded(archive_kind);
}

}  // namespace

void save_mmi_small_record(const UINT8* cal_buffer, UINT16 length) {
  if (length < MMI_SMALL_RECORD_SIZE + 2) {
    report_invalid_length(length - 2, " must be 28");
    return;
  }
  write_mmi_file(file_kind::kMmiSmall, "MMI small record data file", cal_buffer + 2, MMI_SMALL_RECORD_SIZE);
}

void save_mmi_large_record(const UINT8* cal_buffer, UINT16 length) {
  unsigned n = checked_data_length(cal_buffer, length, 2, MMI_LARGE_RECORD_MAX);
  if (n != 0) write_mmi_file(file_kind::kMmiLarge, "MMI large record data file", cal_buffer + 4, n);
}

void save_mmi_downloadables(const UINT8* cal_buffer, UINT16 length) {
  unsigned n = checked_data_length(cal_buffer, length, 4, MMI_DOWNLOADABLES_MAX);
  if (n != 0) write_mmi_file(file_kind::kMmiDownloadable, "MMI downloadables data file", cal_buffer + 6, n);
}

BOOL parse_mmi_small_record(UINT8* cal_buffer, UINT16* length) {
  char line[100];
  ReadFile file(open_typed_file(file_prompt::kLoadMmi, line, sizeof line), line);
  if (!file || !ask_record_number(line, sizeof line, cal_buffer)) return 0;
  if (!read_data_bytes(file.get(), line, sizeof line, cal_buffer + 2, MMI_SMALL_RECORD_SIZE, kSmallParseMessage)) {
    return 0;
  }
  *length = static_cast<UINT16>(MMI_SMALL_RECORD_SIZE + 2);
  return file.loaded(file_kind::kMmiSmall);
}

BOOL parse_mmi_large_record(UINT8* cal_buffer, UINT16* length) {
  return parse_placed_record(file_kind::kMmiLarge, cal_buffer, length, ask_record_number, 2, MMI_LARGE_RECORD_MAX);
}

BOOL parse_mmi_downloadables(UINT8* cal_buffer, UINT16* length) {
  return parse_placed_record(file_kind::kMmiDownloadable, cal_buffer, length, ask_offset, 4, MMI_DOWNLOADABLES_MAX);
}
