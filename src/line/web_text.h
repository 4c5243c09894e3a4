// Archive text made safe for where a page puts it. Every text that came from
// a handset, a file or a sequence (radio names, file names, step texts,
// station names) goes through one of these on its way out:
//
//   html_text       element content: & < > " ' as entities
//   html_attribute  a quoted attribute value: the same, and the control
//                   characters as numeric references (SVG text and
//                   attributes take the same two)
//   script_json     JSON inside <script>: nlohmann's dump with every
//                   '<', '>', '&' and U+2028/2029 as \u escapes, so no
//                   "</script>" or "<!--" can end or change the block
//   csv_cell        a CSV field: quoted when it holds a comma, quote or line
//                   end; a field that starts with = + - @ (or a tab or
//                   carriage return) gets a leading ' so that a spreadsheet
//                   shows it as text instead of running it as a formula
//   url_component   a path segment or query value: percent-encoded (but
//                   for the letters, digits, - . _ ~ and the ':' of a time)
// Bytes that are not UTF-8 are replaced (U+FFFD), never passed through.
#pragma once

#include <string>

std::string valid_utf8(const std::string& text);
std::string html_text(const std::string& text);
std::string html_attribute(const std::string& text);
std::string script_json(const std::string& json_text);
std::string csv_cell(const std::string& text);
std::string url_component(const std::string& text);
