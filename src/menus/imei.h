// IMEI entry: 16 typed digits (TAC 6, FAC 2, SNR 6, SVN 2) packed two to a
// byte, earlier digit in the high half, into buffer[0..7]; the Luhn check
// digit of the first 14 in the high half of buffer[8]. The prompt repeats
// until the line is exactly 16 characters; end of input ends the program
// (ConsoleClosed propagates).
#pragma once

#include "ft.h"

// Asked until a line of 16 digits is typed.
constexpr char kImeiPrompt[] = "Enter IMEI: ";

void get_user_imei(UINT8* buffer);
