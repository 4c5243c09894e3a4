// Data files: calibration data, battery calibration and MMI records, as
// human-readable text files that can be saved and loaded back.
//
// Writers take the data of a read response, ask the operator for a file name
// (kept in `filename`) and write the file. Readers ask for a file name (and
// whatever else the store command needs), read the file and build the payload
// of the matching store command. Every failure is reported on the console.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ft.h"

// The time stamped into every file header is the system clock's, unless
// file_time_hook (ft.h) is set: tests fix it so that files are reproducible.

// The first half of a calibration download starts a new file; the second
// half is appended to that file only, and only when no other data file was
// saved in between. A first half that is refused (an error code, a wrong
// length, a failed save) leaves the second half nowhere to go: it is
// reported and not saved.
void save_calibration_data_file(const UINT8* cal_buffer, UINT16 length);
void save_partial_cal_data_file(const UINT8* cal_buffer, UINT16 length);
// A new calibration download has begun (its first half has been answered):
// no earlier first half's file may take its second half. This is also the
// state a program starts in: the tests' fixture calls it between programs.
void forget_calibration_file();
// The first half of the current download was saved to `name`: its second
// half goes there, unless another data file is saved first. (The first-half
// writer makes the claim itself; tests make it for a name of their own.)
void claim_calibration_file(const char* name);
BOOL parse_calibration_data_file(UINT8* cal_buffer, UINT8* cal_buffer1, UINT16* length, UINT16* length1);

// Next meaningful line of `file_ptr` into `data_line_buffer` (capacity bytes),
// skipping comments and blank lines; when match_string is not null the line's
// first word must equal it, ignoring case.
BOOL get_next_line(std::FILE* file_ptr, char* data_line_buffer, std::size_t capacity, const char* match_string);

void save_batt_calibration_data_file(const UINT8* cal_buffer, UINT16 length);
void save_mmi_small_record(const UINT8* cal_buffer, UINT16 length);
void save_mmi_large_record(const UINT8* cal_buffer, UINT16 length);
void save_mmi_downloadables(const UINT8* cal_buffer, UINT16 length);
BOOL parse_batt_calibration_data_file(UINT8* cal_buffer, UINT16* length);
BOOL parse_mmi_small_record(UINT8* cal_buffer, UINT16* length);
BOOL parse_mmi_large_record(UINT8* cal_buffer, UINT16* length);
BOOL parse_mmi_downloadables(UINT8* cal_buffer, UINT16* length);

// The prompts of the writers and readers, as printed: one text for the code
// that asks and for whoever names what a key will ask (the sequence checker).
namespace file_prompt {
constexpr char kSaveCalibration[] = "Enter filename for calibration data: ";
constexpr char kLoadCalibration[] = "Enter calibration data filename: ";
constexpr char kSaveBattery[] = "Enter filename for battery calibration data: ";
constexpr char kLoadBattery[] = "Enter battery calibration data filename: ";
constexpr char kSaveMmi[] = "Enter filename for data file: ";
constexpr char kLoadMmi[] = "Enter data filename: ";
constexpr char kRecordNumber[] = "Enter record number: ";
constexpr char kDataLength[] = "Enter data length (bytes): ";
constexpr char kOffset[] = "Enter 32-bit offset (MS LS): ";
}  // namespace file_prompt

// What the writer of a file kind asks (the file's name) and what its reader
// asks, in order: the name first, then what the store command needs (asked
// only once the file is open).
struct FilePrompts {
  const char* kind;     // file_kind::...
  const char* save;
  const char* load[3];  // nullptr after the last
};
// The prompts of `kind`; nullptr for a kind that is no data file's.
const FilePrompts* file_prompts(const char* kind);
