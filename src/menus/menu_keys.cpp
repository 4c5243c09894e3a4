#include "menu_keys.h"

#include <cerrno>
#include <ctime>

#include "console.h"
#include "convert.h"
#include "files.h"
#include "menus.h"
#include "parse.h"

namespace {

// Two packets of one key are this far apart, so the handset has finished
// with the first (a flash sector init, a calibration half) before the second.
constexpr long kPauseNanoseconds = 30L * 1000 * 1000;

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
    case Conversion::NONE:
    case Conversion::TEXT:
      break;
  }
}

// Builds and sends one packet; a failed builder sends nothing.
bool send_built(COMMAND_T command, PayloadBuilder build, const TypedInput& input, Payload& payload) {
  payload.length = 0;
  if (build != nullptr && !build(input, payload)) return false;
  send_packet(command, payload.length > 0 ? payload.bytes : nullptr, payload.length);
  return true;
}

}  // namespace

void run_menu_key(const MenuKey& row) {
  TypedInput input = {};
  Payload payload;
  if (row.lead != nullptr) con_printf("%s", row.lead);
  if (row.prompt != nullptr) {
    con_printf("%s", row.prompt);
    con_gets(input.line, sizeof input.line);
    convert_line(row.conversion, input);
  }
  if (row.announcement != nullptr) con_printf("%s", row.announcement);
  if (!send_built(row.command, row.build, input, payload)) return;
  if (row.then == nullptr) return;
  if (row.then->pause_before) pause_between_packets();
  send_built(row.then->command, row.then->build, input, payload);
}

MENU_STATE_T handle_sub_menu_key(const SubMenu& menu, signed char keypress) {
  con_printf("%s", UPLINK_HEADER);
  if (keypress == '0') {
    display_top_menu();
    return TOP_MENU;
  }
  for (std::size_t i = 0; i < menu.procedure_count; ++i) {
    if (menu.procedures[i].key == keypress) {
      menu.procedures[i].run();
      return menu.state;
    }
  }
  for (std::size_t i = 0; i < menu.key_count; ++i) {
    if (menu.keys[i].key == keypress) {
      run_menu_key(menu.keys[i]);
      return menu.state;
    }
  }
  menu.display();
  return menu.state;
}

void put_word(UINT8* at, UINT16 value) {
  at[0] = static_cast<UINT8>(value & 0xFF);
  at[1] = static_cast<UINT8>(value >> 8);
}

INT16 read_number(const char* prompt) {
  char key_buffer[KEY_BUFFER_SIZE];
  con_printf("%s", prompt);
  con_gets(key_buffer, sizeof key_buffer);
  INT16 value = 0;
  ft_sscanf(key_buffer, "%hd", &value);
  return value;
}

namespace {
packet_pause_fn g_packet_pause = nullptr;
}  // namespace

void set_packet_pause(packet_pause_fn pause) { g_packet_pause = pause; }

void pause_between_packets() {
  if (g_packet_pause != nullptr) {
    g_packet_pause();
    return;
  }
  timespec wait = {0, kPauseNanoseconds};
  timespec left = {0, 0};
  while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}

bool low_byte(const TypedInput& input, Payload& payload) {
  payload.bytes[0] = static_cast<UINT8>(input.fields[0] & 0xFF);
  payload.length = 1;
  return true;
}

void send_calibration_upload(bool pause) {
  UINT8 buffer[260];
  UINT8 buffer1[260];
  UINT16 length = 0;
  UINT16 length1 = 0;
  con_printf("Sending NVR calibration data to handset\n");
  if (!parse_calibration_data_file(buffer, buffer1, &length, &length1)) return;
  con_printf("length %d\n", d16(length));
  send_packet(0x1D, buffer, length);
  if (pause) pause_between_packets();
  con_printf("length1 %d\n", d16(length1));
  send_packet(0x1D, buffer1, length1);
}
