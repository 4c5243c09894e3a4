// The menus as tables of rows, and the routines that draw them and run their
// keys.
//
// How it works: a menu is its title and its rows, one row a key. A row holds
// the label drawn beside its key and what the key does, written with named
// makers in the order it happens on screen:
//
//   key('3', "Set channel")                              the line "3.  Set channel"
//       .asks("Enter channel number: ", Conversion::DEC)  printed, then one line typed
//       .says("Sending channel command to handset\n")     printed after it
//       .sends(0x06, words<1>)                            the packet
//
//   key('F', "Serial full flash Init (G + H)")
//       .says("Sending full init flash command (serial) to handset\n")
//       .sends(0x49).pauses().sends(0x40)                 two packets, a pause apart
//
// .leads(text) comes before .asks and is printed before the prompt. A key
// that does more runs a procedure of its own, .runs(procedure); a main menu
// key that enters a sub-menu has .opens(RF_MENU, display_rf_menu).
//
// What a key asks beyond its own prompt is said in the row too, so that
// whoever names what a key will ask (the sequence checker) reads it where
// the console's menus are made: .loads(kind) for a data file its procedure
// or builder reads (the reader's prompts), .then_asks(prompt) for a prompt
// its procedure or builder prints (the same constant that code prints; at
// most two), .saves(kind) for the data file its answer is saved to (the
// writer's prompt). They may be given anywhere in the row's makers.
//
// Each text is given by the maker that names what it is, so a lead, a prompt
// and an announcement cannot trade places unseen. The makers and the tables
// are constexpr, and a faulty table does not compile: a row that gives its
// parts out of order or one twice, a lead with no prompt after it, more than
// two packets, a pause that is not between two packets, a procedure row with
// texts or packets, a file loaded or saved twice, more than two later
// prompts, a label with a newline, a prompt that ends its line, a
// lead or an announcement that does not; a menu with a row that does
// nothing, a key listed twice, or a key that its handler never gets ('0',
// lower case, not a digit or a letter). The compiler's message names the
// fault (menu_fault below).
//
// The typed line is converted into 16-bit fields; a field that the line does
// not supply is 0, and the conversion count is not used to refuse anything.
// Builders that need more from the operator (a second number, a file, a date)
// ask for it themselves; a builder that fails has reported why and nothing is
// sent.
//
// A menu is drawn from its rows, in table order, then the lines of '0', the
// key its handler takes itself. A sub-menu shows "K.  label", then
// "0.  Exit menu" and "00. Quit" ('0' goes back to the main menu, where '0'
// quits); the main menu shows "K. label" under a banner that carries the
// release line, then "0. Quit".
//
//   draw_menu             clear, banner, rows, the lines of '0'
//   handle_menu_key       '0' as above, the uplink header, the key's row,
//                         otherwise the menu again
//   words<N>, low_byte, fixed_byte<V>   builders that several tables share
//   kVerifyRow, kInitAnalogRow, ...     rows that several menus share
//   read_number           prompt, typed line, "%d"; 0 when it has no number
//   pause_between_packets the short pause between two packets of one key
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

#include "bytes.h"
#include "events.h"
#include "ft.h"

// How a row's typed line becomes the 16-bit fields of its payload.
enum class Conversion {
  TEXT,     // the line itself; no conversion
  DEC,      // "%d": one signed number
  HEX,      // "%x %x ...": hexadecimal words in the order typed, up to MAX_FIELDS
  HEX_DEC,  // "%x %d": a hexadecimal word, then a signed number
};

constexpr std::size_t MAX_FIELDS = 6;
constexpr std::size_t PAYLOAD_SIZE = UPLINK_FRAME_SIZE;  // the largest store payload fits

struct TypedInput {
  char line[KEY_BUFFER_SIZE];  // the typed line ("" when nothing was typed)
  UINT16 fields[MAX_FIELDS];   // converted fields, 0 where the line gave none
};

struct UplinkPayload {
  UINT8 bytes[PAYLOAD_SIZE];
  LENGTH_T length;
};

// Builds a payload; false means send nothing (the builder has said why).
using PayloadBuilder = bool (*)(const TypedInput& input, UplinkPayload& payload);

// A key that runs a procedure of its own, or draws the menu it opens.
using MenuProcedure = void (*)();

// Faults of a table, reported at compile time. None of them is defined: a
// maker reaches one only for a faulty row or menu, which then is no constant
// expression, and the constexpr table that holds it fails to compile with
// the fault's name in the message. (A faulty table declared const, not
// constexpr, would be built at start-up instead and fails to link.)
namespace menu_fault {
void out_of_order_or_given_twice();
void lead_without_a_prompt_after_it();
void more_than_two_packets();
void more_than_two_later_prompts();
void pause_not_between_two_packets();
void procedure_or_menu_row_with_more();
void row_that_does_nothing();
void key_listed_twice();
void key_the_handler_never_sees();
void label_with_a_newline();
void prompt_that_ends_its_line();
void lead_or_announcement_not_ending_its_line();
}  // namespace menu_fault

// A label is one line without its newline (drawing adds it); a prompt leaves
// the cursor on its line for the typing; a lead and an announcement are
// whole lines.
constexpr bool ends_its_line(const char* text) {
  if (*text == '\0') return false;
  while (text[1] != '\0') ++text;
  return *text == '\n';
}
constexpr bool holds_a_newline(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\n') return true;
  }
  return false;
}

class MenuRow {
 public:
  // The row of key `k`, drawn as the key, the menu's gap and the label `text`.
  constexpr MenuRow(char k, const char* text) : key_(k), label_(text) {
    if (holds_a_newline(text)) menu_fault::label_with_a_newline();
  }

  // Printed first; a prompt must follow.
  constexpr MenuRow leads(const char* text) const {
    MenuRow row = next(Step::LEAD);
    row.lead_ = whole_lines(text);
    return row;
  }

  // Printed, then one line is read and converted.
  constexpr MenuRow asks(const char* prompt, Conversion conversion) const {
    if (ends_its_line(prompt)) menu_fault::prompt_that_ends_its_line();
    MenuRow row = next(Step::PROMPT);
    row.prompt_ = prompt;
    row.conversion_ = conversion;
    return row;
  }

  // Printed after the typed line (if any), before anything is sent.
  constexpr MenuRow says(const char* text) const {
    MenuRow row = next(Step::ANNOUNCEMENT);
    row.announcement_ = whole_lines(text);
    return row;
  }

  // One packet, its payload built from the typed line (nullptr: none). A
  // second call adds a second packet from the same line, sent only when the
  // first was.
  constexpr MenuRow sends(COMMAND_T command, PayloadBuilder build = nullptr) const {
    if (step_ == Step::SECOND_PACKET) menu_fault::more_than_two_packets();
    bool second = step_ == Step::FIRST_PACKET || step_ == Step::PAUSE;
    MenuRow row = next(second ? Step::SECOND_PACKET : Step::FIRST_PACKET);
    row.packets_[second ? 1 : 0] = Packet{command, build};
    return row;
  }

  // The short pause between the first packet and the second.
  constexpr MenuRow pauses() const {
    if (step_ != Step::FIRST_PACKET) menu_fault::pause_not_between_two_packets();
    MenuRow row = next(Step::PAUSE);
    row.pause_ = true;
    return row;
  }

  // The key runs `procedure` instead, and the menu stays.
  constexpr MenuRow runs(MenuProcedure procedure) const {
    MenuRow row = only(Step::PROCEDURE);
    row.procedure_ = procedure;
    return row;
  }

  // The key draws another menu and moves to it.
  constexpr MenuRow opens(MENU_STATE_T menu, MenuProcedure display) const {
    MenuRow row = only(Step::MENU);
    row.opens_ = menu;
    row.procedure_ = display;
    return row;
  }

  // A data file of `kind` (file_kind::...) is read before anything is sent.
  constexpr MenuRow loads(const char* kind) const { return with_file(&MenuRow::loads_, kind); }
  // A prompt the key's procedure or builder prints and reads a line for.
  constexpr MenuRow then_asks(const char* prompt) const {
    if (then_asks_[1] != nullptr) menu_fault::more_than_two_later_prompts();
    MenuRow row = *this;
    row.then_asks_[then_asks_[0] == nullptr ? 0 : 1] = prompt;
    return row;
  }
  // The key's answer is saved as a data file of `kind`.
  constexpr MenuRow saves(const char* kind) const { return with_file(&MenuRow::saves_, kind); }

  constexpr char key() const { return key_; }
  constexpr const char* label() const { return label_; }
  constexpr COMMAND_T first_command() const { return packets_[0].command; }
  // Whether the key moves to another menu, and which.
  constexpr bool opens_a_menu() const { return step_ == Step::MENU; }
  constexpr MENU_STATE_T opened() const { return opens_; }
  // The kind of the data file its answer is saved to; nullptr for none.
  constexpr const char* saved_kind() const { return saves_; }
  // Every prompt the key asks, in order (prompts()).
  struct Prompt {
    const char* text;
    // Asked whenever the key is pressed; false for one asked only once a
    // file is open, or once the answer has come.
    bool certain;
    bool on_answer;  // the save of the answer asks it
  };
  std::vector<Prompt> prompts() const;
  // Faults a row that ends where nothing would be sent or run.
  constexpr void check_complete() const {
    if (step_ == Step::PAUSE) menu_fault::pause_not_between_two_packets();
    if (step_ != Step::FIRST_PACKET && step_ != Step::SECOND_PACKET && step_ != Step::PROCEDURE &&
        step_ != Step::MENU) {
      menu_fault::row_that_does_nothing();
    }
  }

  // Runs the key in the menu `own`; returns the menu to be in next.
  MENU_STATE_T press(MENU_STATE_T own) const;

 private:
  // What the row has been given so far, in the order it happens on screen.
  enum class Step { LINE, LEAD, PROMPT, ANNOUNCEMENT, FIRST_PACKET, PAUSE, SECOND_PACKET, PROCEDURE, MENU };

  struct Packet {
    COMMAND_T command;
    PayloadBuilder build;  // nullptr: no payload
  };

  constexpr MenuRow next(Step step) const {
    if (step_ == Step::PROCEDURE || step_ == Step::MENU) menu_fault::procedure_or_menu_row_with_more();
    if (step <= step_) menu_fault::out_of_order_or_given_twice();
    if (step_ == Step::LEAD && step != Step::PROMPT) menu_fault::lead_without_a_prompt_after_it();
    MenuRow row = *this;
    row.step_ = step;
    return row;
  }

  static constexpr const char* whole_lines(const char* text) {
    if (!ends_its_line(text)) menu_fault::lead_or_announcement_not_ending_its_line();
    return text;
  }

  // The row with the file kind `field` (loads_, saves_) given once.
  constexpr MenuRow with_file(const char* MenuRow::*field, const char* kind) const {
    if (this->*field != nullptr) menu_fault::out_of_order_or_given_twice();
    MenuRow row = *this;
    row.*field = kind;
    return row;
  }

  constexpr MenuRow only(Step step) const {
    if (step_ != Step::LINE) menu_fault::procedure_or_menu_row_with_more();
    return next(step);
  }

  void send_packets() const;

  char key_;
  const char* label_;
  Step step_ = Step::LINE;
  const char* lead_ = nullptr;
  const char* prompt_ = nullptr;
  Conversion conversion_ = Conversion::TEXT;
  const char* announcement_ = nullptr;
  Packet packets_[2] = {};
  bool pause_ = false;                 // before the second packet
  MenuProcedure procedure_ = nullptr;  // PROCEDURE: run it; MENU: draw the menu opened
  MENU_STATE_T opens_ = TOP_MENU;
  const char* loads_ = nullptr;              // file_kind::...
  const char* then_asks_[2] = {};
  const char* saves_ = nullptr;              // file_kind::...
};

constexpr MenuRow key(char k, const char* label) { return MenuRow(k, label); }

// A key that the menu's handler takes itself, drawn after the rows: '0',
// and in a sub-menu "00" (the '0' of the main menu after it).
struct ZeroKey {
  const char* keys;
  const char* label;
};
constexpr ZeroKey kMainZeroKeys[] = {{"0", "Quit"}};
constexpr ZeroKey kSubZeroKeys[] = {{"0", "Exit menu"}, {"00", "Quit"}};
struct ZeroKeys {
  const ZeroKey* first;
  const ZeroKey* last;
  constexpr const ZeroKey* begin() const { return first; }
  constexpr const ZeroKey* end() const { return last; }
};

// A menu: the main menu when `menu` is TOP_MENU, otherwise a sub-menu;
// `name` is shown in its banner.
class Menu {
 public:
  template <std::size_t N>
  constexpr Menu(MENU_STATE_T menu, const char* name, const MenuRow (&rows)[N])
      : state_(menu), title_(name), rows_(rows), row_count_(N) {
    for (std::size_t i = 0; i < N; ++i) {
      char k = rows[i].key();
      if (!((k >= '1' && k <= '9') || (k >= 'A' && k <= 'Z'))) menu_fault::key_the_handler_never_sees();
      rows[i].check_complete();
      for (std::size_t j = 0; j < i; ++j) {
        if (rows[j].key() == k) menu_fault::key_listed_twice();
      }
    }
  }

  constexpr MENU_STATE_T state() const { return state_; }
  constexpr const char* title() const { return title_; }
  constexpr const MenuRow* begin() const { return rows_; }
  constexpr const MenuRow* end() const { return rows_ + row_count_; }
  constexpr bool is_main() const { return state_ == TOP_MENU; }
  // The keys of '0', drawn after the rows.
  constexpr ZeroKeys zero_keys() const {
    return is_main() ? ZeroKeys{std::begin(kMainZeroKeys), std::end(kMainZeroKeys)}
                     : ZeroKeys{std::begin(kSubZeroKeys), std::end(kSubZeroKeys)};
  }

 private:
  MENU_STATE_T state_;
  const char* title_;  // named in the banner
  const MenuRow* rows_;
  std::size_t row_count_;
};

// The menus as the console draws them, one for each state, TOP_MENU to
// MISC_MENU: what a key does in which menu, for whoever needs to name it.
extern const Menu kTopMenu;
extern const Menu kRfMenu;
extern const Menu kMmiMenu;
extern const Menu kNvrMenu;
extern const Menu kAudioMenu;
extern const Menu kMiscMenu;
// The menu of `state`; nullptr for a state that is no menu (QUIT).
const Menu* menu_of(MENU_STATE_T state);
// The key of the main menu that opens sub-menu `state`, and its label there
// ("RF menu"); 0 and nullptr for the main menu or a state that is no menu.
char opening_key(MENU_STATE_T state);
const char* opening_label(MENU_STATE_T state);

// Clears the screen and draws the banner naming the menu and the link rate,
// the rows and the lines of '0'.
void draw_menu(const Menu& menu);
MENU_STATE_T handle_menu_key(const Menu& menu, signed char keypress);
// One line of a list of choices: the keys and a point, padded to `width`,
// then the label ("3.  Set channel", "10. PCS1900 IP2 Parameters").
void draw_key_line(const char* keys, int width, const char* label);

// Rows that several menus share; where they label a row differently, the
// label is given.
constexpr MenuRow kVerifyRow = key('1', "Verify handset present and responding")
                                   .says("Sending verify handset present command to handset\n")
                                   .sends(0x01);
constexpr MenuRow kInitAnalogRow =
    key('2', "Initialize analog").says("Sending initialize analog command to handset\n").sends(0x04);
constexpr MenuRow kReadBatteryCalibrationRow = key('C', "Read battery calibration data")
                                                   .says("Sending read battery calibration data command to handset\n")
                                                   .sends(0x2D)
                                                   .saves(file_kind::kBattery);
constexpr MenuRow kReadBuildInformationRow =
    key('D', "Read microcontroller build information")
        .says("Sending read microcontroller build information command to handset\n")
        .sends(0x30);
// "Download calibration data", then "Download Partial Cal Data".
constexpr MenuRow download_calibration_row(const char* label) {
  return key('2', label)
      .says("Requesting NVR calibration data from handset\n")
      .sends(0x03)
      .sends(0x47)
      .saves(file_kind::kCalibration);
}
constexpr MenuRow read_dsp_firmware_row(const char* label) {
  return key('E', label).says("Sending read DSP firmware information command to handset\n").sends(0x2F);
}

// The two 0x1D upload payloads that a calibration data file is read into:
// item 15 and the first half, item 16 and the second half. Each goes out as
// one packet with a one-byte length field.
struct CalibrationUpload {
  UINT8 first[MAX_SHORT_PAYLOAD];
  UINT8 second[MAX_SHORT_PAYLOAD];
  UINT16 first_length = 0;
  UINT16 second_length = 0;

  // Asks for the file's name and reads it (parse_calibration_data_file,
  // files.h); false when it could not be read, which has been reported.
  bool read();
};
static_assert(2 + CAL_FIRST_HALF_SIZE <= MAX_SHORT_PAYLOAD && 2 + CAL_SECOND_HALF_SIZE <= MAX_SHORT_PAYLOAD,
              "each calibration upload payload fits one short packet");

INT16 read_number(const char* prompt);
// The real 30 ms wait, unless packet_pause_hook (ft.h) is set: the fuzz
// targets, where time does not matter, make it nothing.
void pause_between_packets();
// Reads a calibration data file and sends its two upload payloads as 0x1D
// packets, with the short pause between them when `pause` is set.
void send_calibration_upload(bool pause);

// The first N fields as 16-bit words.
template <std::size_t N>
bool words(const TypedInput& input, UplinkPayload& payload) {
  static_assert(N <= MAX_FIELDS, "more words than fields");
  for (std::size_t i = 0; i < N; ++i) put_le16(payload.bytes + 2 * i, input.fields[i]);
  payload.length = static_cast<LENGTH_T>(2 * N);
  return true;
}

// One byte: the low 8 bits of the first field.
bool low_byte(const TypedInput& input, UplinkPayload& payload);

// One constant byte.
template <UINT8 V>
bool fixed_byte(const TypedInput&, UplinkPayload& payload) {
  payload.bytes[0] = V;
  payload.length = 1;
  return true;
}
