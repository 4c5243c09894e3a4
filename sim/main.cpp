// ft-sim: the simulated handset on a pseudo-terminal.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bytes.h"
#include "sim_link.h"
#include "sim_options.h"
#include "sim_pty.h"
#include "sim_server.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "ft-sim: %s\n", why.c_str());
  return 1;
}

// The local time now, as seconds since 1970 on the handset's clock.
long long local_clock_now() {
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  return static_cast<long long>(t) + local.tm_gmtoff;
}

}  // namespace

int main(int argc, char* argv[]) {
  // 1. Options.
  SimOptions options;
  std::string error;
  if (!parse_sim_options(argc, argv, &options, &error)) {
    std::fprintf(stderr, "ft-sim: %s\nTry 'ft-sim --help' for more information.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(SIM_USAGE, stdout);
    return 0;
  }

  // 2. The pty: a new one, or the master our parent opened.
  std::string slave;
  int master = options.fd;
  if (master < 0) {
    master = open_pty_master(&slave, &error);
    if (master < 0) return fail(error);
  } else if (const char* name = ptsname(master)) {
    slave = name;
  } else {
    return fail("descriptor " + std::to_string(master) + " is not a pty master");
  }
  int slave_keep = keep_slave_open(master, &error);
  if (slave_keep < 0) return fail(error);
  if (!set_line(slave_keep, options.rate, &error)) return fail(error);

  // 3. The log, the ending signals, the link to the slave.
  std::FILE* log = nullptr;
  if (!options.log.empty() && (log = std::fopen(options.log.c_str(), "a")) == nullptr) {
    return fail(options.log + ": cannot open the log");
  }
  prepare_ending_signals();
  if (!options.link.empty() && !make_link(options.link, slave, &error)) return fail(error);

  // 4. Tell where to connect.
  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);

  // 5. Serve until ended.
  HandsetConfig config;
  config.noise = options.noise;
  config.clock_start = local_clock_now();
  config.forced_errors = options.errors;
  config.first_errors = options.errors_once;
  config.imei = options.imei;
  config.serial = options.serial;
  config.texts = options.texts;
  config.spread = options.spread;
  SimLink link(config, options.faults, options.rate, monotonic_ms());
  link.set_flood(options.flood);
  serve_line(master, link, log);

  // 6. Clean up.
  if (!options.link.empty()) remove_link(options.link, slave);
  if (log != nullptr) std::fclose(log);
  close(slave_keep);
  close(master);
  return 0;
}
