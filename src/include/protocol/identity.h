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
std::string field_text(const UINT8* data, std::size_t size, std::size_t field_size);
std::string serial_text(const UINT8* data, std::size_t size);
