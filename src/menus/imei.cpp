#include "imei.h"

#include <cstring>

#include "console.h"

namespace {

constexpr int kSummedDigits = 14;  // TAC, FAC and SNR; the SVN is not summed

void read_imei_line(char* string_buffer, std::size_t capacity) {
  do {
    con_printf("16 BCD digits required\n");
    con_printf("Enter IMEI: ");
    con_gets(string_buffer, capacity);
  } while (std::strlen(string_buffer) != IMEI_DIGITS);
}

}  // namespace

void get_user_imei(UINT8* buffer) {
  char string_buffer[KEY_BUFFER_SIZE];
  read_imei_line(string_buffer, sizeof string_buffer);
  // Characters are not checked for being digits: each one's value is its code
  // minus '0' in 8 bits, its nibble the low 4 bits of that value.
  UINT8 sum = 0;
  for (int loop = 0; loop < IMEI_DIGITS; ++loop) {
    UINT8 digit = static_cast<UINT8>(static_cast<unsigned char>(string_buffer[loop]) - 0x30u);
    if (loop % 2 == 0) {
      buffer[loop / 2] = static_cast<UINT8>((digit << 4) & 0xF0);
      if (loop < kSummedDigits) sum = static_cast<UINT8>(sum + digit);
    } else {
      buffer[loop / 2] = static_cast<UINT8>(buffer[loop / 2] | (digit & 0x0F));
      if (loop < kSummedDigits) {
        int doubled = 2 * digit;
        sum = static_cast<UINT8>(sum + doubled / 10);
        sum = static_cast<UINT8>(sum + doubled % 10);
      }
    }
  }
  UINT8 check_digit = static_cast<UINT8>(sum % 10 == 0 ? 0 : 10 - sum % 10);
  buffer[8] = static_cast<UINT8>((check_digit << 4) & 0xF0);
  con_printf("Calculated GSM 02.16 check digit: %d\n", check_digit);
}
