#include "imei.h"

#include <cstring>

#include "console.h"
#include "imei_code.h"

namespace {

void read_imei_line(char* string_buffer, std::size_t capacity) {
  do {
    con_printf("16 BCD digits required\n");
    con_printf("%s", kImeiPrompt);
    con_gets(string_buffer, capacity);
  } while (std::strlen(string_buffer) != IMEI_DIGITS);
}

}  // namespace

void get_user_imei(UINT8* buffer) {
  char string_buffer[KEY_BUFFER_SIZE];
  read_imei_line(string_buffer, sizeof string_buffer);
  UINT8 check_digit = pack_imei(string_buffer, buffer);
  con_printf("Calculated GSM 02.16 check digit: %d\n", check_digit);
}
