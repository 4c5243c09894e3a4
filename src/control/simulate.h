// The built-in simulated handset behind `ft --simulate`.
#pragma once

#include <string>

// Starts the simulated handset as a child process on a fresh pseudo-terminal
// and returns the path of the device to open, or an empty string with the
// reason in *error.
std::string start_simulator(const char* argv0, std::string* error);
// Ends the child started above, if any.
void stop_simulator();
