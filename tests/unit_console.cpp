// The console operations on the scripted backend, the number conversion,
// and how the station's screen wraps a line too long for its panel.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "convert.h"
#include "edit_keys.h"
#include "fixture.h"
#include "station_screen.h"

namespace {

// Adds nothing to FtTest; it exists so that the TEST_F cases below share one suite name and get
// the fixture's setup.
class Console : public FtTest {};

// The screen shows exactly what is stored: cursor moves are backspaces and
// rewritten characters, and a character (a whole UTF-8 sequence) is one column.
struct LineCase {
  const char* name;
  // Raw bytes fed to the console. It is a std::string because many rows are joined from key
  // constants such as kLeft.
  std::string typed;
  // The size passed to con_gets, with the terminating NUL counted in it: a capacity of 5 stores
  // four characters.
  std::size_t capacity;
  std::string stored;
  std::string echo;
};

// Read an echo as cursor steps. For "abc", left, left, delete it is "abc", two backspaces to stand
// on b, then "c" over the b, a space to blank the old last column, and two backspaces back to the
// cursor. A malformed byte takes a column of its own, while a well-formed C1 character takes one
// for both bytes, so the eight odd bytes in that row give seven '~'. Literals are split after some
// hex escapes because "\x7f4" would otherwise be read as one escape.
const LineCase kLines[] = {
    {"plain", "124\n", 100, "124", "124\n"},
    {"empty", "\n", 100, "", "\n"},
    {"carriage return ends it too", "7\r", 100, "7", "7\n"},
    {"backspace edits", "12\b3\x7f" "4\n", 100, "14", "12\b \b3\b \b4\n"},
    {"backspace on an empty line", "\b\bx\n", 100, "x", "x\n"},
    {"cut at capacity - 1", "abcdefgh\n", 5, "abcd", "abcd\n"},
    {"function keys ignored", "1\x1bOP\x1b[15~2\n", 100, "12", "12\n"},
    {"control keys ignored", "a\x02" "b\n", 100, "ab", "ab\n"},
    {"a tab is kept, shown as a space", "1\t2\n", 100, "1\t2", "1 2\n"},
    {"line at end of input", "last", 100, "last", "last\n"},
    {"left, then typing inserts", std::string("1") + kLeft + "2\n", 100, "21", "1\b21\b\n"},
    {"left and right in the other notation", "ab\x1bOD\x1bOD\x1bOCx\n", 100, "axb", "ab\b\baxb\b\n"},
    {"home and end", std::string("bc") + kHome + "a" + kEnd + "d\n", 100, "abcd", "bc\b\babc\b\bbcd\n"},
    {"home and end as Ctrl-A, Ctrl-E and ESC [ 1 ~, ESC [ 4 ~", "bc\x01" "a\x05" "d\x1b[1~<\x1b[4~>\n", 100,
     "<abcd>", "bc\b\babc\b\bbcd\b\b\b\b<abcd\b\b\b\babcd>\n"},
    {"delete removes the character under the cursor", std::string("abc") + kLeft + kLeft + kDelete + "\n", 100, "ac",
     "abc\b\bc \b\b\n"},
    {"delete at the end does nothing", std::string("ab") + kDelete + "\n", 100, "ab", "ab\n"},
    {"backspace in the middle", std::string("abc") + kLeft + "\x7f\n", 100, "ac", "abc\b\bc \b\b\n"},
    {"Ctrl-U removes what is before the cursor", std::string("abc") + kLeft + "\x15\n", 100, "c",
     "abc\b\b\bc  \b\b\b\n"},
    {"Ctrl-W removes the word before the cursor", "set 12 34\x17\n", 100, "set 12 ", "set 12 34\b\b  \b\b\n"},
    {"Ctrl-W takes the spaces before the word too", "a bc  \x17\n", 100, "a ", "a bc  \b\b\b\b    \b\b\b\b\n"},
    {"moves past either end do nothing", std::string(kLeft) + kRight + "ab" + kRight + kHome + kLeft + "\n", 100, "ab",
     "ab\b\b\n"},
    {"backspace removes a whole UTF-8 character", "caf\xc3\xa9\x7f" "e.txt\n", 100, "cafe.txt",
     "caf\xc3\xa9\b \be.txt\n"},
    {"left passes a whole UTF-8 character", std::string("\xe2\x82\xac") + kLeft + "x\n", 100, "x\xe2\x82\xac",
     "\xe2\x82\xac\bx\xe2\x82\xac\b\n"},
    {"Ctrl-W over UTF-8 characters", "a \xc3\xa9\xc3\xa9\x17\n", 100, "a ", "a \xc3\xa9\xc3\xa9\b\b  \b\b\n"},
    {"bytes that are not UTF-8, and a C1 character, are kept and shown as '~'",
     "a\x80\xc0\xaf\xed\xa0\x80\xc2\x85" "b\n", 100, "a\x80\xc0\xaf\xed\xa0\x80\xc2\x85" "b", "a~~~~~~~b\n"},
    {"a Latin-1 byte before a letter leaves the letter", "\xe9t\xb0\n", 100, "\xe9t\xb0", "~t~\n"},
    {"a character that does not fit is refused whole", "a\xc3\xa9" "b\n", 3, "ab", "ab\n"},
    {"inserting at a full line is refused", std::string("abcd") + kHome + "x\n", 5, "abcd", "abcd\b\b\b\b\n"},
    {"Up and Down without history do nothing", std::string("ab") + kUp + kDown + "\n", 100, "ab", "ab\n"},
};

TEST_F(Console, LineInputEchoesEditsAndCuts) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.name);
    ScriptedConsole in(c.typed);
    // The row's own console has to be in place before con_gets runs, so that the input and the
    // captured echo belong to this row alone.
    console_use(&in);
    // Four spare bytes follow the capacity, so a write one past the end lands in owned memory and
    // shows up as a changed '#' instead of being undefined behaviour.
    std::vector<char> buffer(c.capacity + 4, '#');
    con_gets(buffer.data(), c.capacity);
    // Building the string from a char pointer stops at the first NUL, so this also checks that the
    // line was terminated in the right place.
    EXPECT_EQ(std::string(buffer.data()), c.stored);
    EXPECT_EQ(buffer[c.capacity], '#') << "stored past the buffer";
    EXPECT_EQ(in.screen(), c.echo);
  }
}

// Of the 150 characters 99 are stored, and the other 51 must be consumed up to the newline. If
// they stayed queued, the second read would return them instead of "next".
TEST_F(Console, LongLineIsCutAndTheRestDropped) {
  console.feed(std::string(150, 'x') + "\n" + "next\n");
  char buffer[100];
  con_gets(buffer, sizeof buffer);
  EXPECT_EQ(std::strlen(buffer), 99u);
  con_gets(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "next");
}

// An escape sequence must be swallowed whole: if getche returned after the ESC, the next calls
// would deliver '[' and 'A' as typed keys. Enter comes back as '\r', not translated to a newline.
TEST_F(Console, KeysAreReadOneAtATimeWithEcho) {
  console.feed("a1\x1b[A\x1bOP\r");
  EXPECT_EQ(getche(), 'a');
  EXPECT_EQ(getche(), '1');
  EXPECT_EQ(getche(), CONSOLE_SPECIAL_KEY);  // cursor up, one key
  EXPECT_EQ(getche(), CONSOLE_SPECIAL_KEY);  // F1
  EXPECT_EQ(getche(), '\r');
  EXPECT_EQ(console.screen(), "a1");  // control keys are not echoed
}

// Nothing is fed, so the first wait already meets the end of input. This differs from the "last"
// row above, where characters came before the end and con_gets returns them as a line.
TEST_F(Console, EndOfInputThrowsFromEveryWait) {
  char buffer[10];
  EXPECT_THROW(getche(), ConsoleClosed);
  EXPECT_THROW(con_gets(buffer, sizeof buffer), ConsoleClosed);
  // The buffer was not initialised, so an empty string here shows that con_gets terminated it
  // before throwing.
  EXPECT_STREQ(buffer, "");
}

// Rows count from 1, and each newline printed adds one. Moving the cursor leaves no trace in
// screen(), while clearing appends a form feed and keeps the earlier text.
TEST_F(Console, RowsFollowTheText) {
  EXPECT_EQ(wherey(), 1);
  con_printf("a\nb\n");
  EXPECT_EQ(wherey(), 3);
  gotoxy(1, 2);
  EXPECT_EQ(wherey(), 2);
  gotoxy(1, 0);  // outside the screen: no move
  EXPECT_EQ(wherey(), 2);
  clrscr();
  EXPECT_EQ(wherey(), 1);
  EXPECT_EQ(console.screen(), "a\nb\n\f");
}

struct ScanCase {
  const char* text;
  // Number of fields converted. Empty text gives 0 here, where the standard sscanf would return
  // EOF.
  int count;
  int first;   // as stored, 16-bit
  int second;
};

// Text from outside keeps what a terminal shows as text and loses every
// byte that could steer it.
TEST(ConsoleShown, EscapesWhatCouldSteerTheTerminal) {
  struct Row {
    const char* name;
    // A std::string, since one row contains a NUL; its explicit length of 10 keeps the NUL and the
    // 'c' after it.
    std::string text;
    const char* shown;
  };
  // Expected escapes are literal text, a backslash, an x and two hex digits per byte. A rejected
  // sequence is escaped byte by byte, so the two-byte C1 character becomes two escapes.
  const Row rows[] = {
      {"plain path", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"UTF-8 letters", "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x93\x9e", "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x93\x9e"},
      {"C0 and DEL", std::string("a\x1b[2Jb\x07\x7f\0c", 10), "a\\x1b[2Jb\\x07\\x7f\\x00c"},
      {"C1 as UTF-8 (CSI)", "x\xc2\x9b" "1m", "x\\xc2\\x9b1m"},
      {"raw C1 byte", "x\x9b" "1m", "x\\x9b1m"},
      {"Latin-1", "\xb0" "C", "\\xb0C"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"cut short", "ab\xe6\xbc", "ab\\xe6\\xbc"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(con_shown(row.text), row.shown);
  }
}

TEST(Convert, DecimalKeepsTheLow16Bits) {
  // Values wrap modulo 65536: 70000 - 65536 = 4464, and 32768 becomes -32768. In "5x" the number
  // ends at the x and the second field then fails, so the count is 1.
  const ScanCase cases[] = {
      {"124", 1, 124, 0},      {"-1", 1, -1, 0},          {"+7", 1, 7, 0},     {"70000", 1, 4464, 0},
      {"32768", 1, -32768, 0}, {"  12 34", 2, 12, 34},    {"", 0, 0, 0},       {"abc", 0, 0, 0},
      {"5x", 1, 5, 0},         {"1 a", 1, 1, 0},          {"-", 0, 0, 0},        {"65536", 1, 0, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Reset for each row, because a field that is not converted must still be 0 afterwards.
    INT16 a = 0, b = 0;
    EXPECT_EQ(ft_sscanf(c.text, "%hd %hd", &a, &b), c.count);
    EXPECT_EQ(a, c.first);
    EXPECT_EQ(b, c.second);
  }
  INT16 big = 0;
  EXPECT_EQ(ft_sscanf("99999999999999999999999", "%hd", &big), 1);  // defined, no overflow
}

TEST(Convert, HexAcceptsPrefixAndEitherCase) {
  // More than four digits keep the low 16 bits, so "12345" gives 0x2345. A bare "0x" counts as a
  // converted field with value 0.
  const std::pair<const char*, unsigned> cases[] = {
      {"1a2b", 0x1A2B}, {"0X1A2B", 0x1A2B}, {"0x1a2b", 0x1A2B}, {"0F", 0x0F},   {"0x0F", 0x0F},
      {"12345", 0x2345}, {"-1", 0xFFFF},     {"0x", 0},          {"0xg", 0},     {"134", 0x134},
  };
  for (auto [text, value] : cases) {
    SCOPED_TRACE(text);
    // A non-zero start value makes the rows expecting 0 prove that something was stored.
    UINT16 v = 0xBEEF;
    EXPECT_EQ(ft_sscanf(text, "%hx", &v), 1);
    EXPECT_EQ(v, value);
  }
  UINT16 v[3] = {9, 9, 9};
  EXPECT_EQ(ft_sscanf("1A2 zz", "%hx %hx %hx", &v[0], &v[1], &v[2]), 1);
  EXPECT_EQ(v[1], 9) << "fields after the first failure are untouched";
}

// Unlike the 16-bit formats, %ld clamps to the limit on the side of the sign. The 23 digits exceed
// even a 64-bit long.
TEST(Convert, LongDecimalSaturates) {
  long v = 0;
  EXPECT_EQ(ft_sscanf("115200", "%ld", &v), 1);
  EXPECT_EQ(v, 115200);
  EXPECT_EQ(ft_sscanf("99999999999999999999999", "%ld", &v), 1);
  EXPECT_EQ(v, LONG_MAX);
  EXPECT_EQ(ft_sscanf("-99999999999999999999999", "%ld", &v), 1);
  EXPECT_EQ(v, LONG_MIN);
}

TEST(Convert, DisplayHelpers) {
  EXPECT_EQ(d16(0xFFFD), -3);
  EXPECT_EQ(x16(-3), 0xFFFDu);
  EXPECT_EQ(d16(65533), -3);
  // The byte is -128 as INT8 and is sign-extended, giving 0xFF80 and not 0x0080.
  EXPECT_EQ(x16(static_cast<INT8>(0x80)), 0xFF80u);
}

}  // namespace

namespace {

TEST(StationScreen, ALongLineIsWrappedAtASpaceThatLeavesARowMoreThanHalfFull) {
  struct Case {
    const char* text;
    std::size_t width;
    std::vector<std::string> rows;
  };
  // Empty text still yields one empty row. In the 36-column case the first row fills the width
  // exactly and the space just after it serves as the cut. With width 6, cutting "a bcdefghijkl"
  // at its space would leave a row of one character, so it is cut at column 6 instead.
  const Case cases[] = {
      {"", 10, {""}},
      {"short", 10, {"short"}},
      {"exactly10!", 10, {"exactly10!"}},
      {"expected ok, got error 0x0D (Invalid channel number)", 36,
       {"expected ok, got error 0x0D (Invalid", "channel number)"}},
      {"abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},  // no space: cut at the width
      {"a bcdefghijkl", 6, {"a bcde", "fghijk", "l"}},            // a space too early is no place to cut
      {"one   two", 4, {"one", "two"}},                            // the spaces at a cut are dropped
      {"one two three", 8, {"one two", "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrapped(c.text, c.width), c.rows);
  }
}

}  // namespace
