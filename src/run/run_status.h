// The progress of one handset's run as JSON lines, for a supervisor that
// draws it (the station): `--status-fd N` writes them to descriptor N.
//
//   {"event":"begun","steps":12,"attempt":1}
//   {"event":"step","number":3,"of":12,"line":7,"source":"key 8 6"}
//   {"event":"identified","imei":"35891200000001002","serial":"SIM-000001"}
//   {"event":"prompt","text":"Is the display lit?"}
//   {"event":"scan","name":"wo","pattern":"WO-[0-9]{6}","try":1,"note":""}
//   {"event":"ended","outcome":"failed"}
//
// Texts are JSON strings (escaped, and any byte that is not UTF-8 replaced).
// A reader that has gone is no fault of the run: the lines are dropped.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

class RunStatus {
 public:
  explicit RunStatus(int fd) : fd_(fd) {}
  bool active() const { return fd_ >= 0; }
  void send(const nlohmann::json& line);

 private:
  int fd_;
};
