// Displays of the radio measurement and status responses.
#include "console.h"
#include "convert.h"
#include "display_cases.h"

namespace {

// `prefix`, then " 0x%02x%02x" for each of `count` words from `offset`, high
// byte first, then the line end.
void show_word_line(const char* prefix, const ResponseData& payload, std::size_t offset, std::size_t count) {
  con_printf("%s", prefix);
  for (std::size_t i = offset; i < offset + 2 * count; i += 2) {
    con_printf(" 0x%02x%02x", payload.byte(i + 1), payload.byte(i));
  }
  con_printf("\n");
}

}  // namespace

void show_rssi(const ResponseData& payload) {
  // The word is signed with eight fraction bits, hence the division by 256: bytes 0x80 0xC4 form
  // 0xC480, which is -15232 and shows as -59.50.
  con_printf("RSSI - 0x%02x%02x (%1.2f)\n", payload.byte(1), payload.byte(0), payload.signed_word(0) / 256.0);
}

void show_frequency_error(const ResponseData& payload) {
  int f = payload.signed_word(0);
  con_printf("Frequency error - 0x%04x (%dppb)\n", x16(f), d16(f));
}

// Four-byte records, a raw word and then a signed one, up to the received length. A cut-off last
// record is still printed with its absent bytes as zero: with 6 bytes the second line has a real
// first word and the value 0. An empty payload prints nothing.
void show_ccxo_profile(const ResponseData& payload) {
  for (std::size_t i = 0; i < payload.length; i += 4) {
    int b = payload.signed_word(i + 2);
    con_printf("  0x%02X%02X - 0x%04X (%d)\n", payload.byte(i + 1), payload.byte(i), x16(b), d16(b));
  }
}

void show_gain_stage_profile(const ResponseData& payload) {
  // Always nine records, at offsets 0 to 32 (36 bytes), whatever length was received; the second
  // word of each is signed in 1/256 steps.
  for (std::size_t i = 0; i <= 32; i += 4) {
    con_printf("  0x%02X%02X - 0x%02X%02X (%1.2f)\n", payload.byte(i + 1), payload.byte(i), payload.byte(i + 3),
               payload.byte(i + 2), payload.signed_word(i + 2) / 256.0);
  }
}

// The lines follow reading order, not payload order, so the mode comes from byte 60 first. The two
// 18-word tables take bytes 3 to 38 and 61 to 96, and the six polynomial words bytes 45 to 56;
// moving one field means checking its neighbours' offsets.
void show_rf_status(const ResponseData& payload) {
  con_printf("RF mode: %d\n", payload.byte(60));
  con_printf("Channel: %d\n", d16(payload.signed_word(0)));
  con_printf("Transmit power: %d\n", payload.byte(2));
  show_word_line("GSM900 Tx parameters: ", payload, 3, 18);
  show_word_line("DCS1800 Tx parameters:", payload, 61, 18);
  con_printf("Tx Q I Imbalance: %d %d %d %d\n", payload.signed_byte(39), payload.signed_byte(40),
             payload.signed_byte(41), payload.signed_byte(42));
  con_printf("VCXO DAC: 0x%02x%02x\n", payload.byte(44), payload.byte(43));
  show_word_line("VCXO polynomial:", payload, 45, 6);
  con_printf("Rx gain code: 0x%02x%02x\n", payload.byte(58), payload.byte(57));
  con_printf(payload.byte(59) != 0 ? "EEPROM calibration data OK\n" : "EEPROM calibration data corrupt\n");
}

void show_memory_words(const ResponseData& payload) {
  // Words are low byte first, so 0x34 0x12 prints as 0x1234. With an odd length the last word gets
  // a zero high byte.
  for (std::size_t i = 0; i < payload.length; i += 2) {
    con_printf("  0x%02X%02X", payload.byte(i + 1), payload.byte(i));
  }
  con_printf("\n");
}

void show_ip2_values(const ResponseData& payload) {
  for (std::size_t i = 0; i < payload.length; i += 2) {
    int value = payload.signed_word(i);
    con_printf("  %d (0x%04X)\n", d16(value), x16(value));
  }
}

void show_bandgap_tuning(const ResponseData& payload) {
  // One signed byte, widened to int before both conversions: 0xFE is -2.
  int t = payload.signed_byte(0);
  con_printf("Bandgap tuning:  %+d   (0x%04X)\n", d16(t), x16(t));
}
