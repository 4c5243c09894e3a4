#include "menu_keys.h"

#include <cerrno>
#include <ctime>
#include <string>

#include "console.h"
#include "convert.h"
#include "files.h"
#include "menus.h"
#include "parse.h"

namespace {

// Two packets of one key are this far apart, so the handset has finished
// with the first (a flash sector init, a calibration half) before the second.
constexpr long kPauseNanoseconds = 30L * 1000 * 1000;

const char kRule[] = "------------------------------------------------------------------------------\n";

// A key and its point are padded to this width before the label.
constexpr int kMainKeyWidth = 3;  // "6. RF menu"
constexpr int kSubKeyWidth = 4;   // "B.  Measure frequency error", "00. Quit"

// Fills input.fields from input.line. Fields that do not convert stay 0.
void convert_line(Conversion conversion, TypedInput& input) {
  UINT16* f = input.fields;
  switch (conversion) {
    case Conversion::DEC: {
      INT16 value = 0;
      ft_sscanf(input.line, "%hd", &value);
      f[0] = static_cast<UINT16>(value);
      break;
    }
    case Conversion::HEX:
      // A shorter list of "%x" reads the same first fields as this one.
      ft_sscanf(input.line, "%hx %hx %hx %hx %hx %hx", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
      break;
    case Conversion::HEX_DEC: {
      INT16 count = 0;
      ft_sscanf(input.line, "%hx %hd", &f[0], &count);
      f[1] = static_cast<UINT16>(count);
      break;
    }
    case Conversion::TEXT:
      break;
  }
}

// Builds and sends one packet; a failed builder sends nothing.
bool send_built(COMMAND_T command, PayloadBuilder build, const TypedInput& input, UplinkPayload& payload) {
  payload.length = 0;
  if (build != nullptr && !build(input, payload)) return false;
  send_packet(command, payload.length > 0 ? payload.bytes : nullptr, payload.length);
  return true;
}

}  // namespace

MENU_STATE_T MenuRow::press(MENU_STATE_T own) const {
  switch (step_) {
    case Step::PROCEDURE:
      procedure_();
      return own;
    case Step::MENU:
      procedure_();
      return opens_;
    default:
      send_packets();
      return own;
  }
}

void MenuRow::send_packets() const {
  TypedInput input = {};
  UplinkPayload payload;
  if (lead_ != nullptr) con_printf("%s", lead_);
  if (prompt_ != nullptr) {
    con_printf("%s", prompt_);
    con_gets(input.line, sizeof input.line);
    convert_line(conversion_, input);
  }
  if (announcement_ != nullptr) con_printf("%s", announcement_);
  if (!send_built(packets_[0].command, packets_[0].build, input, payload)) return;
  if (step_ != Step::SECOND_PACKET) return;
  if (pause_) pause_between_packets();
  send_built(packets_[1].command, packets_[1].build, input, payload);
}

std::vector<MenuRow::Prompt> MenuRow::prompts() const {
  std::vector<Prompt> list;
  if (prompt_ != nullptr) list.push_back({prompt_, true, false});
  // A reader asks the file's name first; the rest once the file is open.
  // What the procedure asks after a file is read, it asks only when that
  // went well.
  const FilePrompts* loaded = file_prompts(loads_);
  if (loaded != nullptr) {
    for (std::size_t i = 0; i < 3 && loaded->load[i] != nullptr; ++i) list.push_back({loaded->load[i], i == 0, false});
  }
  for (const char* p : then_asks_) {
    if (p != nullptr) list.push_back({p, loaded == nullptr, false});
  }
  const FilePrompts* saved = file_prompts(saves_);
  if (saved != nullptr) list.push_back({saved->save, false, true});
  return list;
}

void draw_menu(const Menu& menu) {
  bool main_menu = menu.is_main();
  clrscr();
  con_printf("%s", kRule);
  con_printf("QUENDRAL GSM FACTORY TEST INTERFACE : %s : %ld baud\n", menu.title(), static_cast<long>(baud_rate));
  if (main_menu) con_printf("%s", VERSION_LINE);
  con_printf("%s", kRule);
  int width = main_menu ? kMainKeyWidth : kSubKeyWidth;
  for (const MenuRow& row : menu) {
    char keys[] = {row.key(), '\0'};
    draw_key_line(keys, width, row.label());
  }
  for (const ZeroKey& zero : menu.zero_keys()) draw_key_line(zero.keys, width, zero.label);
}

void draw_key_line(const char* keys, int width, const char* label) {
  std::string point = std::string(keys) + ".";
  con_printf("%-*s%s\n", width, point.c_str(), label);
}

// '0' quits from the main menu, before any uplink header; in a sub-menu it
// goes back to the main menu.
MENU_STATE_T handle_menu_key(const Menu& menu, signed char keypress) {
  bool main_menu = menu.is_main();
  if (main_menu && keypress == '0') {
    con_printf("\nExit from Quendral factory test software interface\n");
    return QUIT;
  }
  con_printf("%s", UPLINK_HEADER);
  if (keypress == '0') {
    display_top_menu();
    return TOP_MENU;
  }
  for (const MenuRow& row : menu) {
    if (row.key() == keypress) return row.press(menu.state());
  }
  draw_menu(menu);
  return menu.state();
}

INT16 read_number(const char* prompt) {
  char key_buffer[KEY_BUFFER_SIZE];
  con_printf("%s", prompt);
  con_gets(key_buffer, sizeof key_buffer);
  INT16 value = 0;
  ft_sscanf(key_buffer, "%hd", &value);
  return value;
}

void pause_between_packets() {
  if (packet_pause_hook != nullptr) {
    packet_pause_hook();
    return;
  }
  timespec wait = {0, kPauseNanoseconds};
  timespec left = {0, 0};
  while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}

bool low_byte(const TypedInput& input, UplinkPayload& payload) {
  payload.bytes[0] = static_cast<UINT8>(input.fields[0] & 0xFF);
  payload.length = 1;
  return true;
}

bool CalibrationUpload::read() {
  return parse_calibration_data_file(first, second, &first_length, &second_length) != 0;
}

void send_calibration_upload(bool pause) {
  CalibrationUpload upload;
  con_printf("Sending NVR calibration data to handset\n");
  if (!upload.read()) return;
  con_printf("length %d\n", d16(upload.first_length));
  // A first half that did not go out whole is not followed by the second.
  if (!send_packet(0x1D, upload.first, upload.first_length)) return;
  if (pause) pause_between_packets();
  con_printf("length1 %d\n", d16(upload.second_length));
  send_packet(0x1D, upload.second, upload.second_length);
}
