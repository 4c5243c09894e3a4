// The IMEI as the handset stores it: sixteen typed digits (TAC 6, FAC 2,
// SNR 6, SVN 2) packed two a byte, high nibble first, then the GSM 02.16
// check digit, computed over the first fourteen, in the high nibble of the
// ninth byte.
#pragma once

#include "protocol.h"

// `digits` holds IMEI_DIGITS decimal digits.
inline void pack_imei(const char* digits, UINT8* out) {
  int sum = 0;
  for (int i = 0; i < IMEI_DIGITS; ++i) {
    int d = digits[i] - '0';
    if (i % 2 == 0) {
      out[i / 2] = static_cast<UINT8>(d << 4);
    } else {
      out[i / 2] = static_cast<UINT8>(out[i / 2] | d);
    }
    if (i < 14) sum += i % 2 == 0 ? d : (2 * d) / 10 + (2 * d) % 10;
  }
  out[IMEI_BYTES - 1] = static_cast<UINT8>((sum % 10 == 0 ? 0 : 10 - sum % 10) << 4);
}
