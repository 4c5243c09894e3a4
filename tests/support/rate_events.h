// The rate announcements made while one of these is alive, as text:
// "rate 57600" for RateChanged, "rate-refused 115200 REASON" for RateRefused.
#pragma once

#include <string>
#include <vector>

#include "events.h"

class RateEvents : public EventListener {
 public:
  RateEvents() { event_listen(this); }
  ~RateEvents() override { event_unlisten(this); }
  RateEvents(const RateEvents&) = delete;
  RateEvents& operator=(const RateEvents&) = delete;

  void on_event(const Event& event) override {
    if (event.kind == EventKind::RateChanged) seen.push_back("rate " + std::to_string(event.value));
    if (event.kind == EventKind::RateRefused) {
      seen.push_back("rate-refused " + std::to_string(event.value) + " " + std::string(event.text));
    }
  }

  std::vector<std::string> seen;
};
