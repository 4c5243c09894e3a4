// The main menu: the handset as a whole, and the way into every sub-menu.
#include "console.h"
#include "convert.h"
#include "menu_keys.h"
#include "menus.h"
#include "parse.h"

namespace {

// Both upload payloads go out back to back.
void upload_calibration_file() { send_calibration_upload(false); }

// Used twice, by request_baud_rate for its question and by then_asks in the row for key 4, so the
// two texts stay the same.
constexpr char kBaudRatePrompt[] = "Enter new baud rate (0=19200, 1=38400, 2=57600, 3=115200): ";

void request_baud_rate() {
  char key_buffer[KEY_BUFFER_SIZE];
  con_printf("%s", kBaudRatePrompt);
  con_gets(key_buffer, sizeof key_buffer);
  INT16 temp_int = 0;  // a line without a number asks for index 0
  ft_sscanf(key_buffer, "%hd", &temp_int);
  // Just the low byte counts: a typed 257 becomes index 1.
  UINT8 temp_byte = static_cast<UINT8>(temp_int & 0xFF);
  // The bound keeps the lookup inside baud_lookup; for a larger index desired_baud_rate keeps its
  // value.
  if (temp_byte < BAUD_COUNT) desired_baud_rate = baud_lookup[temp_byte];
  con_printf("Sending baud rate setup command to handset\n");
  send_packet(0x1C, &temp_byte, 1);
}

// Each row that opens a sub-menu pairs its menu state with the function that draws it, so the two
// arguments of opens have to name the same menu.
constexpr MenuRow kTopRows[] = {
    kVerifyRow,
    download_calibration_row("Download NVR calibration data and store to file"),
    key('3', "Upload calibration data file and store to NVR").runs(upload_calibration_file).loads(file_kind::kCalibration),
    key('4', "Set baud rate").runs(request_baud_rate).then_asks(kBaudRatePrompt),
    key('5', "Hardware Reset").says("Resetting hardware\n").sends(0x35),
    key('6', "RF menu").opens(RF_MENU, display_rf_menu),
    key('7', "MMI board menu").opens(MMI_MENU, display_mmi_menu),
    key('8', "Non-volatile storage menu").opens(NVR_MENU, display_nvr_menu),
    key('9', "Audio menu").opens(AUDIO_MENU, display_audio_menu),
    key('A', "Miscellaneous menu").opens(MISC_MENU, display_misc_menu),
};

}  // namespace

constexpr Menu kTopMenu(TOP_MENU, "Main menu", kTopRows);

void display_top_menu() { draw_menu(kTopMenu); }

MENU_STATE_T handle_top_keypress(signed char keypress) { return handle_menu_key(kTopMenu, keypress); }
