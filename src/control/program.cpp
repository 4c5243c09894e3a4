// The ft program: read the options, open the session, run the mode, close.
#include "program.h"

#include <exception>
#include <string>

#include "archive_command.h"
#include "console.h"
#include "console_terminal.h"
#include "ft.h"
#include "main_loop.h"
#include "options.h"
#include "port_list.h"
#include "run_mode.h"
#include "session.h"

namespace {

int usage_error(const std::string& error) {
  con_error("ft: %s\nTry 'ft --help' for more information.\n", error.c_str());
  return 2;
}

// --help, --version and --list print on standard output and exit.
int show_information(const Options& options) {
  TerminalConsole out_only(-1, 1);
  console_use(&out_only);
  if (options.help) con_printf("%s", usage_text().c_str());
  if (options.version) con_printf("ft %s %s", FT_VERSION, VERSION_LINE);
  if (!options.help && !options.version) con_printf("%s", list_serial_ports().c_str());
  console_use(nullptr);
  return 0;
}

// --history and --restore read the archive.
int archive_command(const Options& options) {
  TerminalConsole out_only(-1, 1);
  console_use(&out_only);
  int status = run_archive_command(
      options.archive, [](const std::string& text) { con_printf("%s", text.c_str()); },
      [](const std::string& text) { con_error("%s", text.c_str()); });
  console_use(nullptr);
  return status;
}

// A word that names no character device, and a device that is this
// program's own terminal, are no serial line: said before any is opened.
bool devices_are_serial_lines(const Options& options) {
  if (options.mode == MODE_CONSOLE && !options.not_a_device.empty()) {
    con_error("ft: %s\n", options.not_a_device.c_str());
    return false;
  }
  for (const std::string& device : options.devices) {
    if (names_own_terminal(device.c_str())) {
      con_error("ft: %s is this program's own terminal\n", con_shown(device).c_str());
      return false;
    }
  }
  return true;
}

// How the operator's console opens its session: on the terminal, saying
// which port it opens, with the line history, waiting for a lost device.
SessionConfig console_session(const char* argv0, const Options& o) {
  SessionConfig config;
  config.device = o.devices.empty() ? std::string() : o.devices.front();  // the options allow one
  config.port_number = o.port_number;
  config.rate = o.rate;
  config.auto_rate = o.auto_rate;
  config.simulate = o.simulate > 0;
  config.argv0 = argv0;
  config.log_path = o.log;
  config.db = o.archive.db;
  config.no_db = o.archive.no_db;
  config.simulated = o.archive.simulated;
  config.show_opening = true;
  config.history = true;
  config.reconnect = o.reconnect;
  config.answer_timeout_ms = static_cast<long>(o.answer_timeout) * 1000;
  config.answer_policy = AnswerWait::Policy::AnyReply;
  return config;
}

// The status of a console session that ended well but whose archive or
// session log did not keep every record of it.
constexpr int kRecordsLost = 4;

// The operator's console, until the operator quits, the input ends or the device is gone.
int run_console(const char* argv0, const Options& options) {
  Session session(console_session(argv0, options));
  SessionFault fault = SessionFault::None;
  std::string error;
  if (!session.open(&fault, &error)) {
    con_error("ft: %s\n", error.c_str());
    session.close(fault == SessionFault::Log ? "usage error" : "no device");
    return 1;
  }
  int status = run_main_loop(&session.answer(), session.device_return());
  bool log_incomplete = session.log_incomplete();
  session.close(status == 0 ? "ended" : "device lost");
  if (session.records_lost()) {
    con_error("ft: the archive did not keep every record of this session\n");
    if (status == 0) status = kRecordsLost;
  }
  if (status == 0 && log_incomplete) status = kRecordsLost;  // told on screen as it happened
  return status;
}

}  // namespace

int ft_main(int argc, char* argv[]) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, &options, &error)) return usage_error(error);
  if (options.help || options.version || options.mode == MODE_LIST) return show_information(options);
  if (options.mode == MODE_ARCHIVE) return archive_command(options);
  if (options.mode == MODE_CHECK) return check_mode_main(options);
  if (!devices_are_serial_lines(options)) return 1;
  try {
    if (options.mode == MODE_RUN) return run_mode_main(argv[0], options);
    return run_console(argv[0], options);
  } catch (const std::exception& e) {
    // Whatever failed, the session has been closed on the way out.
    con_error("ft: %s\n", e.what());
    return 1;
  }
}
