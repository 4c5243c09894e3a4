// The main menu: the handset as a whole, and the way into every sub-menu.
#include <iterator>

#include "console.h"
#include "convert.h"
#include "menu_keys.h"
#include "menus.h"
#include "parse.h"

const INT32 baud_lookup[4] = {19200, 38400, 57600, 115200};

namespace {

const char* const kTopLines[] = {
    "1. Verify handset present and responding\n",
    "2. Download NVR calibration data and store to file\n",
    "3. Upload calibration data file and store to NVR\n",
    "4. Set baud rate\n",
    "5. Hardware Reset\n",
    "6. RF menu\n",
    "7. MMI board menu\n",
    "8. Non-volatile storage menu\n",
    "9. Audio menu\n",
    "A. Miscellaneous menu\n",
    "0. Quit\n",
};

// Both upload payloads go out back to back.
void upload_calibration_file() { send_calibration_upload(false); }

void request_baud_rate() {
  char key_buffer[KEY_BUFFER_SIZE];
  con_printf("Enter new baud rate (0=19200, 1=38400, 2=57600, 3=115200): ");
  con_gets(key_buffer, sizeof key_buffer);
  INT16 temp_int = 0;  // a line without a number asks for index 0
  ft_sscanf(key_buffer, "%hd", &temp_int);
  UINT8 temp_byte = static_cast<UINT8>(temp_int & 0xFF);
  if (temp_byte <= 3) desired_baud_rate = baud_lookup[temp_byte];
  con_printf("Sending baud rate setup command to handset\n");
  send_packet(0x1C, &temp_byte, 1);
}

}  // namespace

void display_top_menu() {
  draw_menu("Main menu", kTopLines, std::size(kTopLines), "(Version 2.24 Korvalin TELM : Feb 26 2003)\n");
}

MENU_STATE_T handle_top_keypress(signed char keypress) {
  if (keypress == '0') {
    con_printf("\nExit from Quendral factory test software interface\n");
    return QUIT;
  }
  con_printf("%s", UPLINK_HEADER);
  switch (keypress) {
    case '1':
      con_printf("Sending verify handset present command to handset\n");
      send_packet(0x01, nullptr, 0);
      return TOP_MENU;
    case '2':
      con_printf("Requesting NVR calibration data from handset\n");
      send_packet(0x03, nullptr, 0);
      send_packet(0x47, nullptr, 0);
      return TOP_MENU;
    case '3':
      upload_calibration_file();
      return TOP_MENU;
    case '4':
      request_baud_rate();
      return TOP_MENU;
    case '5':
      con_printf("Resetting hardware\n");
      send_packet(0x35, nullptr, 0);
      return TOP_MENU;
    case '6':
      display_rf_menu();
      return RF_MENU;
    case '7':
      display_mmi_menu();
      return MMI_MENU;
    case '8':
      display_nvr_menu();
      return NVR_MENU;
    case '9':
      display_audio_menu();
      return AUDIO_MENU;
    case 'A':
      display_misc_menu();
      return MISC_MENU;
    default:
      display_top_menu();
      return TOP_MENU;
  }
}
