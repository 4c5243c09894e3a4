/*
 * Turns IMEI bytes and text fields into displayable strings, and typed IMEIs into plain digits.
 * Bytes beyond the given size count as zero. imei_display produces the dashed form,
 * imei_shown_digits strips its dashes, and imei_15 and imei_svn cut their parts out of the 17
 * digits that remain.
 */
#include "identity.h"

#include <algorithm>
#include <cstdio>

namespace {

UINT8 at(const UINT8* data, std::size_t size, std::size_t i) { return i < size ? data[i] : 0; }

bool is_printable(UINT8 c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

std::string imei_display(const UINT8* data, std::size_t size) {
  char text[32];
  // Only the high nibble of the ninth byte is shown. Nibbles above 9 appear as A-F, which imei_15
  // and imei_svn later refuse.
  std::snprintf(text, sizeof text, "%02X%02X%02X-%02X-%02X%02X%02X-%02X-%X", at(data, size, 0), at(data, size, 1),
                at(data, size, 2), at(data, size, 3), at(data, size, 4), at(data, size, 5), at(data, size, 6),
                at(data, size, 7), at(data, size, 8) >> 4);
  return text;
}

std::string imei_shown_digits(const std::string& shown) {
  std::string digits;
  for (char c : shown) {
    if (c != '-') digits += c;
  }
  return digits;
}

namespace {

bool all_digits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// The display's groups: TAC 6, FAC 2, SNR 6, SVN 2, CD 1.
constexpr std::size_t kShownGroups[] = {6, 2, 6, 2, 1};
constexpr std::size_t kShownDigits = 17;
constexpr std::size_t kIdentifyingDigits = 14;  // TAC FAC SNR

}  // namespace

std::string imei_digits_of(const std::string& text) {
  // Undashed input of 14 to 17 digits is returned as typed; anything else must match the dashed
  // groups exactly.
  if (text.size() >= kIdentifyingDigits && text.size() <= kShownDigits && all_digits(text)) return text;
  std::string digits;
  std::size_t at = 0;
  for (std::size_t group : kShownGroups) {
    if (at != 0) {
      if (at >= text.size() || text[at] != '-') return "";
      ++at;
    }
    std::string part = text.substr(std::min(at, text.size()), group);
    // Near the end of the text substr returns fewer characters than asked, so the size test
    // refuses a cut-off group.
    if (part.size() != group || !all_digits(part)) return "";
    digits += part;
    at += group;
  }
  return at == text.size() ? digits : "";
}

std::string imei_15(const std::string& shown_digits) {
  if (shown_digits.size() != kShownDigits || !all_digits(shown_digits)) return "";
  // Drops the two SVN digits at positions 14 and 15: "12345678901234" "56" "7" becomes
  // "123456789012347".
  return shown_digits.substr(0, kIdentifyingDigits) + shown_digits[kShownDigits - 1];
}

std::string imei_svn(const std::string& shown_digits) {
  if (shown_digits.size() != kShownDigits || !all_digits(shown_digits)) return "";
  return shown_digits.substr(kIdentifyingDigits, 2);
}

std::string shown_text(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Each byte is replaced by one character, so the length stays the same.
    if (!is_printable(static_cast<UINT8>(c))) c = '~';
  }
  return shown;
}

// The text ends at the first zero byte or at field_size, so a completely filled field needs no
// terminator.
std::string field_text(const UINT8* data, std::size_t size, std::size_t field_size) {
  std::size_t length = 0;
  while (length < field_size && at(data, size, length) != 0) ++length;  // never past `size`: zeros there
  return shown_text(std::string_view(reinterpret_cast<const char*>(data), length));
}

std::string serial_text(const UINT8* data, std::size_t size) { return field_text(data, size, SERIAL_NUMBER_SIZE); }
