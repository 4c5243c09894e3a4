/*
 * Builds and sends uplink frames, reads downlink frames with a state machine, and takes the port
 * and rate from the arguments. send_packet has build_uplink_frame lay out the frame in a local
 * buffer and writes it to com_ptr in one call; receive_next_packet reads the same com_ptr byte by
 * byte, and take_length decides how much data to expect. Both directions keep a running byte sum,
 * modulo 256, which the closing checksum must bring to 0xFF. While events_active() holds, frames
 * sent or received and reported receiver errors also go out as events.
 */
#include "parse.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "convert.h"
#include "events.h"
#include "port.h"

unsigned build_uplink_frame(COMMAND_T command, const UINT8* data, LENGTH_T length, UINT8* frame) {
  bool long_length = has_long_length(command);
  if (length > (long_length ? MAX_LONG_PAYLOAD : MAX_SHORT_PAYLOAD)) return 0;
  unsigned outgoing_index = 0;
  UINT8 sum = 0;
  auto put = [&](UINT8 b) {
    frame[outgoing_index++] = b;
    sum = static_cast<UINT8>(sum + b);
  };
  put(FRAME_HEADER);
  put(UPLINK_DIRECTION);
  put(command);
  // The field counts the payload and the checksum after it: 3 data bytes give 4. A command with a
  // short length sends only the low byte, so MAX_SHORT_PAYLOAD + 1 has to fit in one byte.
  UINT16 field = static_cast<UINT16>(length + 1);
  put(static_cast<UINT8>(field & 0xFF));
  if (long_length) put(static_cast<UINT8>(field >> 8));
  for (unsigned incoming_index = 0; incoming_index < length; ++incoming_index) put(data[incoming_index]);
  // Stored without put, since the sum must be complete before it is inverted. A sum of 0x35 gives
  // 0xCA, and the two add up to 0xFF.
  frame[outgoing_index++] = static_cast<UINT8>(~sum);
  return outgoing_index;
}

BOOL send_packet(COMMAND_T command, const UINT8* data, LENGTH_T length) {
  UINT8 buffer[UPLINK_FRAME_SIZE];
  unsigned outgoing_index = build_uplink_frame(command, data, length, buffer);
  if (outgoing_index == 0) {
    con_printf("\n\nERROR: Payload of %u bytes is too long for command 0x%02x; nothing sent\n",
               static_cast<unsigned>(length), static_cast<unsigned>(command));
    return 0;
  }
  // A short count is a failure just as -1 is. The reason is fetched first, because both the
  // message and the event use it.
  if (write_buffer(com_ptr, buffer, outgoing_index) != static_cast<int>(outgoing_index)) {
    std::string why = port_last_error(com_ptr);
    if (com_ptr == nullptr || !com_ptr->lost()) {
      con_printf("\n\nERROR: Command 0x%02x not sent whole: %s\n", static_cast<unsigned>(command), why.c_str());
    }
    // Announced even for a lost device; only the console message is held back then.
    if (events_active()) {
      Event event(EventKind::SendFailed);
      event.command = command;
      event.bytes = buffer;
      event.size = outgoing_index;
      event.text = why;
      event_announce(event);
    }
    return 0;
  }
  if (events_active()) {
    Event event(EventKind::FrameSent);
    event.command = command;
    // Points into the local buffer, which ends with this function: whoever needs the bytes longer
    // has to copy them.
    event.bytes = buffer;
    event.size = outgoing_index;
    event_announce(event);
  }
  return 1;
}

namespace {

// Prints one receiver message and announces it as a receiver error, at
// `time_ns`: when the byte it is about came off the device (0: now, as for a
// time-out).
__attribute__((format(printf, 2, 3))) void receiver_error(std::int64_t time_ns, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0) return;
  // vsnprintf returns the length the whole text would have had. For a message of 300 characters,
  // text holds 255 and the terminator, so the length is cut to 255.
  std::size_t length = static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1;
  con_write(text, length);
  if (events_active()) {
    Event event(EventKind::ReceiverError);
    // The event carries the message without the line ends around it; those inside, as in the
    // time-out message, stay.
    std::string_view message(text, length);
    while (!message.empty() && message.front() == '\n') message.remove_prefix(1);
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    event.text = message;
    event.time_ns = time_ns;
    event_announce(event);
  }
}

// Announces a whole received frame, rebuilt from its fields: the header
// bytes as read, the data as stored, the error code and the checksum; at
// `time_ns`, when its last byte came off the device.
void announce_frame(const UINT8* head, unsigned head_size, const UINT8* data, UINT16 length, UINT8 error,
                    UINT8 checksum, std::int64_t time_ns) {
  std::vector<UINT8> frame(head, head + head_size);
  frame.insert(frame.end(), data, data + length);
  frame.push_back(error);
  frame.push_back(checksum);
  Event event(EventKind::FrameReceived);
  event.command = head[2];
  event.error = error;
  event.bytes = frame.data();
  event.size = frame.size();
  event.time_ns = time_ns;
  event_announce(event);
}

// Applies a received length field; returns the next state.
parse_t take_length(UINT16 value, UINT16* length, UINT16* data_length, UINT16* data_index) {
  // A downlink length counts the data, the error code and the checksum, so 2 is the least a frame
  // can have, and 5 means 3 data bytes.
  if (value < 2) {
    receiver_error(port_read_time_ns(com_ptr), "\n\nERROR: Data segment length too small\n");
    return PARSING_ABORT;
  }
  // Without data the data state must be skipped: it would store the error code as data and wrap
  // its counter of remaining bytes from 0 to 65535. *length keeps the 0 the caller set.
  if (value == 2) return WAITING_FOR_ERROR;
  *data_length = static_cast<UINT16>(value - 2);
  *length = *data_length;
  *data_index = 0;
  return WAITING_FOR_DATA;
}

}  // namespace

// Runs one pass of the state machine for each byte until the frame is complete or abandoned. The
// outputs are filled as the bytes arrive, so after a return of 0 they may hold parts of a refused
// frame and must not be used.
BOOL receive_next_packet(UINT8* command, UINT16* length, UINT8* data, UINT8* error, UINT16 capacity) {
  parse_t parse_state = WAITING_FOR_HEADER;
  UINT8 checksum = 0;
  UINT8 bytes_follow_ls_byte = 0;
  UINT16 data_length = 0;
  UINT16 data_index = 0;
  UINT16 dropped = 0;
  UINT8 head[5];  // header, direction, command and the length field, as read
  unsigned head_size = 0;
  UINT8 last_byte = 0;
  *length = 0;

  while (parse_state != PARSING_COMPLETE && parse_state != PARSING_ABORT) {
    int greenleaf_return = ReadCharTimed(com_ptr, BYTE_TIMEOUT_MS);
    if (greenleaf_return < 0) {
      // A device that has gone away is no time-out: its loss is reported
      // once, by the main loop, and the cut frame is simply abandoned.
      if (greenleaf_return != PORT_GONE) {
        receiver_error(0, "\n\nERROR: Timeout waiting for data from serial port\n(Parse state: %d - Length: %d - Remaining: %d)\n",
                       static_cast<int>(parse_state), d16(*length), d16(data_length));
      }
      parse_state = PARSING_ABORT;
      break;
    }
    UINT8 in_byte = static_cast<UINT8>(greenleaf_return);
    last_byte = in_byte;
    // Relies on the order of parse_t: the states up to this one cover the header fields. It stands
    // before the switch, so it sees the state the byte was awaited in. A short length leaves 4
    // bytes in head, a long one 5.
    if (parse_state <= WAITING_FOR_LENGTH_MS_BYTE && head_size < sizeof head) head[head_size++] = in_byte;
    switch (parse_state) {
      case WAITING_FOR_HEADER:
        if (in_byte == FRAME_HEADER) {
          checksum = in_byte;
          parse_state = WAITING_FOR_DIRECTION;
        } else {
          receiver_error(port_read_time_ns(com_ptr), "\n\nERROR: Received invalid header byte (0x%02x)\n", in_byte);
          parse_state = PARSING_ABORT;
        }
        break;
      case WAITING_FOR_DIRECTION:
        if (in_byte == DOWNLINK_DIRECTION) {
          checksum = static_cast<UINT8>(checksum + in_byte);
          parse_state = WAITING_FOR_COMMAND;
        } else {
          receiver_error(port_read_time_ns(com_ptr), "\n\nERROR: Received invalid data direction byte (0x%02x)\n", in_byte);
          parse_state = PARSING_ABORT;
        }
        break;
      case WAITING_FOR_COMMAND:
        *command = in_byte;
        checksum = static_cast<UINT8>(checksum + in_byte);
        parse_state = has_long_length(in_byte) ? WAITING_FOR_LENGTH_LS_BYTE : WAITING_FOR_LENGTH;
        break;
      case WAITING_FOR_LENGTH:
        parse_state = take_length(in_byte, length, &data_length, &data_index);
        if (parse_state != PARSING_ABORT) checksum = static_cast<UINT8>(checksum + in_byte);
        break;
      case WAITING_FOR_LENGTH_LS_BYTE:
        bytes_follow_ls_byte = in_byte;
        checksum = static_cast<UINT8>(checksum + in_byte);
        parse_state = WAITING_FOR_LENGTH_MS_BYTE;
        break;
      case WAITING_FOR_LENGTH_MS_BYTE:
        // Low byte first: 0x02 then 0x01 is 1 * 256 + 2 = 258, which means 256 data bytes.
        parse_state = take_length(static_cast<UINT16>(in_byte * 256 + bytes_follow_ls_byte), length,
                                  &data_length, &data_index);
        if (parse_state != PARSING_ABORT) checksum = static_cast<UINT8>(checksum + in_byte);
        break;
      case WAITING_FOR_DATA:
        if (data_index < capacity) {
          data[data_index++] = in_byte;
        } else {
          ++dropped;  // past the caller's area: counted, never stored
        }
        // Bytes that were dropped count here and in the checksum too, so the frame is read to its
        // end and the next call starts after it.
        --data_length;
        checksum = static_cast<UINT8>(checksum + in_byte);
        if (data_length == 0) parse_state = WAITING_FOR_ERROR;
        break;
      case WAITING_FOR_ERROR:
        *error = in_byte;
        checksum = static_cast<UINT8>(checksum + in_byte);
        parse_state = WAITING_FOR_CHECKSUM;
        break;
      case WAITING_FOR_CHECKSUM:
        if (static_cast<UINT8>(checksum + in_byte) == 0xFF) {
          parse_state = PARSING_COMPLETE;
        } else {
          receiver_error(port_read_time_ns(com_ptr), "\n\nERROR: Invalid data packet checksum (0x%02x)\n", in_byte);
          parse_state = PARSING_ABORT;
        }
        break;
      case PARSING_COMPLETE:
      case PARSING_ABORT:
        break;
    }
  }
  if (dropped > 0) {
    // *length was set from the frame's length field; it is cut to what data really holds.
    if (*length > capacity) *length = capacity;
    // A frame that was abandoned has had its own report or belongs to a lost device, so only a
    // whole one is reported here. With a capacity of 10 and 3 bytes dropped the message says 13.
    if (parse_state == PARSING_COMPLETE) {
      receiver_error(port_read_time_ns(com_ptr), "\n\nERROR: Data segment of %u bytes does not fit the %u-byte data area; packet dropped\n",
                 static_cast<unsigned>(capacity) + dropped, static_cast<unsigned>(capacity));
    }
    return 0;
  }
  if (parse_state != PARSING_COMPLETE) return 0;
  // Nothing was dropped if this is reached, so data holds all *length bytes and the rebuilt frame
  // matches what was read.
  if (events_active()) announce_frame(head, head_size, data, *length, *error, last_byte, port_read_time_ns(com_ptr));
  return 1;
}

void derive_port_setup(int argc, char* argv[], int* port_number, long* baud_rate_out) {
  *port_number = 1;
  *baud_rate_out = 19200;
  // Goes from the last argument to the first, so the leftmost option wins: "/1 /3" gives index 0.
  for (int i = argc - 1; i >= 1; --i) {
    const char* arg = argv[i];
    if (arg == nullptr || (arg[0] != '/' && arg[0] != '-')) continue;
    // For a lone "-" this is the terminating zero, which matches no option.
    char option = arg[1];
    if (option >= '1' && option <= '4') {
      *port_number = option - '1';
    } else if (option == 'b') {
      long rate = 0;
      // A rate that cannot be read or is not supported changes nothing: the default, or a good
      // rate further right, stands.
      if (ft_sscanf(arg + 2, "%ld", &rate) == 1 && is_supported_rate(rate)) *baud_rate_out = rate;
    }
  }
}
