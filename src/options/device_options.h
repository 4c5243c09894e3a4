// Program control's device options: `ft DEVICE` and -bauto.
#pragma once

#include <string>
#include <vector>


// `ft DEVICE`: true when `arg` names an existing character device.
bool is_character_device(const char* arg);

// The rate options as derive_port_setup reads them (argv[0] first, then the
// short arguments), leftmost first: true when the first that it would take,
// or -bauto / /bauto, is -bauto.
bool asks_for_auto_rate(const std::vector<char*>& args);

