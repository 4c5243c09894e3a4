/*
 * Turns the command line into a SimOptions by way of a table that maps each option name to a
 * setter. parse_sim_options() splits off the name, finds its row, obtains a value if the row wants
 * one and calls the setter, which checks the text and stores the result. The first failure ends
 * the parse with a message in `error`, and settings made before it remain. Options are applied
 * from left to right, so a repeated single-valued option keeps its last value.
 */
#include "sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Nothing ties this text to kOptions or to the limits in the setters, so a change there has to be
// made here by hand. The doubled backslashes print as single ones.
const char SIM_USAGE[] =
    "Usage: ft-sim [OPTION]...\n"
    "A simulated handset on a new pseudo-terminal: prints the path of the\n"
    "terminal to open (for example with ft --device PATH) and answers as the\n"
    "handset would until it is ended (SIGTERM, SIGINT).\n"
    "\n"
    "  --link PATH          also make PATH a symbolic link to the terminal (removed on exit)\n"
    "  --fd N               serve the already open pty master N instead of a new one\n"
    "  --rate RATE          the handset's starting rate: 19200 (default), 38400, 57600, 115200\n"
    "  --no-noise           measurements without noise (the same reading every time)\n"
    "  --log PATH           append the traffic to PATH\n"
    "  --imei DIGITS        an IMEI in store from the start (16 digits, as typed at\n"
    "                       Store IMEI); without it the IMEI store is blank\n"
    "  --serial TEXT        the serial number (at most 15 characters)\n"
    "\n"
    "Readings from handset to handset (a handset with an IMEI draws its own\n"
    "offsets from the factory readings, seeded by the IMEI; without one it\n"
    "reads the factory values). NAME is frequency_error (ppb), rssi (dB),\n"
    "battery_voltage, temperature, battery_temperature, current (ADC counts),\n"
    "ip2_i, ip2_q, bandgap (tuning steps) or battery_cal (each byte); the\n"
    "options may be given more than once:\n"
    "  --mean-shift NAME=DELTA   add DELTA to the handset's NAME\n"
    "  --drift NAME=PER_HANDSET  add PER_HANDSET times the handset's index\n"
    "  --handset-index N    the index for --drift (default: the serial part of\n"
    "                       the IMEI, digits 9 to 14)\n"
    "\n"
    "Faults, for tests and training (CMD and CODE in hexadecimal, 0x optional;\n"
    "the command options may be given more than once):\n"
    "  --error CMD=CODE     answer command CMD with error CODE (and do not carry it out)\n"
    "  --error-once CMD=CODE  the same for the first request of CMD only; later ones\n"
    "                       are carried out\n"
    "  --bad-checksum CMD   answers to CMD carry a wrong checksum\n"
    "  --truncate CMD       answers to CMD stop short, before their error byte\n"
    "  --stray N            N stray bytes (0xFF) before every frame\n"
    "  --delay MS           wait MS milliseconds before every answer\n"
    "\n"
    "Load tests:\n"
    "  --flood CMD=COUNT    the first answer to command CMD goes out COUNT times\n"
    "                       in all, back to back, as fast as the line takes them\n"
    "  --flood-gap MS       instead MS milliseconds from one copy to the next\n"
    "\n"
    "Texts the handset reports instead of its own (\\xHH for any byte, \\\\ for a\n"
    "backslash):\n"
    "  --dsp-version TEXT   the DSP firmware version (command 0x2F)\n"
    "  --build-info TEXT    the microcontroller build information (0x30)\n"
    "  --radio-name TEXT    the radio name in the calibration data (8 bytes at most)\n"
    "\n"
    "  --help               show this text and exit\n";

namespace {

// Accepts text only if all of it is a number within low..high; *value is left alone on failure.
bool number(const char* text, int base, long low, long high, long* value) {
  // An empty text must be refused here: strtol() would return 0 with `end` at the terminator,
  // which passes the test below whenever 0 is in range.
  if (text == nullptr || *text == '\0') return false;
  // strtol() sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a new one.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, base);
  // *end catches both trailing characters, as in "12x", and text with no digits, where `end` stays
  // at the start.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// Base 16 makes the 0x prefix optional: "1C" and "0x1c" both give 28, and "10" gives 16. "100" is
// 256 and is refused.
bool code_byte(const char* text, UINT8* value) {
  long v = 0;
  if (!number(text, 16, 0, 0xFF, &v)) return false;
  *value = static_cast<UINT8>(v);
  return true;
}

// Returns false in every case, so that a setter can report and fail in one return statement.
bool bad_value(const char* option, const char* value, std::string* error) {
  *error = std::string("invalid value '") + value + "' for " + option;
  return false;
}

// Has an error parameter it does not use, because all setters share the signature that the table
// calls.
bool set_link(SimOptions& o, const char* v, std::string*) {
  o.link = v;
  return true;
}

bool set_fd(SimOptions& o, const char* v, std::string* error) {
  long fd = 0;
  // The upper limit of 1048576 keeps the value within int for the cast below. Whether the
  // descriptor is open is not tested here.
  if (!number(v, 10, 0, 1 << 20, &fd)) return bad_value("--fd", v, error);
  o.fd = static_cast<int>(fd);
  return true;
}

bool set_rate(SimOptions& o, const char* v, std::string* error) {
  long rate = 0;
  // The range is only a coarse bound; is_supported_rate() makes the real choice, and is asked only
  // once the text has proved to be a number.
  if (!number(v, 10, 0, 1000000, &rate) || !is_supported_rate(rate)) {
    return bad_value("--rate", v, error);
  }
  o.rate = rate;
  return true;
}

bool set_no_noise(SimOptions& o, const char*, std::string*) {
  o.noise = false;
  return true;
}

bool set_log(SimOptions& o, const char* v, std::string*) {
  o.log = v;
  return true;
}

// CMD=CODE into `errors`.
bool add_error_to(const char* option, std::map<COMMAND_T, ERROR_T>* errors, const char* v, std::string* error) {
  const char* eq = std::strchr(v, '=');
  if (eq == nullptr) return bad_value(option, v, error);
  // The command is copied out because code_byte() needs a terminated string; the code after the
  // '=' already ends where v does. Both halves are checked before the map is touched, and a second
  // entry for the same command replaces the first.
  std::string command(v, eq);
  UINT8 cmd = 0, code = 0;
  if (!code_byte(command.c_str(), &cmd) || !code_byte(eq + 1, &code)) return bad_value(option, v, error);
  (*errors)[cmd] = code;
  return true;
}

bool add_error(SimOptions& o, const char* v, std::string* error) { return add_error_to("--error", &o.errors, v, error); }

// Fills a map of its own, so one command can have an entry here and under --error at the same
// time.
bool add_error_once(SimOptions& o, const char* v, std::string* error) {
  return add_error_to("--error-once", &o.errors_once, v, error);
}

bool add_bad_checksum(SimOptions& o, const char* v, std::string* error) {
  UINT8 cmd = 0;
  if (!code_byte(v, &cmd)) return bad_value("--bad-checksum", v, error);
  // A set, so repeating a command changes nothing and several commands can be given one by one.
  o.faults.bad_checksum.insert(cmd);
  return true;
}

bool add_truncate(SimOptions& o, const char* v, std::string* error) {
  UINT8 cmd = 0;
  if (!code_byte(v, &cmd)) return bad_value("--truncate", v, error);
  o.faults.truncate.insert(cmd);
  return true;
}

bool set_stray(SimOptions& o, const char* v, std::string* error) {
  long n = 0;
  if (!number(v, 10, 0, 1000, &n)) return bad_value("--stray", v, error);
  o.faults.stray = static_cast<unsigned>(n);
  return true;
}

bool set_delay(SimOptions& o, const char* v, std::string* error) {
  long ms = 0;
  if (!number(v, 10, 0, 60000, &ms)) return bad_value("--delay", v, error);
  o.faults.delay_ms = ms;
  return true;
}

bool set_flood(SimOptions& o, const char* v, std::string* error) {
  const char* eq = std::strchr(v, '=');
  if (eq == nullptr) return bad_value("--flood", v, error);
  std::string command(v, eq);
  UINT8 cmd = 0;
  long count = 0;
  // The command is hexadecimal but the count decimal: "10=10" means ten copies of the answer to
  // 0x10. The count starts at 1 because 0 stands for no flood.
  if (!code_byte(command.c_str(), &cmd) || !number(eq + 1, 10, 1, 100000000, &count)) {
    return bad_value("--flood", v, error);
  }
  o.flood.command = cmd;
  o.flood.count = static_cast<unsigned long>(count);
  return true;
}

bool set_flood_gap(SimOptions& o, const char* v, std::string* error) {
  long ms = 0;
  if (!number(v, 10, 0, 60000, &ms)) return bad_value("--flood-gap", v, error);
  // Kept apart from command and count, so --flood and --flood-gap may come in either order.
  // Without --flood the gap has no effect.
  o.flood.gap_ms = ms;
  return true;
}

bool set_imei(SimOptions& o, const char* v, std::string* error) {
  // Both tests are needed: strspn() alone would accept the right number of digits followed by a
  // letter, and strlen() alone would accept letters.
  if (std::strlen(v) != IMEI_DIGITS || std::strspn(v, "0123456789") != IMEI_DIGITS) return bad_value("--imei", v, error);
  o.imei = v;
  return true;
}

bool set_serial(SimOptions& o, const char* v, std::string* error) {
  // An empty text is refused because an empty serial selects the factory one. A text of exactly
  // SERIAL_NUMBER_SIZE characters is allowed.
  if (*v == '\0' || std::strlen(v) > SERIAL_NUMBER_SIZE) return bad_value("--serial", v, error);
  o.serial = v;
  return true;
}

// TEXT with \xHH for any byte and \\ for a backslash; false for any other
// backslash.
bool unescape(const char* text, std::string* out) {
  // Starts afresh, so a repeated option replaces the earlier text and does not add to it.
  out->clear();
  // Looking ahead stays inside the string: p[1] is at worst the terminator, and p[3] is read only
  // after p[2] has proved to be a hex digit.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\\') {
      *out += *p;
    } else if (p[1] == '\\') {
      *out += '\\';
      // Skips the second backslash, which would otherwise start an escape of its own.
      ++p;
    } else if (p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2])) &&
               std::isxdigit(static_cast<unsigned char>(p[3]))) {
      char hex[3] = {p[2], p[3], '\0'};
      *out += static_cast<char>(std::strtol(hex, nullptr, 16));
      // Together with the loop's own step this passes the four characters of an escape: \x41
      // becomes the one character 'A'. \x00 puts a zero byte into the string, which does not end
      // it.
      p += 3;
    } else {
      return false;
    }
  }
  return true;
}

bool set_text(const char* option, const char* v, std::string* text, std::string* error) {
  // An empty text is refused, since in SimTexts it stands for the factory text.
  if (*v == '\0' || !unescape(v, text)) return bad_value(option, v, error);
  return true;
}

bool set_dsp_version(SimOptions& o, const char* v, std::string* error) {
  return set_text("--dsp-version", v, &o.texts.dsp_version, error);
}
bool set_build_info(SimOptions& o, const char* v, std::string* error) {
  return set_text("--build-info", v, &o.texts.build_information, error);
}
bool set_radio_name(SimOptions& o, const char* v, std::string* error) {
  return set_text("--radio-name", v, &o.texts.radio_name, error);
}

// Shares its parser with --drift; only the option name and the destination differ.
bool add_mean_shift(SimOptions& o, const char* v, std::string* error) {
  return parse_spread_value("--mean-shift", v, &o.spread.mean_shift, error);
}

bool add_drift(SimOptions& o, const char* v, std::string* error) {
  return parse_spread_value("--drift", v, &o.spread.drift, error);
}

bool set_handset_index(SimOptions& o, const char* v, std::string* error) {
  long n = 0;
  // The limit of nine digits fits a 32-bit long, and negative indexes are refused.
  if (!number(v, 10, 0, 999999999, &n)) return bad_value("--handset-index", v, error);
  o.spread.handset_index = n;
  return true;
}

bool set_help(SimOptions& o, const char*, std::string*) {
  // Only sets a flag; parsing goes on, so a bad option after --help still fails.
  o.help = true;
  return true;
}

// takes_value decides how the parser treats the argument: with false, apply() is called with an
// empty text and a value given with '=' is an error.
struct OptionRow {
  const char* name;
  bool takes_value;
  bool (*apply)(SimOptions&, const char*, std::string*);
};

// A new option needs a setter and a row here. The order of rows does not matter, as names are
// compared whole: --flood does not match --flood-gap, and abbreviations are unknown options.
const OptionRow kOptions[] = {
    {"--link", true, set_link},
    {"--fd", true, set_fd},
    {"--rate", true, set_rate},
    {"--no-noise", false, set_no_noise},
    {"--log", true, set_log},
    {"--error", true, add_error},
    {"--error-once", true, add_error_once},
    {"--bad-checksum", true, add_bad_checksum},
    {"--truncate", true, add_truncate},
    {"--stray", true, set_stray},
    {"--delay", true, set_delay},
    {"--flood", true, set_flood},
    {"--flood-gap", true, set_flood_gap},
    {"--imei", true, set_imei},
    {"--serial", true, set_serial},
    {"--dsp-version", true, set_dsp_version},
    {"--build-info", true, set_build_info},
    {"--radio-name", true, set_radio_name},
    {"--mean-shift", true, add_mean_shift},
    {"--drift", true, add_drift},
    {"--handset-index", true, set_handset_index},
    {"--help", false, set_help},
};

// The result points into the constant table and stays valid; null means no such option.
const OptionRow* find_option(const std::string& name) {
  for (const OptionRow& row : kOptions) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

}  // namespace

// Starts at 1 to pass over the program name. Options not given are left as the caller set them, so
// *options must hold the defaults beforehand.
bool parse_sim_options(int argc, const char* const argv[], SimOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    // Without a '=' eq is npos and the name is the whole argument. Only the first '=' splits:
    // "--error=1C=07" gives the name --error and the value "1C=07", which the setter splits again.
    std::string name = arg.substr(0, eq);
    const OptionRow* row = find_option(name);
    if (row == nullptr) {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    std::string value;
    if (!row->takes_value) {
      // Tests for the '=' itself, so "--no-noise=" is refused although nothing follows it.
      if (eq != std::string::npos) {
        *error = "option '" + name + "' takes no value";
        return false;
      }
    } else if (eq != std::string::npos) {
      // May be empty, as in "--log="; whether that is allowed is up to the setter.
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like, even one starting with dashes, and steps
      // past it so that it is not read as an option.
      value = argv[++i];
    } else {
      *error = "option '" + name + "' needs a value";
      return false;
    }
    // The pointer is good only for this round of the loop, so a setter that keeps the text has to
    // copy it.
    if (!row->apply(*options, value.c_str(), error)) return false;
  }
  return true;
}
