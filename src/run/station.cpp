#include "station.h"

int station_main(const char*, const Options&) { return 2; }
