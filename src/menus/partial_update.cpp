#include "partial_update.h"

#include <cstdio>

#include "console.h"
#include "convert.h"
#include "menu_keys.h"
#include "parse.h"

const UINT8 update_size_lookup[UPDATE_ITEMS] = {
    255, 8,  12, 136, 4,   36,  36, 36, 4,  4,  4,  12,
    12,  12, 8,  244, 244, 8,   26, 26, 26, 26, 26, 26,
};

const UINT8 offset_lookup[UPDATE_ITEMS] = {
    0,  0,  8,  20, 168, 172, 208, 0,  156, 160, 164, 36,
    48, 60, 72, 0,  0,   80,  88,  114, 140, 166, 192, 218,
};

// Which upload payload holds each item's field: 1 the first, 2 the second.
// Item 0 has no field.
const UINT8 half_lookup[UPDATE_ITEMS] = {
    0, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 2,
    2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2,
};

// The items offered, 1 to LISTED_UPDATE_ITEMS, as the list names them.
const char* const update_item_names[LISTED_UPDATE_ITEMS] = {
    "Radio Name String",
    "VCXO Polynomial",
    "AGC DataR",
    "TxIQ Data",
    "GSM900 Power Control Parameters",
    "DCS1800 Power Control Parameters",
    "PCS1900 Power Control Parameters",
    "GSM900 IP2 Parameters",
    "DCS1800 IP2 Parameters",
    "PCS1900 IP2 Parameters",
    "GSM900 Power Backoff",
    "DCS1800 Power Backoff",
    "PCS1900 Power Backoff",
    "Voltage and Temperature Limits",
    "Korvalin 1st Half Update",
    "Korvalin 2nd Half Update",
    "Host AutoCal Version Info",
    "GSM900 TxPwr Ripple Compensation Parameters",
    "DCS1800 TxPwr Ripple Compensation Parameters",
    "PCS1900 TxPwr Ripple Compensation Parameters",
};

namespace {

// An item's number and its point take this width in the list ("1.  ", "10. ").
constexpr int kItemNumberWidth = 4;

bool is_update_item(UINT8 item) { return item >= 1 && item < UPDATE_ITEMS; }

// The item the operator picks from the list; false when the entry is refused.
bool choose_update_item(UINT8* update_byte) {
  char key_buffer[KEY_BUFFER_SIZE];
  for (int item = 1; item <= LISTED_UPDATE_ITEMS; ++item) {
    char number[8];
    std::snprintf(number, sizeof number, "%d", item);
    draw_key_line(number, kItemNumberWidth, update_item_names[item - 1]);
  }
  con_printf("%s", kUpdateItemPrompt);
  con_gets(key_buffer, sizeof key_buffer);
  INT16 temp_int = 0;
  if (ft_sscanf(key_buffer, "%hd", &temp_int) != 1) {
    con_printf("-- ERROR : Update item is not a number --\n");
    return false;
  }
  *update_byte = static_cast<UINT8>(temp_int & 0xFF);
  if (!is_update_item(*update_byte)) {
    con_printf("-- ERROR : No update item %d --\n", *update_byte);
    return false;
  }
  return true;
}

}  // namespace

void send_calibration_item(UINT8* buffer, UINT8* buffer1) {
  UINT8 update_byte = 0;
  if (!choose_update_item(&update_byte)) return;
  con_printf("%d", update_byte);
  UINT8* payload = half_lookup[update_byte] == 1 ? buffer : buffer1;
  UINT8 start_pos = offset_lookup[update_byte];
  con_printf(" %d", start_pos);
  payload[start_pos] = update_byte;  // over the low byte of the word before the field
  LENGTH_T length = static_cast<LENGTH_T>(update_size_lookup[update_byte] + 2);
  send_packet(0x1D, payload + start_pos, length);
}

void send_partial_calibration_update() {
  CalibrationUpload upload;
  con_printf("Sending partial NVR calibration data update to handset\n");
  if (!upload.read()) return;
  send_calibration_item(upload.first, upload.second);
}
