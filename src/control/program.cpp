// The ft program: options, the port, the terminal, the loop.
#include "program.h"

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "answer_wait.h"
#include "archive_command.h"
#include "console.h"
#include "console_history.h"
#include "console_terminal.h"
#include "device_options.h"
#include "events.h"
#include "main_loop.h"
#include "parse.h"
#include "port.h"
#include "port_list.h"
#include "reconnect.h"
#include "run_mode.h"
#include "session_log.h"
#include "simulate.h"

namespace {

const char kUsage[] =
    "Usage: ft [-1|-2|-3|-4] [-bRATE|-bauto] [--device PATH | DEVICE] [OPTION]...\n"
    "Factory test and calibration console for the tri-band GSM handset.\n"
    "\n"
    "  -1 .. -4, /1 .. /4  serial port COM1 .. COM4 (/dev/ttyS0 .. /dev/ttyS3), default COM2\n"
    "  -bRATE, /bRATE      starting rate: 19200 (default), 38400, 57600 or 115200\n"
    "  -bauto, --rate auto find the handset's rate: ask at each rate, start at the first that answers\n"
    "  --rate RATE         the same as -bRATE\n"
    "  --device PATH       open PATH instead (a USB adapter such as /dev/ttyUSB0, a pty)\n"
    "  DEVICE              the same as --device DEVICE, for the path of a character device\n"
    "  --no-reconnect      end (status 1) when the device goes away, instead of waiting for it\n"
    "  --list              list the serial ports (by-id names, driver, USB details, in use) and exit\n"
    "  --simulate          run against the built-in simulated handset\n"
    "  --log FILE          append a record of the session to FILE (see ft(1))\n"
    "  --answer-timeout SECONDS\n"
    "                      say so when a command has no answer after SECONDS (default 3, 0 = never)\n"
    "  --db PATH|URI       archive to the SQLite file PATH or the postgresql:// server URI\n"
    "                      (default $FT_DB, else $XDG_DATA_HOME/ft/results.db)\n"
    "  --no-db             keep no archive\n"
    "  --history [HANDSET] [--json]  the handsets archived, or one handset's sessions and runs (IMEI or serial)\n"
    "  --restore KIND HANDSET FILE   write the newest archived KIND file of HANDSET to FILE\n"
    "\n"
    "Unattended run (see ft(1), RUN MODE, for the sequence format):\n"
    "  ft --run SEQUENCE [--report FILE|DIR] [--junit FILE] [--log FILE|DIR] [device options]\n"
    "  --run SEQUENCE      play SEQUENCE (key, type, expect, measure, identify, timeout,\n"
    "                      wait, continue-on-fail, stop-on-fail), check every answer\n"
    "  --device PATH       may be given more than once: the sequence runs on each at once\n"
    "  --simulate N        N simulated handsets, each with its own IMEI and serial number\n"
    "  --report FILE|DIR   JSON record of the run (a directory: one file per handset)\n"
    "  --junit FILE        JUnit XML, one test suite per handset\n"
    "  exit status: 0 all passed, 1 a step failed, 2 usage or sequence error, 3 device fault\n"
    "\n"
    "  --help              show this text and exit\n"
    "  --version           show the version and exit\n";

struct Options {
  std::vector<char*> short_args;  // what the port option reader sees
  std::string device;
  std::string log_path;
  ArchiveOptions archive;
  bool simulate = false;
  bool auto_rate = false;
  bool reconnect = true;
  bool list = false;
  std::list<std::string> made_args;  // -bRATE from --rate RATE, kept alive here
  int answer_timeout = 3;  // seconds; 0: never told
  bool help = false;
  bool version = false;
  std::string error;
  RunOptions run;  // --run and the options that only it takes
};

// The value of option `name` at argv[i], given as "NAME VALUE" (i then moves
// past it) or "NAME=VALUE"; nullptr when argv[i] is not that option. A
// missing value is "".
const char* option_value(const char* name, int argc, char* argv[], int& i) {
  std::size_t n = std::strlen(name);
  if (std::strncmp(argv[i], name, n) != 0) return nullptr;
  if (argv[i][n] == '=') return argv[i] + n + 1;
  if (argv[i][n] != '\0') return nullptr;
  return i + 1 < argc ? argv[++i] : "";
}

Options read_long_options(int argc, char* argv[]) {
  Options o;
  o.short_args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    if (read_archive_option(argc, argv, &i, &o.archive, &o.error)) {
      if (!o.error.empty()) break;
    } else if (std::strncmp(arg, "--", 2) != 0) {
      if (is_character_device(arg)) {
        o.device = arg;
        o.run.devices.push_back(o.device);
      } else {
        o.short_args.push_back(argv[i]);
      }
    } else if ((value = option_value("--rate", argc, argv, i)) != nullptr) {
      if (*value == '\0') {
        o.error = "option '--rate' needs a rate or 'auto'";
        break;
      }
      o.made_args.push_back(std::string("-b") + value);
      o.short_args.push_back(&o.made_args.back()[0]);
    } else if (std::strcmp(arg, "--no-reconnect") == 0) {
      o.reconnect = false;
    } else if (std::strcmp(arg, "--list") == 0) {
      o.list = true;
    } else if ((value = option_value("--device", argc, argv, i)) != nullptr) {
      if (*value == '\0') {
        o.error = "option '--device' needs a path";
        break;
      }
      o.device = value;
      o.run.devices.push_back(o.device);
    } else if ((value = option_value("--log", argc, argv, i)) != nullptr) {
      if (*value == '\0') {
        o.error = "option '--log' needs a file";
        break;
      }
      o.log_path = value;
    } else if ((value = option_value("--answer-timeout", argc, argv, i)) != nullptr) {
      if (!read_answer_timeout(value, &o.answer_timeout)) {
        o.error = "option '--answer-timeout' needs a whole number of seconds (0 = never)";
        break;
      }
    } else if (std::strcmp(arg, "--simulate") == 0) {
      o.simulate = true;
      o.run.simulate = 1;
      if (i + 1 < argc && is_count(argv[i + 1])) o.run.simulate = simulate_count(argv[++i]);
      if (o.run.simulate < 1) {
        o.error = "option '--simulate' takes a count of 1 to 256";
        break;
      }
    } else if (std::strcmp(arg, "--help") == 0) {
      o.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      o.version = true;
    } else if (read_run_option(argc, argv, &i, &o.run, &o.error)) {
      if (!o.error.empty()) break;
    } else {
      o.error = std::string("unknown option '") + arg + "'";
      break;
    }
  }
  o.auto_rate = asks_for_auto_rate(o.short_args);
  o.short_args.push_back(nullptr);
  return o;
}

}  // namespace

int ft_main(int argc, char* argv[]) {
  Options options = read_long_options(argc, argv);
  if (!options.error.empty()) {
    con_error("ft: %s\nTry 'ft --help' for more information.\n", options.error.c_str());
    return 2;
  }
  if (options.help || options.version || options.list) {
    TerminalConsole out_only(-1, 1);
    console_use(&out_only);
    if (options.help) con_printf("%s", kUsage);
    if (options.version) con_printf("ft %s %s", FT_VERSION, VERSION_LINE);
    if (options.list && !options.help && !options.version) con_printf("%s", list_serial_ports().c_str());
    console_use(nullptr);
    return 0;
  }
  if (archive_command_asked(options.archive)) {
    TerminalConsole out_only(-1, 1);
    console_use(&out_only);
    int archive_status = run_archive_command(
        options.archive, [](const std::string& text) { con_printf("%s", text.c_str()); },
        [](const std::string& text) { con_error("%s", text.c_str()); });
    console_use(nullptr);
    return archive_status;
  }

  for (const std::string& device : options.run.devices) {
    if (names_own_terminal(device.c_str())) {
      con_error("ft: %s is this program's own terminal\n", device.c_str());
      return 1;
    }
  }

  int port_number = 1;
  long rate = 19200;
  derive_port_setup(static_cast<int>(options.short_args.size()) - 1, options.short_args.data(), &port_number,
                    &rate);
  link_start_rate(rate);

  // The unattended run takes the device options and the log; the rest is its own.
  RunOptions& run = options.run;
  if (!run.sequence.empty()) {
    if (options.auto_rate) {
      con_error("ft: --run takes the handset's rate (-bRATE), not auto\nTry 'ft --help' for more information.\n");
      return 2;
    }
    run.port_number = port_number;
    run.rate = rate;
    run.log = options.log_path;
    run.db = options.archive.db;
    run.no_db = options.archive.no_db;
    return run_mode_main(argv[0], run);
  }
  if (!run.report.empty() || !run.junit.empty() || run.simulate > 1) {
    con_error("ft: --report, --junit and --simulate N need --run\nTry 'ft --help' for more information.\n");
    return 2;
  }

  // The simulated handset starts at the rate ft starts at.
  Simulator simulator;
  if (options.simulate) {
    std::string error;
    options.device = simulator.start(argv[0], rate, &error);
    if (options.device.empty()) {
      con_error("ft: cannot start the simulated handset: %s\n", error.c_str());
      return 1;
    }
  }

  const std::string path = options.device.empty() ? port_device_path(port_number) : options.device;
  // The log is opened before the port, so that a log that cannot be written
  // never holds the device.
  // Listeners are removed whichever way ft_main returns, before they go.
  struct StopListening {
    EventListener* listener;
    ~StopListening() { event_unlisten(listener); }
  };
  SessionLog log;
  StopListening log_listening{&log};
  if (!options.log_path.empty()) {
    SessionLogHeader header;
    header.version = FT_VERSION;
    header.device = path;
    header.rate = rate;
    std::string log_error;
    if (!log.open(options.log_path, header, &log_error)) {
      con_error("ft: cannot open the log %s\n", log_error.c_str());
      return 1;
    }
    event_listen(&log);
  }
  SessionInfo archive_info;
  archive_info.device = path;
  archive_info.ft_version = FT_VERSION;
  archive_info.rate = rate;
  std::string archive_error;
  std::unique_ptr<ArchiveRecorder> archive = start_archive(
      options.archive, archive_info, [](const std::string& text) { con_error("%s\n", text.c_str()); }, &archive_error);
  if (archive) event_listen(archive.get());
  if (!archive_error.empty()) con_error("ft: no archive: %s\n", archive_error.c_str());
  StopListening archive_listening{archive.get()};

  int status = 0;
  {
    TerminalConsole console;
    console_use(&console);
    if (options.device.empty()) {
      con_printf("Opening COM%d\n", port_number + 1);
    } else {
      con_printf("Opening %s\n", options.device.c_str());
    }
    std::string open_error;
    std::unique_ptr<PORT> port(port_open_device(path, baud_rate, &open_error));
    auto fail = [&console](const std::string& why) {
      console.restore();
      console_use(nullptr);
      con_error("ft: %s\n", why.c_str());
      return 1;
    };
    if (!port) return fail("cannot open " + open_error);
    std::string rate_error;
    if (options.auto_rate && !find_handset_rate(port.get(), path, &rate_error)) return fail(rate_error);
    com_ptr = port.get();
    console.set_idle_source(com_ptr);
    LineHistory history(default_history_path());
    console_use_history(&history);
    AnswerWait answer(options.answer_timeout);
    event_listen(&answer);
    std::function<bool()> device_returned;
    // Waited for only on a terminal, where an operator can end the wait; a
    // simulated handset that has ended does not come back.
    if (options.reconnect && console.interactive() && !options.simulate) {
      device_returned = DeviceReturn(console, port, path);
    }
    status = run_main_loop(&answer, device_returned);
    event_unlisten(&answer);
    console_use_history(nullptr);
    console.set_idle_source(nullptr);
    port_close(com_ptr);
    com_ptr = nullptr;
    console_use(nullptr);
  }
  if (archive) {
    event_unlisten(archive.get());
    archive->finish(status == 0 ? "ended" : "device lost");
  }
  return status;
}
