/*
 * Each start returns an empty path and sets *error.
 */
#include "simulate.h"

std::string start_simulator(const char*, std::string* error) {
  *error = "the simulated handset is not built yet";
  return std::string();
}

void stop_simulator() {}
