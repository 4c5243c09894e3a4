// Simulated handset: the handset as the far end of the protocol.
//
// How it works: the receiver (sim_frame.h) turns the line into events; the
// handset answers each one. A receiver fault is answered under command 0x00
// with the offending byte, if any, and the fault's error code. A frame is
// looked up in the command table (command, minimum payload, handler): an
// unknown command is answered under 0x00 with error 0x06, a payload shorter
// than the row's minimum with 0x07, both with the command byte as data;
// otherwise the handler runs and its answer goes out under the command's own
// code. An answer with an error carries no data. A command given a forced
// error (the --error option) is answered with it and not carried out. After
// power off (0x33) the handset neither answers nor reports anything.
//
//   Handset::receive   answer one receiver event
//   Handset::tick      reports of its own that are due (the keypad test)
//   Handset::deadline  when tick() next has something to send
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim_frame.h"
#include "sim_spread.h"
#include "sim_state.h"

// Texts the handset reports in place of its factory ones; empty: the factory text.
struct SimTexts {
  std::string dsp_version;
  std::string build_information;
  std::string radio_name;  // the first 8 bytes of the calibration data
};

struct HandsetConfig {
  bool noise = true;
  UINT32 seed = 1;
  long long clock_start = 0;  // the clock at power-on: seconds since 1970, local time
  std::map<COMMAND_T, ERROR_T> forced_errors;
  std::map<COMMAND_T, ERROR_T> first_errors;  // each taken by the first request of its command
  std::string imei;    // IMEI_DIGITS digits in store at power-on; "" for a blank store
  std::string serial;  // the serial number; "" for the factory one
  SimTexts texts;
  SpreadOptions spread;  // --mean-shift, --drift, --handset-index (the draw itself follows the IMEI)
};

// One downlink frame to send.
struct SimAnswer {
  COMMAND_T command = 0;
  std::vector<UINT8> data;
  ERROR_T error = SIM_OK;
  long switch_rate = 0;  // once this frame is out, the link runs at this rate
};

class Handset {
 public:
  Handset(const HandsetConfig& config, long now_ms);

  void receive(const UplinkEvent& event, long now_ms, std::vector<SimAnswer>* out);
  void tick(long now_ms, std::vector<SimAnswer>* out);
  long deadline() const;

  HandsetState& state() { return state_; }
  const HandsetState& state() const { return state_; }

 private:
  void answer_frame(const UplinkEvent& event, long now_ms, std::vector<SimAnswer>* out);

  HandsetConfig config_;
  HandsetState state_;
};

// Whether the handset knows the command, and the payload it needs at least.
bool sim_knows_command(COMMAND_T command, std::size_t* min_payload);
