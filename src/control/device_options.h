// Program control's device options: `ft DEVICE`, -bauto and the rate it finds.
#pragma once

#include <string>
#include <vector>

#include "port.h"

// `ft DEVICE`: true when `arg` names an existing character device.
bool is_character_device(const char* arg);

// The rate options as derive_port_setup reads them (argv[0] first, then the
// short arguments), leftmost first: true when the first that it would take,
// or -bauto / /bauto, is -bauto.
bool asks_for_auto_rate(const std::vector<char*>& args);

// Finds the handset's rate on `port` (opened at `path`) by asking with the
// main menu's verify command, and makes it the link's rate in force
// (link_switch_rate, port.h: announced once). False with the operator's
// message in *error when no rate answered (or the port would not stay there).
bool find_handset_rate(PORT* port, const std::string& path, std::string* error);
