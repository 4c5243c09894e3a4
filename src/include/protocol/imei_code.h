// The IMEI as the handset stores it: sixteen typed digits (TAC 6, FAC 2,
// SNR 6, SVN 2) packed two a byte, high nibble first, then the GSM 02.16
// check digit, computed over the first fourteen, in the high nibble of the
// ninth byte.
#pragma once

#include "protocol.h"

// Packs the IMEI_DIGITS characters at `digits` into `out` (IMEI_BYTES) and
// returns the check digit. Characters are not checked for being digits: each
// one's value is its code minus '0' in 8 bits, its nibble the low 4 bits of
// that value, and the sum is kept in 8 bits, as the handset's own tools do.
inline UINT8 pack_imei(const char* digits, UINT8* out) {
  constexpr int kSummedDigits = 14;  // TAC, FAC and SNR; the SVN is not summed
  UINT8 sum = 0;
  for (int i = 0; i < IMEI_DIGITS; ++i) {
    UINT8 digit = static_cast<UINT8>(static_cast<unsigned char>(digits[i]) - 0x30u);
    if (i % 2 == 0) {
      out[i / 2] = static_cast<UINT8>((digit << 4) & 0xF0);
      if (i < kSummedDigits) sum = static_cast<UINT8>(sum + digit);
    } else {
      out[i / 2] = static_cast<UINT8>(out[i / 2] | (digit & 0x0F));
      if (i < kSummedDigits) {
        int doubled = 2 * digit;
        sum = static_cast<UINT8>(sum + doubled / 10);
        sum = static_cast<UINT8>(sum + doubled % 10);
      }
    }
  }
  UINT8 check_digit = static_cast<UINT8>(sum % 10 == 0 ? 0 : 10 - sum % 10);
  out[IMEI_BYTES - 1] = static_cast<UINT8>((check_digit << 4) & 0xF0);
  return check_digit;
}
