#include "session_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "codes.h"
#include "record_util.h"

namespace {

// Two lower-case hex digits a byte, a space between bytes.
std::string hex_bytes(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string hex_code(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(code) & 0xFFu);
  return text;
}

std::string command_field(int command) {
  return hex_code(command) + ' ' + log_quoted(command_text(command, "(unknown command)"));
}

std::string error_field(int error) { return "error " + hex_code(error) + ' ' + log_quoted(error_text(error, "(unknown error)")); }

// "N bytes sha256 HEX" of the file at `path`, or "unreadable "reason"".
std::string file_field(std::string_view path) {
  std::string contents;
  int why = 0;
  if (!read_file_bytes(std::string(path), &contents, &why)) return "unreadable " + log_quoted(std::strerror(why));
  return std::to_string(contents.size()) + " bytes sha256 " +
         sha256_hex(reinterpret_cast<const unsigned char*>(contents.data()), contents.size());
}

}  // namespace

std::string log_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

SessionLog::SessionLog() : stall_ms_(kWriteStallMs) {}

SessionLog::~SessionLog() { close(); }

bool SessionLog::open(const std::string& path, const SessionLogHeader& header, std::string* error) {
  close();
  name_ = shown_.empty() ? path : shown_;
  lines_ = 0;
  incomplete_from_ = 0;
  // Without waiting: a fifo that nothing reads is refused (ENXIO) at once.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0) {
    int why = errno;
    struct stat st {};
    bool unread_fifo = why == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    if (error != nullptr) {
      *error = "cannot open the log " + name_ + ": " + (unread_fifo ? "a fifo that nothing reads" : std::strerror(why));
    }
    return false;
  }
  std::string line = "# ft " + header.version + " log: device " + header.device + ", rate " +
                     std::to_string(header.rate) + ", started " + log_time_stamp() + "\n";
  ++lines_;
  std::string why = put(line);
  if (!why.empty()) {
    if (error != nullptr) *error = "cannot write the log " + name_ + ": " + why;
    close();
    return false;
  }
  return true;
}

void SessionLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SessionLog::set_write_stall_ms(long stall_ms) {
  if (stall_ms > 0) stall_ms_ = stall_ms;
}

std::string SessionLog::put(const std::string& line) {
  std::size_t done = 0;
  long progress_at = monotonic_ms();
  while (done < line.size()) {
    ssize_t w = ::write(fd_, line.data() + done, line.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      progress_at = monotonic_ms();
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return std::strerror(errno);
    long quiet = monotonic_ms() - progress_at;
    if (quiet >= stall_ms_) return "it took nothing for " + seconds_text(stall_ms_) + " s";
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(stall_ms_ - quiet));
  }
  return std::string();
}

void SessionLog::write_line(const std::string& fields, std::int64_t time_ns) {
  if (fd_ < 0 || incomplete_from_ != 0) return;
  // One write per line: a crash loses at most the line in hand.
  ++lines_;
  std::string why = put(log_time_stamp(time_ns) + ' ' + fields + '\n');
  if (why.empty()) return;
  // The first line lost ends the log: what it holds is whole up to there.
  incomplete_from_ = lines_;
  if (tell_) tell_("session log " + name_ + " is incomplete from line " + std::to_string(lines_) + ": " + why);
}

void SessionLog::note(std::string_view word, std::string_view text) {
  write_line(std::string(word) + ' ' + log_quoted(text));
}

void SessionLog::on_event(const Event& event) {
  switch (event.kind) {
    case EventKind::Key: {
      std::string fields = "key " + hex_code(static_cast<int>(event.value));
      if (event.value >= 0x20 && event.value < 0x7F) {
        fields += " '";
        fields += static_cast<char>(event.value);
        fields += '\'';
      }
      write_line(fields, event.time_ns);
      break;
    }
    case EventKind::Line:
      write_line("line " + log_quoted(event.text), event.time_ns);
      break;
    case EventKind::FrameSent:
      write_line("sent " + command_field(event.command) + ' ' + hex_bytes(event.bytes, event.size), event.time_ns);
      break;
    case EventKind::SendFailed:
      write_line("send-failed " + command_field(event.command) + ' ' + log_quoted(event.text) + ' ' +
                 hex_bytes(event.bytes, event.size), event.time_ns);
      break;
    case EventKind::FrameReceived:
      write_line("received " + command_field(event.command) + ' ' + error_field(event.error) + ' ' +
                 hex_bytes(event.bytes, event.size), event.time_ns);
      break;
    case EventKind::ReceiverError:
      write_line("receiver-error " + log_quoted(event.text), event.time_ns);
      break;
    case EventKind::AnswerShown:
      break;  // the frame is already logged as received
    case EventKind::FileSaved:
    case EventKind::FileLoaded:
      write_line(std::string(event.kind == EventKind::FileSaved ? "saved " : "loaded ") +
                 (event.file_kind != nullptr ? event.file_kind : "file") + ' ' + log_quoted(event.path) + ' ' +
                 file_field(event.path), event.time_ns);
      break;
    case EventKind::RateChanged:
      write_line("rate " + std::to_string(event.value), event.time_ns);
      break;
    case EventKind::RateRefused:
      write_line("rate-refused " + std::to_string(event.value) + ' ' + log_quoted(event.text), event.time_ns);
      break;
    case EventKind::DeviceLost:
      write_line("device-lost " + log_quoted(event.path) + ' ' + log_quoted(event.text), event.time_ns);
      break;
    case EventKind::DeviceFound:
      write_line("device-found " + log_quoted(event.path), event.time_ns);
      break;
    case EventKind::FileFailed:
      write_line("file-failed " + log_quoted(event.text));
      break;
  }
}
