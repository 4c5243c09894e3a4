// The station's full screen: a panel per fixture position, the station's
// heading and counts along the top, the last results along the bottom.
//
// How it works: the screen is drawn through ncurses on the terminal of
// stdin and stdout. show() draws a StationView whole into ncurses' picture
// of the screen and ncurses sends the terminal only what differs from what
// it shows; nothing is drawn while nothing changed. The panels stand side by
// side while each can be 40 columns wide, else stacked in rows of them; a
// verdict is drawn in block letters five rows high when its panel has the
// room, in green or red (no colour when NO_COLOR is set or the terminal has
// none). A resize (SIGWINCH) wakes the station's wait (resize_fd) and the
// next show() fits the new size. Keys are read without echo and without the
// terminal's signals: Ctrl-C arrives as a key (3), Enter as '\r', Esc alone
// as 27. The terminal's settings come back when the object goes, and from
// restore_terminal_now() (the way out of a fatal path).
//
// Texts are drawn as given, except that a byte outside printable ASCII is
// shown as '?': no text moves the cursor or reprograms the terminal. A line
// too long for its panel goes on over the rows under it (wrapped()), as far
// as the panel has rows.
#pragma once

#include <string>
#include <vector>

struct StationPanel {
  enum class Tone { Plain, Good, Bad, Asking };
  std::string title;            // the first row: position and device
  std::string state;            // WAITING, RUNNING, PASS, FAIL, REJECT, ...
  Tone tone = Tone::Plain;
  bool big = false;             // the state in block letters
  int done = -1, of = 0;        // a progress bar of `done` of `of` (of > 0)
  std::vector<std::string> lines;  // the rows under it
};

struct StationView {
  std::string heading;   // the station and the sequence
  std::string counts;    // the shift's counts
  std::vector<StationPanel> panels;
  std::string results_title;
  std::vector<std::string> results;  // newest first
  std::string bottom;    // the keys, or a question
};

class StationScreen {
 public:
  StationScreen();
  ~StationScreen();
  StationScreen(const StationScreen&) = delete;
  StationScreen& operator=(const StationScreen&) = delete;

  // stdin and stdout are a terminal; false with the reason.
  static bool usable(std::string* why);
  // ncurses drives the terminal (it knows its type); else why not.
  bool ready() const { return why_.empty(); }
  const std::string& why_not() const { return why_; }

  void show(const StationView& view);
  // The descriptor to wait on for keys, and the one that a resize makes readable.
  int key_fd() const { return 0; }
  int resize_fd() const;
  // The keys typed since the last call ('\r' for Enter, 27 for Esc, 3 for Ctrl-C).
  std::vector<int> take_keys();
  // A resize has come: the next show() draws everything anew at the new size.
  void take_resize();
  // How many columns and rows the screen has now.
  int columns() const;
  int rows() const;

 private:
  std::string why_;
};

// `text` in rows of at most `width` characters (more than 0): cut at the last
// space that leaves a row more than half full, else at the width. "" is one
// empty row.
std::vector<std::string> wrapped(const std::string& text, std::size_t width);

// Puts the terminal back as it was before the screen began (idempotent).
void restore_terminal_now();
