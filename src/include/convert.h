// Typed-value conversion with the 16-bit semantics of the handset tools.
//
// ft_sscanf reads numbers from a typed line or a file line under a scanf-like
// format, but with fully defined behaviour: a 16-bit conversion keeps the low
// 16 bits of whatever was typed (70000 becomes 4464, -1 under "%hx" becomes
// 0xFFFF) instead of overflowing. Supported conversions:
//   "%hd"  signed decimal into INT16*   (optional sign)
//   "%hx"  hexadecimal into UINT16*     (optional sign, optional 0x / 0X)
//   "%hX"  same as "%hx"
//   "%ld"  signed decimal into long*    (saturates at the range of long)
// White space in the format matches any amount of white space, including
// none; any other character must match itself. The result is the number of
// values stored; conversion stops at the first field that does not convert,
// and every field from there on is left untouched.
#pragma once

#include "ft.h"

int ft_sscanf(const char* text, const char* format, ...)
    __attribute__((format(scanf, 2, 3)));

// Values as the 16-bit conversions of the display formats show them:
// "%d" takes the signed 16-bit value, "%x"/"%X"/"%04X" the 16-bit pattern.
inline int d16(int value) { return static_cast<INT16>(static_cast<UINT16>(value)); }
inline unsigned x16(int value) { return static_cast<UINT16>(value); }
