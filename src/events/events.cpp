/*
 * Keeps one process-wide list of listener pointers and passes each announced event to them by
 * direct calls. The list does not own the listeners, and nothing here takes a lock, so registering
 * and announcing must not overlap on different threads.
 */
#include "events.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<EventListener*>& listeners() {
  // Built on the first call, so a listener registered during static initialisation of another
  // source file finds a ready list.
  static std::vector<EventListener*> list;
  return list;
}

}  // namespace

void event_listen(EventListener* listener) {
  auto& list = listeners();
  // Null and repeated registrations are ignored, so a listener gets an event once and a single
  // event_unlisten removes it.
  if (listener != nullptr && std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

void event_unlisten(EventListener* listener) {
  auto& list = listeners();
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

void event_unlisten_all() { listeners().clear(); }

std::size_t event_listener_count() { return listeners().size(); }

bool events_active() { return !listeners().empty(); }

void event_announce(const Event& event) {
  // A copy, so that a listener may unregister itself while it is called.
  std::vector<EventListener*> now = listeners();
  // The copy fixes who is called: a listener added meanwhile gets only later events, and one
  // removed by another listener is still called this time, so it must stay alive until the loop
  // ends.
  for (EventListener* listener : now) listener->on_event(event);
}

const char* event_kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::Key: return "key";
    case EventKind::Line: return "line";
    case EventKind::FrameSent: return "frame-sent";
    case EventKind::SendFailed: return "send-failed";
    case EventKind::FrameReceived: return "frame-received";
    case EventKind::ReceiverError: return "receiver-error";
    case EventKind::AnswerShown: return "answer";
    case EventKind::FileSaved: return "file-saved";
    case EventKind::FileLoaded: return "file-loaded";
    case EventKind::RateChanged: return "rate-changed";
    case EventKind::RateRefused: return "rate-refused";
    case EventKind::DeviceLost: return "device-lost";
    case EventKind::DeviceFound: return "device-found";
    case EventKind::FileFailed: return "file-failed";
  }
  return "unknown";
}
