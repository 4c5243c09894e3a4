/*
 * Rewrites text so that HTML, a script block, CSV or a URL can hold it. The HTML and CSV functions
 * first run it through valid_utf8, which steps along by utf8_length and hands on whole sequences
 * only; script_json and url_component go byte by byte over what they are given. Each function
 * builds a new string and keeps no state between calls.
 */
#include "web_text.h"

#include <string>

namespace {

// The length of the UTF-8 sequence that starts at `at`, 0 when it is not
// one (overlong forms, surrogates and code points past U+10FFFF too).
std::size_t utf8_length(const std::string& t, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  unsigned char c = byte(at);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, and a continuation byte (0x80 to 0xBF) begins
  // nothing, so they give 0 here.
  std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // The size is checked before a continuation byte is read: "\xE2\x82" at the end of the text asks
  // for 3 bytes, has 2 and gives 0.
  if (n == 0 || at + n > t.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  unsigned char d = byte(at + 1);
  // Some lead bytes narrow the range of the second byte: E0 80 80 would be overlong, ED A0 80 is
  // the surrogate U+D800, F4 90 80 80 is U+110000.
  if (c == 0xE0 && d < 0xA0) return 0;
  if (c == 0xED && d >= 0xA0) return 0;
  if (c == 0xF0 && d < 0x90) return 0;
  if (c == 0xF4 && d >= 0x90) return 0;
  return n;
}

std::string escaped(const std::string& text, bool attribute) {
  std::string in = valid_utf8(text);
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Tabs and line ends are text; in an attribute they are kept as
          // references (a parser would fold them). Any other control
          // character is no part of an HTML document: shown as U+FFFD.
          if (c == '\t' || c == '\n' || c == '\r') {
            // c is an unsigned char, which to_string takes as a number: a tab becomes "&#9;".
            out += attribute ? "&#" + std::to_string(c) + ";" : std::string(1, ch);
          } else {
            out += "\xEF\xBF\xBD";
          }
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace

std::string valid_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is given up, so a good character right after a bad lead byte survives: E2 41
      // becomes U+FFFD and "A".
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

std::string html_text(const std::string& text) { return escaped(text, false); }

std::string html_attribute(const std::string& text) { return escaped(text, true); }

std::string script_json(const std::string& json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
               (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // With the loop's own step this passes all three bytes of the separator.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string csv_cell(const std::string& text) {
  std::string t = valid_utf8(text);
  if (!t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@' || t[0] == '\t' || t[0] == '\r')) {
    // Goes in before the quoting, so it ends up inside the quotes: =1,2 becomes "'=1,2".
    t.insert(0, 1, '\'');
  }
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string out = "\"";
  for (char c : t) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string url_component(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // c is unsigned, so the shift gives 0 to 15; a negative char would index outside kHex.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

