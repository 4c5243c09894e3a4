#include "downlink.h"

// The decoded response displays; every case arrives with the displays module.
void display_command_data(UINT8, UINT8*, UINT16, UINT8) {}
