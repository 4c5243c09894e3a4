// What every record of a session notes, whoever writes it: the session log,
// the run reports and the results archive.
//
//   log_time_stamp    now (or a given time) in UTC to the millisecond,
//                     "2026-12-24T19:40:00.123Z"
//   sha256_hex        the SHA-256 digest of some bytes, 64 lower-case hex digits
//   read_file_bytes   the whole of a file, without waiting on its open
//   read_regular_file the same, for a regular file of at most so many bytes
//   read_named_file   the same, with the message that says why not
//   station_name      $FT_STATION, else this machine's host name
//
// log_time_stamp is the one form of a time in every record: a log line's, a
// report's and an archive row's read alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The time `realtime_ns` (nanoseconds on CLOCK_REALTIME, as an event's
// time_ns), or now when it is 0.
std::string log_time_stamp(std::int64_t realtime_ns = 0);
std::string sha256_hex(const unsigned char* bytes, std::size_t size);
// The whole of the file at `path` into `bytes`. The open does not wait (a
// fifo with no writer reads as empty); false with errno's value in
// `error_number` when the file cannot be opened or read.
bool read_file_bytes(const std::string& path, std::string* bytes, int* error_number = nullptr);
// The same for a file that must be a regular one of at most `limit` bytes:
// anything else is refused before more than `limit` + 1 bytes are read
// (a device such as /dev/zero never ends).
enum class FileRead { Read, Failed, NotRegular, TooLarge };
FileRead read_regular_file(const std::string& path, std::size_t limit, std::string* bytes, int* error_number);
// read_regular_file for a file that a message names as `what` ("sequence",
// "limits file") and `shown` (its path as messages show it; `limit` a whole
// number of MiB): false with the whole message in *error, "cannot read the
// WHAT SHOWN: reason", "the WHAT SHOWN is not a regular file", "the WHAT
// SHOWN is larger than 1 MiB (1048576 bytes)".
bool read_named_file(const std::string& path, const std::string& what, const std::string& shown, std::size_t limit,
                     std::string* bytes, std::string* error);
// The station's name: $FT_STATION when set, else this machine's host name
// ("" when it has none).
std::string station_name();
