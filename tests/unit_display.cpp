// The decoded response displays: exact screen text for each case, the
// success-only gate, and the confirmed baud-rate change.
#include <cstring>
#include <string>
#include <vector>

#include "downlink.h"
#include "fixture.h"
#include "rate_events.h"

namespace {

// Calls the display directly, with no packet or receiver in between, and returns the text it
// printed. Tests set the globals that affect it, global_int and desired_baud_rate, before they
// call show.
class Display : public FtTest {
 protected:
  // Runs one case with `payload` at the start of a data area whose other
  // bytes are stale (0xEE), as an earlier packet could have left them.
  std::string show(UINT8 command, const std::vector<UINT8>& payload, UINT8 error = 0) {
    // One byte more than the data area, because a text display writes a terminating zero behind
    // its payload, and a full payload puts that zero at index DATA_AREA_SIZE.
    std::vector<UINT8> area(DATA_AREA_SIZE + 1, 0xEE);
    std::copy(payload.begin(), payload.end(), area.begin());
    console.take_screen();
    // Only the length tells the display where the payload stops; a 0xEE in the output means it
    // read past that point.
    display_command_data(command, area.data(), static_cast<UINT16>(payload.size()), error);
    return console.take_screen();
  }
};

struct DisplayRow {
  const char* name;
  // The response code. The last rows of the table use codes with no display of their own, which
  // must print nothing at all, not even a complaint.
  UINT8 command;
  // Hex text in order of arrival. Words come low byte first: 34 12 is 0x1234, and F6 FF is 0xFFF6,
  // shown as -10. For 0x4F and 0x59 a signed byte is widened to a word before it is printed, so FD
  // shows as -3 and 0xFFFD.
  const char* payload;
  UINT8 error;
  INT16 clock_selector;  // global_int: CLOCK_READ (also the rows of other codes) or ALARM_READ
  // For the file writers this is the refusal with the length they judged. 0x53 takes two off the
  // payload length, so 29 bytes give 27 and one byte gives -1. 0x55 reads its length from bytes 2
  // and 3 (FD 0F is 4093), 0x57 from bytes 4 and 5 (E9 03 is 1001), and both also refuse a length
  // larger than the data that arrived.
  const char* expected;
};

// Eight zero lines. They follow one line with values to make up the nine lines that 0x10 prints
// even for a short payload.
const char* const kNineZeroGainLines =
    "  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n"
    "  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n"
    "  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n";

// 97 bytes, words low byte first: channel (01 F8 is 0xF801, or -2047), transmit power, 18 GSM900
// words, four signed imbalance bytes (12 FD 80 27 give 18 -3 -128 39), the DAC word, six
// polynomial words, the gain word, the EEPROM flag, RF mode (A5 is 165) and 18 DCS1800 words. The
// screen order differs: RF mode is printed first and the flag last.
const char* const kRfStatusPayload =
    "01 F8 0F 16 1D 24 2B 32 39 40 47 4E 55 5C 63 6A 71 78 7F 86 8D 94 9B A2 A9 B0 B7 BE C5 CC D3 DA E1 E8 EF "
    "F6 FD 04 0B 12 FD 80 27 2E 35 3C 43 4A 51 58 5F 66 6D 74 7B 82 89 90 97 01 A5 AC B3 BA C1 C8 CF D6 DD E4 "
    "EB F2 F9 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69 70 77 7E 85 8C 93 9A A1";

// Levels are signed words in steps of 1/256: 80 BA is 0xBA80, or -17792, and -17792 / 256 is
// -69.50. What a payload lacks is shown as zero, not as the stale bytes behind it: the part record
// of 0x0F gives 0x0001 - 0x0000, and 0x10 still prints its nine lines. An empty payload prints
// nothing for lists such as 0x0F and 0x44, while 0x3B still ends its line.
const DisplayRow kRows[] = {
    // Radio measurement and status.
    {"0x00 empty payload", 0x00, "", 0, 0, "Handset could not process incoming data packet\n"},
    {"0x00 first byte only, lower case", 0x00, "7F 22", 0x01, 0,
     "Handset could not process incoming data byte (0x7f)\n"},
    {"0x0D 0x0100", 0x0D, "00 01", 0, 0, "RSSI - 0x0100 (1.00)\n"},
    {"0x0D most negative", 0x0D, "00 80", 0, 0, "RSSI - 0x8000 (-128.00)\n"},
    {"0x0D -69.50, shown despite an error", 0x0D, "80 BA", 0x03, 0, "RSSI - 0xba80 (-69.50)\n"},
    {"0x0E negative", 0x0E, "F6 FF", 0, 0, "Frequency error - 0xfff6 (-10ppb)\n"},
    {"0x0F two records", 0x0F, "34 12 F6 FF 01 00 10 00", 0, 0, "  0x1234 - 0xFFF6 (-10)\n  0x0001 - 0x0010 (16)\n"},
    {"0x0F empty", 0x0F, "", 0, 0, ""},
    {"0x0F part record shows zeros", 0x0F, "34 12 F6 FF 01 00", 0, 0,
     "  0x1234 - 0xFFF6 (-10)\n  0x0001 - 0x0000 (0)\n"},
    {"0x10 nine lines from a short payload", 0x10, "00 01 00 01", 0, 0,
     "  0x0100 - 0x0100 (1.00)\n  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n"
     "  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n  0x0000 - 0x0000 (0.00)\n"
     "  0x0000 - 0x0000 (0.00)\n"},
    {"0x11 full record, RF mode first", 0x11, kRfStatusPayload, 0, 0,
     "RF mode: 165\n"
     "Channel: -2047\n"
     "Transmit power: 15\n"
     "GSM900 Tx parameters:  0x1d16 0x2b24 0x3932 0x4740 0x554e 0x635c 0x716a 0x7f78 0x8d86 0x9b94 0xa9a2 0xb7b0 "
     "0xc5be 0xd3cc 0xe1da 0xefe8 0xfdf6 0x0b04\n"
     "DCS1800 Tx parameters: 0xb3ac 0xc1ba 0xcfc8 0xddd6 0xebe4 0xf9f2 0x0700 0x150e 0x231c 0x312a 0x3f38 0x4d46 "
     "0x5b54 0x6962 0x7770 0x857e 0x938c 0xa19a\n"
     "Tx Q I Imbalance: 18 -3 -128 39\n"
     "VCXO DAC: 0x352e\n"
     "VCXO polynomial: 0x433c 0x514a 0x5f58 0x6d66 0x7b74 0x8982\n"
     "Rx gain code: 0x9790\n"
     "EEPROM calibration data OK\n"},
    {"0x11 empty payload shows zeros", 0x11, "", 0, 0,
     "RF mode: 0\nChannel: 0\nTransmit power: 0\n"
     "GSM900 Tx parameters:  0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 "
     "0x0000 0x0000 0x0000 0x0000 0x0000 0x0000\n"
     "DCS1800 Tx parameters: 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 "
     "0x0000 0x0000 0x0000 0x0000 0x0000 0x0000\n"
     "Tx Q I Imbalance: 0 0 0 0\nVCXO DAC: 0x0000\n"
     "VCXO polynomial: 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000\n"
     "Rx gain code: 0x0000\nEEPROM calibration data corrupt\n"},
    {"0x14 key report", 0x14, "85", 0, 0, "Keycode: FIVE_KEY_OUT (0x85)\n"},
    {"0x14 unknown key", 0x14, "17", 0, 0, "Keycode: Unknown (0x17)\n"},
    {"0x14 empty", 0x14, "", 0, 0, ""},
    {"0x3B empty is one empty line", 0x3B, "", 0, 0, "\n"},
    {"0x3B words on one line", 0x3B, "34 12 78 56", 0, 0, "  0x1234  0x5678\n"},
    {"0x3D odd length", 0x3D, "34 12 78", 0, 0, "  0x1234  0x0078\n"},
    {"0x43 negative", 0x43, "FE FF", 0, 0, "  -2 (0xFFFE)\n"},
    {"0x44 two values", 0x44, "05 00 00 80", 0, 0, "  5 (0x0005)\n  -32768 (0x8000)\n"},
    {"0x44 empty", 0x44, "", 0, 0, ""},
    {"0x59 positive", 0x59, "05", 0, 0, "Bandgap tuning:  +5   (0x0005)\n"},
    {"0x59 -3", 0x59, "FD", 0, 0, "Bandgap tuning:  -3   (0xFFFD)\n"},
    {"0x59 -128", 0x59, "80", 0, 0, "Bandgap tuning:  -128   (0xFF80)\n"},

    // Data for the file writers, refused for its length before any prompt.
    {"0x03 short: name, then the writer refuses", 0x03, "41 42 43 00 00", 0, 0,
     "Data ready from radio <ABC>\n-- ERROR : Invalid downlink data length --\n\n-- length 5 --\n\n"},
    {"0x03 without a zero byte shows the payload only", 0x03, "52 41 44 49 4F 31 32 33 34", 0, 0,
     "Data ready from radio <RADIO1234>\n-- ERROR : Invalid downlink data length --\n\n-- length 9 --\n\n"},
    {"0x03 control bytes of the radio name as tildes", 0x03, "52 1B 5D 32 07 7F 00 00", 0, 0,
     "Data ready from radio <R~]2~~>\n-- ERROR : Invalid downlink data length --\n\n-- length 8 --\n\n"},
    {"0x03 empty radio name", 0x03, "00", 0, 0,
     "Data ready from radio <>\n-- ERROR : Invalid downlink data length --\n\n-- length 1 --\n\n"},
    {"0x47 short", 0x47, "01 02 03", 0, 0, "-- ERROR : Invalid downlink data length --\n\n-- length 3 --\n\n"},
    {"0x2D seven bytes", 0x2D, "01 02 03 04 05 06 9C", 0, 0,
     "Battery calibration data:\n[0]  0x01\n[1]  0x02\n[2]  0x03\n[3]  0x04\n[4]  0x05\n[5]  0x06\n[6]  0x9C\n"
     "[7]  0x00\nSave batt cal data to file\n-- ERROR : Invalid downlink data length --\n\n-- length 7 --\n\n"},
    {"0x53 29 bytes", 0x53, "01 00 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C", 0,
     0, "-- ERROR : Invalid downlink data length --\n\n-- length 27 -- must be 28\n\n"},
    {"0x53 one byte", 0x53, "00", 0, 0, "-- ERROR : Invalid downlink data length --\n\n-- length -1 -- must be 28\n\n"},
    {"0x55 length 0", 0x55, "01 00 00 00", 0, 0,
     "-- ERROR : Invalid downlink data length --\n\n-- length 0 -- must be 1 ~ 4092\n\n"},
    {"0x55 length 4093", 0x55, "01 00 FD 0F", 0, 0,
     "-- ERROR : Invalid downlink data length --\n\n-- length 4093 -- must be 1 ~ 4092\n\n"},
    {"0x55 claims more than arrived", 0x55, "01 00 05 00 01 02 03 04", 0, 0,
     "-- ERROR : Invalid downlink data length --\n\n-- length 5 -- must be 1 ~ 4092\n\n"},
    {"0x57 length 1001", 0x57, "00 00 00 00 E9 03", 0, 0,
     "-- ERROR : Invalid downlink data length --\n\n-- length 1001 -- must be 1 ~ 1000\n\n"},
    {"0x57 claims more than arrived", 0x57, "00 00 00 00 02 00 AA", 0, 0,
     "-- ERROR : Invalid downlink data length --\n\n-- length 2 -- must be 1 ~ 1000\n\n"},

    // Identity, clock and board status.
    {"0x1B IMEI", 0x1B, "35 12 34 56 78 90 12 34 50", 0, 0,
     "Raw:  351234567890123450\nIMEI: 351234-56-789012-34-5\n\nDecomposed:\nTAC: 351234\nFAC: 56\nSNR: 789012\n"
     "SVN: 34\nCD:  5\n"},
    {"0x1B nibbles above 9 as letters", 0x1B, "AB 00 00 00 00 00 00 00 F0", 0, 0,
     "Raw:  AB00000000000000F0\nIMEI: AB0000-00-000000-00-F\n\nDecomposed:\nTAC: AB0000\nFAC: 00\nSNR: 000000\n"
     "SVN: 00\nCD:  F\n"},
    {"0x21 audio status", 0x21, "01 02 03", 0, 0, "Alerter mode: 1\nAudio mode: 2\nLoopback configuration: 3\n"},
    {"0x23 checksum", 0x23, "78 56 34 12", 0, 0, "0x12345678\n"},
    {"0x23 all ones", 0x23, "FF FF FF FF", 0, 0, "0xFFFFFFFF\n"},
    {"0x24 short text, all fifteen bytes in hex", 0x24, "41 42 43 00 00 00 00 00 00 00 00 00 00 00 00", 0, 0,
     "Serial number: ABC\nHex:           414243000000000000000000000000\n"},
    {"0x24 unprintable byte as tilde", 0x24, "41 07 42 7F 00 43", 0, 0,
     "Serial number: A~B~\nHex:           4107427F0043000000000000000000\n"},
    {"0x25 thirty characters, no terminator", 0x25,
     "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 41 42 43 44", 0, 0,
     "Message: ABCDEFGHIJKLMNOPQRSTUVWXYZABCD\n"
     "Hex:     4142434445464748494A4B4C4D4E4F505152535455565758595A41424344\n"},
    {"0x29 clock", 0x29, "CF 07 02 19 11 01 00", 0, CLOCK_READ,
     "Year:  1999\nMonth: 02\nDay:   25\nHours: 17\nMins:  01\nSecs:  00\n(Feb-25-1999 17:01:00)\n"},
    {"0x29 alarm", 0x29, "CF 07 02 19 11 01", 0, ALARM_READ,
     "Year:  1999\nMonth: 02\nDay:   25\nHours: 17\nMins:  01\n(Feb-25-1999 17:01)\n"},
    {"0x29 alarm ignores a seconds byte", 0x29, "CF 07 02 19 11 01 2A", 0, ALARM_READ,
     "Year:  1999\nMonth: 02\nDay:   25\nHours: 17\nMins:  01\n(Feb-25-1999 17:01)\n"},
    {"0x29 month 0 has an empty name", 0x29, "D0 07 00 01 02 03 04", 0, CLOCK_READ,
     "Year:  2000\nMonth: 00\nDay:   01\nHours: 02\nMins:  03\nSecs:  04\n(-01-2000 02:03:04)\n"},
    {"0x29 month 13 numeric", 0x29, "D0 07 0D 01 02 03 04", 0, CLOCK_READ,
     "Year:  2000\nMonth: 13\nDay:   01\nHours: 02\nMins:  03\nSecs:  04\n(13-01-2000 02:03:04)\n"},
    {"0x29 alarm month 13 numeric", 0x29, "D0 07 0D 01 02 03", 0, ALARM_READ,
     "Year:  2000\nMonth: 13\nDay:   01\nHours: 02\nMins:  03\n(13-01-2000 02:03)\n"},
    {"0x2A inactive", 0x2A, "00", 0, 0, "Alarm Inactive\n"},
    {"0x2A active", 0x2A, "01", 0, 0, "** Alarm Active **\n"},
    {"0x2A other value", 0x2A, "02", 0, 0, "Alarm status unknown (0x02)\n"},
    {"0x2B ADC, signed temperature", 0x2B, "C8 FD 10", 0, 0,
     "Batt voltage ADC: 200 (0xC8)\nTemperature ADC:  -3 (0xFD)\nBatt type ADC:    16 (0x10)\n"},
    {"0x2B positive temperature", 0x2B, "00 19 00", 0, 0,
     "Batt voltage ADC: 0 (0x00)\nTemperature ADC:  +25 (0x19)\nBatt type ADC:    0 (0x00)\n"},
    {"0x2C", 0x2C, "C8", 0, 0, "Batt voltage ADC:  200   (0x00C8)\n"},
    {"0x2F version", 0x2F, "56 31 2E 30", 0, 0, "Version: V1.0\n"},
    {"0x2F empty", 0x2F, "", 0, 0, "Version: \n"},
    {"0x30 build, shown despite an error", 0x30, "62 34 32", 0x02, 0, "Version: b42\n"},
    {"0x2F escape sequence and bell as tildes", 0x2F, "56 1B 5B 32 4A 07 31", 0, 0, "Version: V~[2J~1\n"},
    {"0x30 carriage return, DEL and a high byte as tildes", 0x30, "62 0D 7F 80 FF 34", 0, 0, "Version: b~~~~4\n"},
    {"0x30 text ends at its first zero byte", 0x30, "62 00 1B 63", 0, 0, "Version: b\n"},
    {"0x32 V1 and V8 in fault", 0x32, "81", 0, 0,
     "Register: 0x81\nV1 : Fault\nV2 : OK\nV3 : OK\nV4 : OK\nV5 : OK\nV6 : OK\nV7 : OK\nV8 : Fault\n"},
    {"0x34 all active", 0x34, "00", 0, 0, "Register: 0x00\nPower key: Active\nAlarm:     Active\nDTR:       Active\n"},
    {"0x34 mixed, high bits only in the register", 0x34, "FA", 0, 0,
     "Register: 0xFA\nPower key: Active\nAlarm:     Inactive\nDTR:       Active\n"},
    {"0x34 all inactive", 0x34, "07", 0, 0,
     "Register: 0x07\nPower key: Inactive\nAlarm:     Inactive\nDTR:       Inactive\n"},
    {"0x4F negative", 0x4F, "FD", 0, 0, "Battery temp ADC:  -3   (0xFFFD)\n"},
    {"0x4F positive", 0x4F, "19", 0, 0, "Battery temp ADC:  +25   (0x0019)\n"},
    {"0x52 digits", 0x52, "32 35 01", 0, 0, "GPIO port 2\nGPIO pin 5\nGPIO state: 0x01\n"},
    {"0x52 bytes below the digit 0", 0x52, "00 00 00", 0, 0, "GPIO port FFD0\nGPIO pin -48\nGPIO state: 0x00\n"},

    // Codes without a case.
    {"0x01", 0x01, "01 02", 0, 0, ""},
    {"0x12", 0x12, "01 02", 0, 0, ""},
    {"0x38", 0x38, "01 02", 0, 0, ""},
    {"0x5A", 0x5A, "01 02", 0, 0, ""},
    {"0x5B", 0x5B, "01 02", 0, 0, ""},
    {"0xFF", 0xFF, "01 02", 0, 0, ""},
};

TEST_F(Display, EveryCaseShowsItsExactText) {
  for (const DisplayRow& row : kRows) {
    SCOPED_TRACE(row.name);
    // Set before each call because 0x29 depends on it: the clock prints seconds, while the alarm
    // leaves them out even when a seventh byte arrives.
    global_int = row.clock_selector;
    // Whole screens are compared, so a stray space or line end fails the row. In 0x34 a clear bit
    // means active: FA has bits 0 and 2 clear, so the power key and DTR are active. 0x52 subtracts
    // 0x30 from its digits, so a zero byte becomes -48, printed as FFD0 for the port.
    EXPECT_EQ(show(row.command, hex_bytes(row.payload), row.error), row.expected);
  }
}

// With the error byte set, each listed code must ignore its data: it prints nothing, asks for no
// file name and leaves the link alone.
TEST_F(Display, SuccessOnlyCasesDoNothingOnAnError) {
  const UINT8 kSuccessOnly[] = {0x03, 0x1B, 0x1C, 0x24, 0x25, 0x2B, 0x2C, 0x2D, 0x47, 0x4F, 0x53, 0x55, 0x57, 0x59};
  std::vector<UINT8> payload(300, 0x01);  // long enough for every writer: a prompt would end the script
  // A rate the link accepts, so 0x1C would move the link to 38400 if it overlooked the error.
  desired_baud_rate = 38400;
  for (UINT8 command : kSuccessOnly) {
    SCOPED_TRACE(command);
    EXPECT_EQ(show(command, payload, 0x05), "");
  }
  EXPECT_EQ(baud_rate, 19200);
  EXPECT_TRUE(port.rates.empty());
  EXPECT_FALSE(console.input_left());
}

TEST_F(Display, TextResponsesAreTerminatedInsideTheDataArea) {
  // The spare byte is filled too, so a zero found there later proves that the display wrote it.
  std::vector<UINT8> area(DATA_AREA_SIZE + 1, 'v');
  // The longest payload the area holds: the zero must land right behind it, without cutting off
  // the last character.
  display_command_data(0x2F, area.data(), DATA_AREA_SIZE, 0);
  EXPECT_EQ(area[DATA_AREA_SIZE], 0);
  EXPECT_EQ(console.screen(), "Version: " + std::string(DATA_AREA_SIZE, 'v') + "\n");
}

struct RateRow {
  const char* name;
  INT32 desired;
  UINT8 error;
  INT32 rate_after;
  // The rates asked of the port, in order; empty where the change is stopped before the port is
  // touched.
  std::vector<long> rates_set;
  std::vector<std::string> announced;  // by the link, once
};

// The wanted rate waits in desired_baud_rate and takes effect when 0x1C comes back without an
// error. Zero means no request, and a rate outside the supported four, such as 12345, is ignored
// without a message.
TEST_F(Display, ConfirmedRateChangeMovesTheLink) {
  const RateRow kRates[] = {
      {"confirmed 57600", 57600, 0, 57600, {57600}, {"rate 57600"}},
      {"confirmed 115200", 115200, 0, 115200, {115200}, {"rate 115200"}},
      {"refused by the handset", 57600, 0x01, 19200, {}, {}},
      {"no rate requested", 0, 0, 19200, {}, {}},
      {"not one of the four rates", 12345, 0, 19200, {}, {}},
  };
  for (const RateRow& row : kRates) {
    SCOPED_TRACE(row.name);
    // Each row starts from 19200 again, since a confirmed row leaves the link at its new rate.
    link_start_rate(19200);
    desired_baud_rate = row.desired;
    port.rates.clear();
    // Made after the link has started and once per row, so it sees this row's change alone.
    RateEvents events;
    EXPECT_EQ(show(0x1C, {}, row.error), "");
    EXPECT_EQ(baud_rate, row.rate_after);
    EXPECT_EQ(port.rates, row.rates_set);
    EXPECT_EQ(events.seen, row.announced);
  }
}

// The port's reason is carried into both the message and the event, and baud_rate changes only
// after the port has accepted the new rate.
TEST_F(Display, ARateChangeThePortRefusesKeepsTheOldRate) {
  link_start_rate(38400);
  desired_baud_rate = 115200;
  port.refuse_rates("the device kept its old speed");
  RateEvents events;
  EXPECT_EQ(show(0x1C, {}, 0),
            "ERROR: Could not set the port to 115200 baud (the device kept its old speed); the link stays at 38400 "
            "baud\n");
  EXPECT_EQ(baud_rate, 38400);
  // The refused rate is recorded too: the port was asked once, and the old rate was not set again
  // afterwards.
  EXPECT_EQ(port.rates, std::vector<long>{115200});
  EXPECT_EQ(events.seen, std::vector<std::string>{"rate-refused 115200 the device kept its old speed"});
}

// A packet shorter than the one before it must not show the earlier one's bytes. The first carries
// 97 data bytes and the second four, so only two of the eighteen words that 0x10 prints come from
// its packet, and the other sixteen must be zero.
TEST_F(Display, DownlinkBlockShowsZerosAfterALongerPacket) {
  std::vector<UINT8> rf_status = hex_bytes(kRfStatusPayload);
  port.feed(downlink_frame(0x11, rf_status));
  port.feed(downlink_frame(0x10, hex_bytes("00 01 80 BA")));
  // Both packets are already queued and each call takes one, so this shows the long packet and
  // leaves the short one for the next call.
  handle_downlink_io();
  console.take_screen();
  handle_downlink_io();
  EXPECT_EQ(console.take_screen(), std::string("\n-- Downlink --       \nCOMMAND: Recover gain stage RSSI profile\n"
                                               "  0x0100 - 0xBA80 (-69.50)\n") +
                                       kNineZeroGainLines + "Command OK\n\n");
}

}  // namespace
