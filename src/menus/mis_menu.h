// Date and time entry for the real-time clock and its alarm.
//
//   get_time_date        "MM DD YYYY HH MM SS" into 7 bytes: year (low, high),
//                        month, day, hours, minutes, seconds
//   get_time_date_alarm  "MM DD YYYY HH MM" into 6 bytes, the same without seconds
// A field the typed line does not supply keeps its preset: 1 January 1999,
// 00:00:00. Each one-byte field is the low 8 bits of its number.
#pragma once

#include "ft.h"

// Printed on a line of its own, after the format; the line typed after it is read.
constexpr char kDateTimePrompt[] = "Enter date and time:\n";

void get_time_date(UINT8* buffer);
void get_time_date_alarm(UINT8* buffer);
