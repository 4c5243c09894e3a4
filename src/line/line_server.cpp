#include "line_server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_paths.h"
#include "identity.h"
#include "record_util.h"
#include "result_store.h"
#include "schema.h"
#include "sql.h"
#include "line_view.h"
#include "web_text.h"

namespace {

constexpr int kDefaultPort = 8080;
constexpr const char* kCookie = "ft_line";

const char kUsage[] =
    "Usage: ft-line [--db PATH|URI] [--listen ADDR:PORT] [--token-file FILE] [--open] [--threads N] [--no-cache]\n"
    "The line view: a web server over ft's results archive, read only.\n"
    "\n"
    "  --db PATH|URI        the archive (else $FT_DB, else ~/.local/share/ft/results.db):\n"
    "                       an SQLite file, or a PostgreSQL server's URI or connection string\n"
    "  --listen ADDR:PORT   where to listen (default 127.0.0.1:8080; port 0: any free port)\n"
    "  --token-file FILE    the token every request must bring (the page asks for it once;\n"
    "                       the API takes Authorization: Bearer TOKEN); needed to listen on\n"
    "                       an address other than a loopback one\n"
    "  --open               listen on such an address without a token (a trusted network)\n"
    "  --threads N          requests served at once (1 to 64, default 8)\n"
    "  --no-cache           make every page anew, never one made for another in the last second\n"
    "  --help, --version    this text, or the version, then exit\n";

struct LineOptions {
  std::string db;
  std::string host = "127.0.0.1";
  int port = kDefaultPort;
  std::string token_file;
  bool open = false;
  int threads = 8;
  bool no_cache = false;
};

void say(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

bool read_listen(const std::string& value, LineOptions* o) {
  std::size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon + 1 == value.size()) return false;
  std::string host = value.substr(0, colon), port = value.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  int p = std::stoi(port);
  if (p > 65535) return false;
  o->host = host;
  o->port = p;
  return true;
}

bool loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

// 0: go on; otherwise the exit status (the message said).
int read_options(int argc, char** argv, LineOptions* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        say("ft-line: option '" + a + "' needs a value\n" + kUsage);
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (a == "--version") {
      std::printf("ft-line %s\n", FT_LINE_VERSION);
      return -1;
    } else if (a == "--db") {
      if (!value(&o->db)) return 2;
    } else if (a == "--listen") {
      if (!value(&v)) return 2;
      if (!read_listen(v, o)) {
        say("ft-line: --listen takes ADDR:PORT (127.0.0.1:8080, [::1]:8080), not " + shown_text(v) + "\n");
        return 2;
      }
    } else if (a == "--token-file") {
      if (!value(&o->token_file)) return 2;
    } else if (a == "--open") {
      o->open = true;
    } else if (a == "--no-cache") {
      o->no_cache = true;
    } else if (a == "--threads") {
      if (!value(&v)) return 2;
      if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1 ||
          std::stoi(v) > 64) {
        say("ft-line: --threads takes a count of 1 to 64\n");
        return 2;
      }
      o->threads = std::stoi(v);
    } else {
      say("ft-line: unknown option '" + shown_text(a) + "'\n" + kUsage);
      return 2;
    }
  }
  return 0;
}

// The token of --token-file: the file's first line, without its line end.
bool read_token(const std::string& path, std::string* token, std::string* error) {
  std::string bytes;
  if (!read_named_file(path, "token file", shown_text(path), 4096, &bytes, error)) return false;
  std::size_t end = bytes.find_first_of("\r\n");
  *token = bytes.substr(0, end);
  if (token->empty()) {
    *error = "the token file " + shown_text(path) + " holds no token on its first line";
    return false;
  }
  return true;
}

// Equal texts, in a time that depends on their lengths only, not on where
// they differ.
bool same_secret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// The archive's connections, one for each request being served.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::string where) : where_(std::move(where)) {}
  std::unique_ptr<SqlConnection> take(std::string* error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (!idle_.empty()) {
        auto db = std::move(idle_.back());
        idle_.pop_back();
        if (db->usable()) return db;
      }
    }
    auto db = open_archive_read_only(where_, error, true);
    // An SQLite file is read through a map of it (up to 2 GiB, the most
    // Debian's SQLite maps): a long read (a whole archive's runs) makes no
    // system call a page. Beyond the map, each connection keeps 32 MiB of
    // pages: a period's runs and their handsets, looked up by key, are read
    // again by the next page. SQLite's soft heap limit is the program's, set
    // small for a station's ft (8 MiB); the view's connections, one a
    // thread, share 512 MiB.
    if (db && std::string(db->dialect()) == "sqlite") {
      db->script("PRAGMA mmap_size=2147418112; PRAGMA cache_size=-32768; PRAGMA soft_heap_limit=536870912");
    }
    // On a server, a period's runs in time order (tens of thousands) are
    // sorted in memory, not in files: 64 MiB for a sort of this
    // connection's, asked for with a SELECT like every other read.
    if (db && std::string(db->dialect()) == "postgresql") {
      std::vector<SqlRow> ignored;
      db->run("SELECT set_config('work_mem', '64MB', false)", {}, &ignored);
    }
    return db;
  }
  void give_back(std::unique_ptr<SqlConnection> db) {
    if (!db || !db->usable()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(db));
  }

 private:
  std::string where_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SqlConnection>> idle_;
};

// The watch on the archive: a number that grows when what it holds has
// changed, looked at every 250 ms on a connection of its own (SQLite's
// data_version; on a server, the newest finished transaction).
class ChangeWatch {
 public:
  explicit ChangeWatch(std::string where) : where_(std::move(where)) {}
  ~ChangeWatch() { stop(); }
  void start() { thread_ = std::thread([this] { run(); }); }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  std::int64_t now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return change_;
  }
  // The change number once it differs from `after`, or after `wait`; with
  // too many waiting already, at once (`busy`).
  std::int64_t wait_after(std::int64_t after, std::chrono::milliseconds wait, std::size_t most, bool* busy) {
    std::unique_lock<std::mutex> lock(mutex_);
    *busy = false;
    if (change_ != after) return change_;
    if (waiting_ >= most) {
      *busy = true;
      return change_;
    }
    ++waiting_;
    changed_.wait_for(lock, wait, [&] { return change_ != after || stopping_; });
    --waiting_;
    return change_;
  }

 private:
  void run() {
    std::unique_ptr<SqlConnection> db;
    std::string last;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stopping_; })) return;
      }
      std::string error;
      if (!db || !db->usable()) db = open_archive_read_only(where_, &error, true);
      if (!db) continue;
      std::vector<SqlRow> rows;
      const bool server = std::string(db->dialect()) == "postgresql";
      if (!db->run(server ? "SELECT CAST(pg_snapshot_xmax(pg_current_snapshot()) AS TEXT)" : "PRAGMA data_version", {},
                   &rows) ||
          rows.empty() || rows[0].empty()) {
        db.reset();
        continue;
      }
      const SqlValue& v = rows[0][0];
      std::string value = v.type == SqlValue::Integer ? std::to_string(v.integer) : v.text;
      if (value != last) {
        last = value;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++change_;
        }
        changed_.notify_all();
      }
    }
  }

  std::string where_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t change_ = 0;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
};

// The answers of the last second, by their address and the archive's change
// number: the pages of a line that many people watch are made once for them
// all. An answer being made is waited for, not made twice.
class AnswerCache {
 public:
  template <typename Make>
  WebResponse get(const std::string& key, Make make) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      auto found = entries_.find(key);
      if (found == entries_.end() || (found->second.ready && now - found->second.made > kFresh)) break;
      if (found->second.ready) return found->second.answer;
      ready_.wait(lock);
    }
    if (entries_.size() >= kMost) drop_stale(now);
    Entry& e = entries_[key];
    e.ready = false;
    lock.unlock();
    WebResponse answer = make();
    lock.lock();
    Entry& done = entries_[key];
    done.answer = answer;
    done.made = std::chrono::steady_clock::now();
    done.ready = true;
    // An answer that failed is not kept.
    if (answer.status >= 500) entries_.erase(key);
    ready_.notify_all();
    return answer;
  }

 private:
  static constexpr std::chrono::milliseconds kFresh{1000};
  static constexpr std::size_t kMost = 256;
  struct Entry {
    WebResponse answer;
    std::chrono::steady_clock::time_point made;
    bool ready = false;
  };
  void drop_stale(std::chrono::steady_clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.ready && now - it->second.made > kFresh ? entries_.erase(it) : std::next(it);
    }
    // All fresh (many addresses in one second): the oldest half goes.
    while (entries_.size() >= kMost) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.ready && (oldest == entries_.end() || it->second.made < oldest->second.made)) oldest = it;
      }
      if (oldest == entries_.end()) break;
      entries_.erase(oldest);
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, Entry> entries_;
};

std::int64_t now_ns() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string cookie_value(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(at, end - at);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

void security_headers(httplib::Response& res) {
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
                 "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

const char kLoginPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>ft-line: token</title>"
    "<link rel=\"stylesheet\" href=\"/static/line.css\"><link rel=\"icon\" href=\"data:,\"></head><body><main>"
    "<h1>The line view</h1><p>This server asks for its token once; the browser keeps it.</p>"
    "<form action=\"/login\" method=\"post\"><input type=\"password\" name=\"token\" aria-label=\"token\" "
    "autocomplete=\"current-password\" autofocus><input type=\"hidden\" name=\"next\" value=\"%n\"> "
    "<button>Enter</button></form>%s</main></body></html>\n";

// Where to go once the token is given: a path of this server (never
// another's: "//host" and "/\\host" are refused), else the line.
std::string next_page(const std::string& next) {
  if (next.size() < 1 || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) ||
      next.find_first_of("\r\n") != std::string::npos || next.compare(0, 6, "/login") == 0) {
    return "/";
  }
  return next;
}

std::string login_page(const std::string& next, const std::string& note) {
  std::string html = kLoginPage;
  html.replace(html.find("%n"), 2, html_attribute(next_page(next)));
  html.replace(html.find("%s"), 2, note.empty() ? "" : "<p class=\"error\">" + note + "</p>");
  return html;
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int line_main(int argc, char** argv) {
  LineOptions o;
  if (int status = read_options(argc, argv, &o)) return status < 0 ? 0 : status;
  std::string token;
  if (!o.token_file.empty()) {
    std::string error;
    if (!read_token(o.token_file, &token, &error)) {
      say("ft-line: " + error + "\n");
      return 2;
    }
  } else if (!loopback(o.host) && !o.open) {
    say("ft-line: listening on " + shown_text(o.host) +
        ", which is not a loopback address, needs --token-file FILE (or --open for a trusted network)\n");
    return 2;
  }
  const std::string where = chosen_archive(o.db, false);
  // A server that does not answer is told in seconds, not minutes.
  setenv("PGCONNECT_TIMEOUT", "3", 0);
  {
    std::string error;
    auto db = open_archive_read_only(where, &error, true);
    if (!db) {
      say("ft-line: cannot open the archive " + shown_text(error) + "\n");
      return 1;
    }
    if (schema_version(*db) < 8) {
      say("ft-line: the archive " + shown_text(without_password(where, where)) +
          " is of an older schema than the line view reads (version 8): run ft once with it to bring it up to date\n");
      return 1;
    }
  }

  // The signals that end the program are taken by one thread of their own;
  // every other thread (the server's pool among them) is started with them
  // blocked.
  sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ConnectionPool pool(where);
  AnswerCache cache;
  const bool no_cache = o.no_cache;
  ChangeWatch watch(where);
  watch.start();
  // The cookie holds a digest of the token, not the token itself.
  const std::string keyed = "ft-line cookie\n" + token;
  const std::string cookie = sha256_hex(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size());
  const std::size_t threads = static_cast<std::size_t>(o.threads);

  httplib::Server server;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  // One request a connection: a thread of the pool serves a connection
  // for as long as it is kept alive, so a client that kept its connection
  // would hold a thread while others wait (50 clients on 8 threads wait
  // seconds). A page's few requests open a connection each, on loopback
  // or a line's network a fraction of a millisecond.
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(4096);
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // The path only: the query and the body stay out of the log.
    say("ft-line: " + shown_text(req.method) + " " + shown_text(req.path) + " " + std::to_string(res.status) + "\n");
  });

  const auto signed_in = [&](const httplib::Request& req) {
    if (token.empty()) return true;
    const std::string auth = req.get_header_value("Authorization");
    if (auth.compare(0, 7, "Bearer ") == 0) return same_secret(auth.substr(7), token);
    return same_secret(cookie_value(req, kCookie), cookie);
  };

  server.Post("/login", [&](const httplib::Request& req, httplib::Response& res) {
    security_headers(res);
    if (token.empty()) {
      res.status = 303;
      res.set_header("Location", "/");
      return;
    }
    if (!same_secret(req.get_param_value("token"), token)) {
      res.status = 401;
      res.set_content(login_page(req.get_param_value("next"), "That is not the token."), "text/html; charset=utf-8");
      return;
    }
    res.status = 303;
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Location", next_page(req.get_param_value("next")));
  });

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    security_headers(res);
    if (req.path == "/static/line.css") {
      res.set_content(kLineCss, "text/css; charset=utf-8");
      return;
    }
    if (req.path == "/static/line.js") {
      res.set_content(kLineJs, "text/javascript; charset=utf-8");
      return;
    }
    if (req.path == "/login") {
      res.set_content(login_page(req.get_param_value("next"), ""), "text/html; charset=utf-8");
      return;
    }
    const bool api = req.path.compare(0, 5, "/api/") == 0;
    if (!signed_in(req)) {
      if (api) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        res.set_content("{\"error\":\"this server needs its token: Authorization: Bearer TOKEN\"}\n", "application/json");
      } else {
        // The page asks for the token, then comes back here.
        res.status = 303;
        res.set_header("Location", "/login?next=" + url_component(req.target));
      }
      return;
    }
    if (req.path == "/api/changes") {
      std::int64_t after = -1;
      const std::string a = req.get_param_value("after");
      if (!a.empty() && a.size() < 18 && a.find_first_not_of("0123456789") == std::string::npos) after = std::stoll(a);
      bool busy = false;
      // Half the pool at most waits for a change; the rest serves pages.
      std::int64_t change = watch.wait_after(after, std::chrono::seconds(10), std::max<std::size_t>(1, threads / 2), &busy);
      res.set_content("{\"change\":" + std::to_string(change) + (busy ? ",\"busy\":true" : "") + "}\n",
                      "application/json");
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto make = [&] {
      std::string error;
      auto db = pool.take(&error);
      if (!db) {
        say("ft-line: cannot open the archive " + shown_text(error) + "\n");
        WebResponse unavailable;
        unavailable.status = 503;
        unavailable.type = "text/plain; charset=utf-8";
        unavailable.body = "the archive cannot be opened now\n";
        return unavailable;
      }
      WebRequest request;
      request.path = req.path;
      for (const auto& p : req.params) request.params.insert(p);
      request.now_ns = now_ns();
      WebResponse made = serve_line_view(*db, request);
      pool.give_back(std::move(db));
      return made;
    };
    // A file is sent as it is read; everything else may be shared.
    WebResponse answer = req.path.compare(0, 6, "/file/") == 0 || no_cache
                             ? make()
                             : cache.get(std::to_string(watch.now()) + " " + req.target, make);
    res.set_header("Server-Timing",
                   "app;dur=" + std::to_string(std::chrono::duration<double, std::milli>(
                                                   std::chrono::steady_clock::now() - started)
                                                   .count()));
    res.status = answer.status;
    for (const auto& h : answer.headers) res.set_header(h.first, h.second);
    res.set_content(answer.body, answer.type);
  });

  // The listening socket: SO_REUSEADDR alone (a second ft-line on the same
  // port is refused, not handed half the connections as SO_REUSEPORT
  // would), and a backlog of 128 set after the bind (the library listens
  // with 5: 50 clients connecting at once would have their SYNs dropped
  // and wait a second or more to try again).
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  int port = o.port;
  if (port == 0) {
    port = server.bind_to_any_port(o.host);
    if (port < 0) port = 0;
  } else if (!server.bind_to_port(o.host, port)) {
    port = 0;
  }
  if (port == 0) {
    say("ft-line: cannot listen on " + shown_text(o.host) + ":" + std::to_string(o.port) + ": " + std::strerror(errno) + "\n");
    watch.stop();
    return 1;
  }
  if (listening >= 0) ::listen(listening, 128);
  const std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  if (o.open && token.empty() && !loopback(o.host)) {
    say("ft-line: --open: serving without a token on " + shown_text(host) + ", to anyone who can reach it\n");
  }
  std::printf("ft-line: the line view of %s at http://%s:%d/\n", shown_text(without_password(where, where)).c_str(),
              shown_text(host).c_str(), port);
  std::fflush(stdout);

  std::atomic<bool> over{false};
  std::thread signals([&server, &over, ending] {
    // Waits for a signal, looking every 200 ms whether the server ended
    // without one (its listening socket failed).
    const struct timespec tick = {0, 200L * 1000 * 1000};
    while (!over.load()) {
      if (sigtimedwait(&ending, nullptr, &tick) > 0) {
        server.stop();
        return;
      }
    }
  });
  bool served = server.listen_after_bind();
  over.store(true);
  signals.join();
  watch.stop();
  say(served ? "ft-line: stopped\n" : "ft-line: the server failed\n");
  return served ? 0 : 1;
}
