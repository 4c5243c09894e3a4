#include "station_screen.h"

#include <curses.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kPanelMinWidth = 40;   // panels side by side while each has this many columns
constexpr int kPanelMinHeight = 9;   // ... and rows (its title and 8); fewer show the verdict as a word
constexpr int kLetterRows = 5;
constexpr std::size_t kResultsShown = 10;

enum Pair : short { kGood = 1, kBad = 2, kAsking = 3 };

bool g_active = false;
int g_resize_pipe[2] = {-1, -1};
SCREEN* g_screen = nullptr;
bool g_colour = false;

void on_resize(int) {
  int saved = errno;
  if (g_resize_pipe[1] >= 0) {
    const char byte = 1;
    ssize_t n = write(g_resize_pipe[1], &byte, 1);  // a full pipe has its byte already
    (void)n;
  }
  errno = saved;
}

// The block letters of the verdicts (PASS, FAIL, REJECT, ERROR), five rows of
// five columns each.
struct Glyph {
  char letter;
  const char* rows[kLetterRows];
};
const Glyph kGlyphs[] = {
    {'P', {"#### ", "#   #", "#### ", "#    ", "#    "}},
    {'A', {" ### ", "#   #", "#####", "#   #", "#   #"}},
    {'S', {" ####", "#    ", " ### ", "    #", "#### "}},
    {'F', {"#####", "#    ", "#### ", "#    ", "#    "}},
    {'I', {"#####", "  #  ", "  #  ", "  #  ", "#####"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#####"}},
    {'R', {"#### ", "#   #", "#### ", "#  # ", "#   #"}},
    {'E', {"#####", "#    ", "#### ", "#    ", "#####"}},
    {'J', {"    #", "    #", "    #", "#   #", " ### "}},
    {'C', {" ####", "#    ", "#    ", "#    ", " ####"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", " ### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  "}},
};

const Glyph* glyph(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.letter == c) return &g;
  }
  return nullptr;
}

// The word in block letters fits: every letter known, and the columns.
bool drawable_big(const std::string& word, int width) {
  if (word.empty() || static_cast<int>(word.size()) * 6 - 1 > width) return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return glyph(c) != nullptr; });
}

// The text as the screen shows it: printable ASCII, cut to `width`.
std::string fitted(const std::string& text, int width) {
  std::string out;
  for (char c : text) {
    if (static_cast<int>(out.size()) >= width) break;
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return out;
}

void put(int row, int column, const std::string& text, int width) {
  if (width <= 0 || row < 0 || row >= LINES) return;
  mvaddnstr(row, column, fitted(text, width).c_str(), width);
}

attr_t tone_attr(StationPanel::Tone tone) {
  if (!g_colour) return tone == StationPanel::Tone::Plain ? A_NORMAL : A_BOLD;
  switch (tone) {
    case StationPanel::Tone::Good: return COLOR_PAIR(kGood) | A_BOLD;
    case StationPanel::Tone::Bad: return COLOR_PAIR(kBad) | A_BOLD;
    case StationPanel::Tone::Asking: return COLOR_PAIR(kAsking) | A_BOLD;
    case StationPanel::Tone::Plain: break;
  }
  return A_NORMAL;
}

// A panel: its title in the top edge, its sides; the next panel's top edge
// (or the results' title) stands under it.
void draw_panel(const StationPanel& p, int top, int left, int height, int width) {
  int inner = width - 2;
  mvaddch(top, left, '+');
  mvhline(top, left + 1, '-', inner);
  mvaddch(top, left + width - 1, '+');
  for (int r = top + 1; r < top + height; ++r) {
    mvaddch(r, left, '|');
    mvaddch(r, left + width - 1, '|');
  }
  put(top, left + 2, " " + p.title + " ", inner - 2);

  int row = top + 1;
  int last = top + height - 1;
  attr_t attr = tone_attr(p.tone);
  attron(attr);
  if (p.big && drawable_big(p.state, inner - 2) && row + kLetterRows - 1 <= last) {
    int word_width = static_cast<int>(p.state.size()) * 6 - 1;
    int at = left + 1 + (inner - word_width) / 2;
    for (int r = 0; r < kLetterRows; ++r) {
      std::string line;
      for (char c : p.state) line += std::string(glyph(c)->rows[r]) + " ";
      put(row + r, at, line, word_width);
    }
    row += kLetterRows;
  } else {
    put(row++, left + 2, p.state, inner - 2);
  }
  attroff(attr);
  if (p.of > 0 && row <= last) {
    // [#######.......]  3/12
    std::string count = " " + std::to_string(std::max(p.done, 0)) + "/" + std::to_string(p.of);
    int bar = inner - 4 - static_cast<int>(count.size());
    if (bar > 0) {
      int filled = static_cast<int>(static_cast<long>(bar) * std::clamp(p.done, 0, p.of) / p.of);
      put(row++, left + 2, "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + count, inner - 2);
    }
  }
  for (const std::string& line : p.lines) {
    for (const std::string& part : wrapped(line, static_cast<std::size_t>(std::max(inner - 2, 1)))) {
      if (row > last) return;
      put(row++, left + 2, part, inner - 2);
    }
  }
}

}  // namespace

std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < text.size() || rows.empty()) {
    std::size_t left = text.size() - at;
    std::size_t cut = left;
    if (left > width) {
      std::size_t space = text.rfind(' ', at + width);
      cut = space != std::string::npos && space > at + width / 2 ? space - at : width;
    }
    std::size_t shown = cut;
    while (cut < left && shown > 0 && text[at + shown - 1] == ' ') --shown;  // nor end with them
    rows.push_back(text.substr(at, shown));
    at += cut;
    while (at < text.size() && text[at] == ' ') ++at;  // a row does not begin with the spaces it was cut at
  }
  return rows;
}

void restore_terminal_now() {
  if (!g_active) return;
  g_active = false;
  endwin();
}

bool StationScreen::usable(std::string* why) {
  if (isatty(0) == 0 || isatty(1) == 0) {
    *why = "--station draws its screen on a terminal: standard input and output must be one";
    return false;
  }
  return true;
}

StationScreen::StationScreen() {
  if (g_resize_pipe[0] < 0 && pipe2(g_resize_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_resize_pipe[0] = g_resize_pipe[1] = -1;
  // Ours before ncurses begins, so that it leaves SIGWINCH to us.
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  g_screen = newterm(nullptr, stdout, stdin);
  if (g_screen == nullptr) {
    const char* term = getenv("TERM");
    why_ = std::string("the terminal type ") + (term != nullptr && *term != '\0' ? term : "(none: TERM is not set)") +
           " is not known to ncurses";
    return;
  }
  set_term(g_screen);
  g_active = true;
  std::atexit(restore_terminal_now);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  curs_set(0);
  const char* no_colour = getenv("NO_COLOR");
  g_colour = (no_colour == nullptr || *no_colour == '\0') && has_colors();
  if (g_colour) {
    start_color();
    use_default_colors();
    init_pair(kGood, COLOR_GREEN, -1);
    init_pair(kBad, COLOR_RED, -1);
    init_pair(kAsking, COLOR_YELLOW, -1);
  }
}

StationScreen::~StationScreen() {
  restore_terminal_now();
  if (g_screen != nullptr) {
    delscreen(g_screen);
    g_screen = nullptr;
  }
  signal(SIGWINCH, SIG_DFL);
}

int StationScreen::resize_fd() const { return g_resize_pipe[0]; }
int StationScreen::columns() const { return COLS; }
int StationScreen::rows() const { return LINES; }

void StationScreen::take_resize() {
  char bytes[64];
  while (g_resize_pipe[0] >= 0 && read(g_resize_pipe[0], bytes, sizeof bytes) > 0) {
  }
  winsize size{};
  if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resize_term(size.ws_row, size.ws_col);
  }
  clearok(curscr, TRUE);  // everything anew
}

std::vector<int> StationScreen::take_keys() {
  std::vector<int> keys;
  for (int k; (k = getch()) != ERR;) {
    if (k == KEY_RESIZE) continue;  // take_resize() fits the screen
    if (k == KEY_ENTER || k == '\n') k = '\r';
    if (k == KEY_BACKSPACE) k = 0x7F;
    if (k > 0xFF) continue;  // function and cursor keys mean nothing here
    keys.push_back(k);
  }
  return keys;
}

void StationScreen::show(const StationView& v) {
  erase();
  int width = COLS;
  put(0, 0, v.heading, width);
  put(1, 0, v.counts, width);
  int n = static_cast<int>(std::max<std::size_t>(v.panels.size(), 1));
  // Panels: as many side by side as are 40 columns wide, in as few rows as that gives.
  int across = std::clamp(width / kPanelMinWidth, 1, n);
  int down = (n + across - 1) / across;
  int free_rows = LINES - 3;  // heading, counts, bottom line
  // The last results take what the panels leave, up to their title and ten.
  int results_rows = std::min<int>(static_cast<int>(std::min(v.results.size(), kResultsShown)) + 1,
                                   std::max(free_rows - down * kPanelMinHeight, 0));
  int panel_height = std::max((free_rows - results_rows) / down, 3);
  int panel_width = width / across;
  for (int i = 0; i < static_cast<int>(v.panels.size()); ++i) {
    int top = 2 + (i / across) * panel_height;
    if (top + panel_height > LINES - 1 - results_rows) break;  // no room: the terminal is too small
    draw_panel(v.panels[static_cast<std::size_t>(i)], top, (i % across) * panel_width, panel_height, panel_width);
  }
  int row = 2 + down * panel_height;
  if (results_rows > 0) {
    put(row++, 0, v.results_title, width);
    for (std::size_t k = 0; k < v.results.size() && k < kResultsShown && row < LINES - 1; ++k) {
      put(row++, 0, v.results[k], width);
    }
  }
  put(LINES - 1, 0, v.bottom, width);
  refresh();
}
