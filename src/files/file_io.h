// Shared pieces of the data files: the writer that never reports a failed
// save as done, the comment header, and the helpers of the readers.
//
// How a file is written: a regular file (or a name not yet taken) is written
// as a temporary file beside it, in the same directory, and renamed over the
// name only when every write, the flush and the close have succeeded; a
// failed save leaves any earlier file of that name as it was. A name that is
// not a regular file (a device, a fifo) is written in place and never
// replaced; so is a regular file with other hard links (a new file would
// split them) or one whose directory takes no temporary file. Appending works
// the same way: the temporary copy holds the old contents and the new lines.
// No open waits: a fifo with no reader is refused at once.
//
// Every failure is reported as "-- ERROR : Could not open NAME --" or
// "-- ERROR : Could not write NAME --", with the system's reason on the next
// line ("   (No space left on device)").
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "bytes.h"
#include "ft.h"

struct stat;

class DataFileWriter {
 public:
  // `kind` names the data (a file_kind name, events.h) in the announcement
  // of a finished save.
  explicit DataFileWriter(const char* kind) : kind_(kind) {}
  DataFileWriter(const DataFileWriter&) = delete;
  DataFileWriter& operator=(const DataFileWriter&) = delete;
  ~DataFileWriter();  // an unfinished file is abandoned: nothing replaced

  // Starts a file that replaces `name`, or one that adds to its end (created
  // when absent). On failure "-- ERROR : Could not open %s --" and the
  // reason are printed.
  bool create(const char* name);
  bool append(const char* name);
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Flushes, closes and puts the file in place, and announces the save. On
  // any failure since the start "-- ERROR : Could not write %s --" and the
  // reason are printed, and an earlier file replaced whole is left untouched.
  bool finish();

 private:
  bool start(const char* name, bool keep_old);
  bool start_in_place(bool keep_old);
  bool start_replacement(bool keep_old, const struct stat* old);
  bool copy_old_contents();
  bool open_failed(int error);
  void write_failed(int error);
  void abandon();

  const char* kind_;
  std::FILE* file_ = nullptr;
  std::string name_;    // as typed, for the messages
  std::string target_;  // the file the temporary one replaces ("" when in place)
  std::string temp_;    // the temporary file ("" when in place)
  bool failed_ = false;
  int error_ = 0;  // errno of the first failure since the start
};

// A save or load that failed or was refused: the message (its "-- ERROR : "
// lines) printed as formatted, and announced whole (FileFailed), so that
// whoever checks the outcome of a save or load learns of it.
void report_file_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "-- ERROR : Could not <action> <name> --" and, on the next line, the
// reason in brackets.
void report_file_failure(const char* action, const char* name, const char* reason);

// Asks for a file name at `prompt` and reads it into `name` (`capacity`
// bytes). A name longer than the file name buffer holds is refused with
// "-- ERROR : File name too long (at most 99 characters) --"; false then,
// and `name` is left as it was.
bool ask_file_name(const char* prompt, char* name, std::size_t capacity);

// Any data file save but the first half of a calibration download: the
// second half of that download may no longer follow it.
void note_other_save();

// A writer's refusal of a response of the wrong length: "-- ERROR : Invalid
// downlink data length --", a blank line, "-- length N --" followed by
// `limits` (" must be 28", or ""), and a blank line.
void report_invalid_length(int length, const char* limits);

// The writers' start: takes the time, asks for the file name at `prompt`
// (into `filename`), creates the file and writes the four-line header naming
// `kind`. False when the file could not be created (already reported), or
// when the operator cancelled the name.
bool begin_data_file(DataFileWriter& out, const char* prompt, const char* kind);

// Byte `i` of a received record of `length` bytes; bytes that did not arrive
// read as zero.
inline UINT8 record_byte(const UINT8* record, std::size_t length, std::size_t i) { return i < length ? record[i] : 0; }


// A file open for reading, closed when it goes out of scope. `path` is kept
// (the caller's buffer is reused for the lines) for the announcement of a
// load that succeeded.
class ReadFile {
 public:
  ReadFile(std::FILE* file, const char* path) : file_(file), path_(file != nullptr ? path : "") {}
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // Announces that the whole file of `kind` was read; returns 1, the
  // readers' value for success.
  BOOL loaded(const char* kind) const;

 private:
  std::FILE* file_;
  std::string path_;
};

// Asks for a file name at `prompt` (into `name`, `capacity` bytes) and opens
// it for reading, without waiting (a fifo or a device is refused: only a
// regular file is read); nullptr after "-- ERROR : Could not open %s --" and
// the reason, or after a name that is too long. A cancelled name throws
// PromptCancelled (console.h) to the key that asked.
std::FILE* open_typed_file(const char* prompt, char* name, std::size_t capacity);

// One hexadecimal field at `p` as "%X" reads it (white space skipped, sign and
// 0x prefix optional, low 16 bits kept); `p` moves past it. False when no
// number is there.
bool scan_hex_field(const char*& p, UINT16* value);

// The first word of `line`: where it starts and how long it is (0 for none).
std::size_t first_word(const char* line, const char** word);
