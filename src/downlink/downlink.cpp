/*
 * Turns one received packet into a printed block: header, command name, decoded data, then the
 * handset's verdict. The packet's data lives in a local buffer of handle_downlink_io, which the
 * decoder and the event listeners borrow during the call. Command and error codes come from the
 * line, so each is checked against its table's last index before the lookup.
 */
#include "downlink.h"

#include <cstring>

#include "codes.h"
#include "console.h"
#include "events.h"
#include "parse.h"

void handle_downlink_io() {
  UINT8 command = 0;
  UINT16 length = 0;
  UINT8 error = 0;
  // One byte more than the area, so a text response can always be terminated;
  // zeroed for every packet so a short payload never shows an earlier one.
  UINT8 data[DATA_AREA_SIZE + 1];
  std::memset(data, 0, sizeof data);

  // Without a packet nothing is drawn and the cursor stays where it is.
  if (receive_next_packet(&command, &length, data, &error, DATA_AREA_SIZE) == 0) return;

  int ypos = wherey();
  // Goes to the first column of the row above, so with the cursor on row 10 the header starts on
  // row 9.
  gotoxy(1, ypos - 1);
  con_printf("%s", DOWNLINK_HEADER);
  display_command(command);
  display_command_data(command, data, length, error);
  display_error_code(error);
  con_printf("\n");
  if (events_active()) {
    Event event(EventKind::AnswerShown);
    event.command = command;
    event.error = error;
    // Points into the local buffer, which is enough because listeners run before event_announce
    // returns.
    event.bytes = data;
    event.size = length < DATA_AREA_SIZE ? length : DATA_AREA_SIZE;
    event_announce(event);
  }
}

void display_command(UINT8 command) {
  if (command > LAST_COMMAND) {
    con_printf("Downlink data contains unknown command byte (0x%02x)\n", command);
  } else {
    con_printf("COMMAND: %s\n", command_description[command]);
  }
}

void display_error_code(UINT8 error) {
  if (error == 0) {
    con_printf("Command OK\n");
  } else if (error <= LAST_ERROR) {
    con_printf("ERROR: %s\n", error_message[error]);
  } else {
    con_printf("Downlink data contains unknown error byte (0x%02x)\n", error);
  }
}

void display_keycode(UINT8 keycode) {
  for (const key_lookup_entry& entry : key_lookup) {
    if (entry.code == keycode) {
      con_printf("Keycode: %s (0x%02x)\n", entry.string, keycode);
      return;
    }
  }
  // Reached only when no table entry has this code; the raw value is still shown.
  con_printf("Keycode: Unknown (0x%02x)\n", keycode);
}
