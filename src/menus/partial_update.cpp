#include "partial_update.h"

#include <iterator>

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

namespace {

// Which upload payload holds each item's field: 1 the first, 2 the second.
// Item 0 has no field.
const UINT8 half_lookup[UPDATE_ITEMS] = {
    0, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 2,
    2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2,
};

const char* const kItemLines[] = {
    "1.  Radio Name String\n",
    "2.  VCXO Polynomial\n",
    "3.  AGC DataR\n",
    "4.  TxIQ Data\n",
    "5.  GSM900 Power Control Parameters\n",
    "6.  DCS1800 Power Control Parameters\n",
    "7.  PCS1900 Power Control Parameters\n",
    "8.  GSM900 IP2 Parameters\n",
    "9.  DCS1800 IP2 Parameters\n",
    "10. PCS1900 IP2 Parameters\n",
    "11. GSM900 Power Backoff\n",
    "12. DCS1800 Power Backoff\n",
    "13. PCS1900 Power Backoff\n",
    "14. Voltage and Temperature Limits\n",
    "15. Korvalin 1st Half Update\n",
    "16. Korvalin 2nd Half Update\n",
    "17. Host AutoCal Version Info\n",
    "18. GSM900 TxPwr Ripple Compensation Parameters\n",
    "19. DCS1800 TxPwr Ripple Compensation Parameters\n",
    "20. PCS1900 TxPwr Ripple Compensation Parameters\n",
};

bool is_update_item(UINT8 item) { return item >= 1 && item < UPDATE_ITEMS; }

// The item the operator picks from the list; false when the entry is refused.
bool choose_update_item(UINT8* update_byte) {
  char key_buffer[KEY_BUFFER_SIZE];
  for (const char* line : kItemLines) con_printf("%s", line);
  con_printf("Enter update: ");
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
