// Downlink presentation: one handset response, drawn as a block over the
// pending prompt.
//
//   handle_downlink_io    read one packet and print its block
//   display_command       "COMMAND: ..." line
//   display_command_data  the decoded data, file writers, confirmed rate change
//   display_error_code    "Command OK" or the error text
//   display_keycode       the name of a keypad key code
#pragma once

#include "ft.h"

void handle_downlink_io();
void display_command(UINT8 command);
// `data` is a packet's data area of DATA_AREA_SIZE + 1 bytes: text responses
// are terminated at data[length].
void display_command_data(UINT8 command, UINT8* data, UINT16 length, UINT8 error);
void display_error_code(UINT8 error);
void display_keycode(UINT8 keycode);
