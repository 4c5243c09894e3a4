// Program control's device options: `ft DEVICE` and -bauto.
#pragma once

#include <string>
#include <vector>


// `ft DEVICE`: true when `arg` names an existing character device; false
// with what it names instead in *what ("a directory", "a regular file", or
// the system's reason it cannot be looked at: "No such file or directory").
bool is_character_device(const char* arg, std::string* what);

// A word of the console's short forms (-1 .. -4, /1 .. /4, -bRATE, /bRATE,
// and any other word that starts with '-', or with '/' and holds no other
// '/', which is skipped); any other word is the path of a device.
bool is_short_form(const char* arg);

// The rate options as derive_port_setup reads them (argv[0] first, then the
// short arguments), leftmost first: true when the first that it would take,
// or -bauto / /bauto, is -bauto.
bool asks_for_auto_rate(const std::vector<char*>& args);
