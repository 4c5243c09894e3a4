// The handset's identity as its answers carry it: the IMEI of the read IMEI
// answer (0x1B) and the factory serial number of the read serial number
// answer (0x24), decoded once for the display and for the archive.
//
//   imei_display      the 17 digits of the IMEI display (TAC FAC SNR SVN CD) as it
//                     groups them, "351234-56-789012-34-5"
//   imei_shown_digits the digits of an IMEI as the display shows it (the dashes left out)
//   shown_text        a text from outside as the screen shows it: '~' for each byte
//                     outside 0x20..0x7E, so that none moves the cursor or
//                     reprograms the terminal
//   imei_digits_of    the 14 to 17 digits of an IMEI as ft prints or takes it, dashed or not
//   imei_15, imei_svn the standard forms of the 17 shown digits: the IMEI of 15 digits
//                     (TAC FAC SNR CD) and the software version number (SVN)
//   field_text        a text field of `field_size` bytes: its characters up to the first
//                     zero byte, shown as shown_text shows them
//   serial_text       the serial number's field
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol.h"

// `data` holds `size` bytes of the answer; bytes past `size` count as zeros.
std::string imei_display(const UINT8* data, std::size_t size);
std::string imei_shown_digits(const std::string& shown);
std::string shown_text(std::string_view text);
// `text` when it is 14 to 17 digits, or the 17 digits of the display's dashed
// form ("351234-56-789012-34-5"); "" for anything else.
std::string imei_digits_of(const std::string& text);
// From the 17 shown digits; "" when `shown_digits` is not 17 digits.
std::string imei_15(const std::string& shown_digits);
std::string imei_svn(const std::string& shown_digits);
std::string field_text(const UINT8* data, std::size_t size, std::size_t field_size);
std::string serial_text(const UINT8* data, std::size_t size);
