// `ft --station SEQUENCE`: the fixture's own screen.
#pragma once

struct Options;

// The station, until the operator ends it; returns the exit status.
int station_main(const char* argv0, const Options& options);
