// Events: what happened on the line, at the keyboard and in the data files,
// announced to whoever listens.
//
// How it works: the places that send, receive, decode, save and load call
// event_announce() with one Event; every registered EventListener receives it
// at once, in registration order, on the announcing thread. Program control
// registers the listeners (the session log, the archive, the run engine); the
// menus, displays and files know nothing of them. With no listener the cost
// of an announcement is one test of events_active().
//
// The pointers and views of an Event are valid only during the call: a
// listener that keeps anything copies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class EventKind {
  Key,            // a menu key read (value: the key code)
  Line,           // a line typed at a prompt (text: the line; path: the prompt)
  FrameSent,      // an uplink frame written whole (bytes; command)
  SendFailed,     // an uplink frame not written whole (bytes; command; text: reason)
  FrameReceived,  // a downlink frame with a correct checksum (bytes; command; error)
  ReceiverError,  // a downlink frame abandoned (text: the receiver's message)
  AnswerShown,    // a received answer decoded and shown (command; error; bytes: its data)
  FileSaved,      // a data file written and in place (file_kind; path)
  FileLoaded,     // a data file read whole into a store payload (file_kind; path)
  RateChanged,    // the line now runs at `value` baud
  RateRefused,    // the port kept its rate (value: the rate asked; text: reason)
  DeviceLost,     // the serial device went away (path; text: reason)
  DeviceFound,    // the serial device is open again (path)
  FileFailed,     // a data file save or load failed or was refused (text: the message as the console shows it)
};

// The archive's names of the data file kinds.
namespace file_kind {
constexpr const char* kCalibration = "calibration";
constexpr const char* kBattery = "battery";
constexpr const char* kMmiSmall = "mmi-small";
constexpr const char* kMmiLarge = "mmi-large";
constexpr const char* kMmiDownloadable = "mmi-downloadable";
}  // namespace file_kind

struct Event {
  explicit Event(EventKind what) : kind(what) {}
  EventKind kind;
  int command = -1;  // frame command code, -1 when none
  int error = -1;    // answer error code, -1 when none
  long value = 0;    // key code or rate
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::string_view text;
  std::string_view path;
  const char* file_kind = nullptr;
  // When it happened, in nanoseconds on CLOCK_REALTIME; 0 for the moment it
  // is announced. A received frame carries the time its last byte was read
  // from the device, which may be well before the frame is handled (its
  // bytes wait in the port's buffer while a prompt waits for the operator).
  std::int64_t time_ns = 0;
};

class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void on_event(const Event& event) = 0;
};

// Adds or removes a listener (the caller keeps it alive while registered).
void event_listen(EventListener* listener);
void event_unlisten(EventListener* listener);
void event_unlisten_all();
// How many listeners are registered (the tests check that none is left).
std::size_t event_listener_count();

// A listener registered for the life of this object: removed whichever way
// its owner's scope ends.
class ScopedListener {
 public:
  explicit ScopedListener(EventListener* listener) : listener_(listener) { event_listen(listener_); }
  ~ScopedListener() { event_unlisten(listener_); }
  ScopedListener(const ScopedListener&) = delete;
  ScopedListener& operator=(const ScopedListener&) = delete;

 private:
  EventListener* listener_;
};

// True when someone listens: lets a caller skip building an event.
bool events_active();

void event_announce(const Event& event);

// The text name of a kind, as the session log writes it ("frame-sent").
const char* event_kind_name(EventKind kind);
