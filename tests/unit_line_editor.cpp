// The line editor on the scripted console beyond the editing keys (those are
// rows of unit_console.cpp's table): cancel, the history of each prompt, file
// name completion, and the history file.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "console.h"
#include "console_complete.h"
#include "console_history.h"
#include "edit_keys.h"
#include "fixture.h"
#include "scoped_env.h"
#include "test_files.h"

namespace {

class LineEditor : public FtTest {};

TEST_F(LineEditor, EscapeAloneAndCtrlCCancel) {
  // The literals are split before the 3 because a hex escape takes in every hex digit that follows
  // it. The 3 must not reach the screen, since the cancel ends the input of the line.
  const std::pair<const char*, std::string> kCancels[] = {
      {"Esc alone", "12\x1b"}, {"Esc twice", "12\x1b\x1b" "3\n"}, {"Ctrl-C", "12\x03" "3\n"}};
  for (const auto& [name, typed] : kCancels) {
    SCOPED_TRACE(name);
    ScriptedConsole in(typed);
    console_use(&in);
    // Preset so that the check can tell an emptied buffer from one left alone.
    char buffer[10] = "old";
    con_printf("Enter channel number: ");
    EXPECT_THROW(con_gets(buffer, sizeof buffer), PromptCancelled);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(in.screen(), "Enter channel number: 12\n-- Cancelled --\n");
  }
}

TEST_F(LineEditor, EachPromptRecallsItsOwnLines) {
  LineHistory history;
  console_use_history(&history);
  const std::pair<const char*, std::string> kTyped[] = {
      {"Enter channel number: ", "12\n"}, {"Enter channel number: ", "34\n"}, {"Enter level: ", "9\n"},
      {"Enter channel number: ", "34\n"},  // a repeat is kept once
      {"Enter channel number: ", "\n"},    // an empty line is not kept
  };
  char buffer[20];
  for (const auto& [prompt, typed] : kTyped) {
    console.feed(typed);
    con_printf("%s", prompt);
    con_gets(buffer, sizeof buffer);
  }
  // The key is the word prompt and the text of the prompt line, its last space included.
  EXPECT_EQ(history.lines("prompt Enter channel number: "), (std::vector<std::string>{"12", "34"}));

  // Accepted lines join the history, so the order of the rows matters. The last row relies on the
  // 5 entered just before it: Up shows 5, Up again an older line, Down 5, and typing 7 makes 57.
  const std::pair<std::string, const char*> kRecalls[] = {
      {std::string(kUp) + "\n", "34"},
      {std::string(kUp) + kUp + "\n", "12"},
      {std::string(kUp) + kUp + kUp + kUp + "\n", "12"},  // the oldest stays
      {std::string("5") + kUp + kDown + "\n", "5"},       // back to the line being typed
      {std::string(kUp) + kUp + kDown + "7\n", "57"},     // a recalled line is edited as typed
  };
  for (const auto& [keys, line] : kRecalls) {
    SCOPED_TRACE(keys);
    console.feed(keys);
    con_printf("Enter channel number: ");
    con_gets(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, line);
  }
  console.feed(std::string(kUp) + "\n");
  con_printf("Enter level: ");
  con_gets(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "9");
}

TEST_F(LineEditor, RecalledLinesAreCutToTheBuffer) {
  LineHistory history;
  console_use_history(&history);
  // The key must equal the prompt printed below, trailing space included. The literal is split
  // because c is a hex digit and would join the escape. The buffer has room for 3 bytes, while ab
  // and the 2-byte character need 4.
  history.add("prompt Enter: ", "ab\xc3\xa9" "cd");
  char buffer[4];
  console.feed(std::string(kUp) + "\n");
  con_printf("Enter: ");
  con_gets(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "ab");  // the 2-byte character does not fit whole
  EXPECT_EQ(console.take_screen(), "Enter: ab\n");
}

TEST_F(LineEditor, PromptsThatEndTheirLineAreKnownByTheRowAbove) {
  LineHistory history;
  console_use_history(&history);
  char buffer[40];
  console.feed("02 25 1999 17 01 00\n");
  con_printf("US date format, 24hr time format\n");
  // After this prompt the cursor stands on an empty row, so the row above gives the key; the line
  // printed before it is not part of the key.
  con_printf("Enter date and time:\n");
  con_gets(buffer, sizeof buffer);
  EXPECT_EQ(history.lines("prompt Enter date and time:"), (std::vector<std::string>{"02 25 1999 17 01 00"}));
}

// File name prompts share their lines although their texts differ, while con_gets goes by its
// prompt text and finds nothing to recall.
TEST_F(LineEditor, FileNamePromptsShareOneHistory) {
  LineHistory history;
  console_use_history(&history);
  char buffer[40];
  console.feed("cal.txt\n");
  con_printf("Enter filename for calibration data: ");
  con_gets_file(buffer, sizeof buffer);
  console.feed(std::string(kUp) + "\n");
  con_printf("Enter data filename: ");
  con_gets_file(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "cal.txt");
  console.feed(std::string(kUp) + "\n");
  con_printf("Enter filename for data file: ");
  con_gets(buffer, sizeof buffer);  // a value prompt: its own history
  EXPECT_STREQ(buffer, "");
}

class Completion : public LineEditor {
 protected:
  void SetUp() override {
    LineEditor::SetUp();
    // The names serve the cases below: two that share alp, one hidden, one with a control
    // character.
    for (const char* name : {"alpha.txt", "alpine.txt", "beta.txt", ".hidden", "tab\there"}) {
      write_text(dir.file(name), "x");
    }
    mkdir(dir.file("sub").c_str(), 0700);
    write_text(dir.file("sub/inner.txt"), "x");
  }
  TempDir dir;
};

TEST_F(Completion, NamesCompleteAsFarAsTheyAgree) {
  struct Case {
    const char* typed;  // after the directory and '/'
    // What completion appends to the typed text, not the whole name.
    const char* addition;
    std::vector<std::string> choices;
  };
  const Case cases[] = {
      {"b", "eta.txt", {}},
      {"al", "p", {"alpha.txt", "alpine.txt"}},
      {"alp", "", {"alpha.txt", "alpine.txt"}},
      {"s", "ub/", {}},
      {"sub", "/", {}},
      {"sub/", "inner.txt", {}},
      {"beta.txt", "", {"beta.txt"}},
      {".", "hidden", {}},
      {"t", "ab", {}},  // up to the control character, never past it
      {"", "", {"alpha.txt", "alpine.txt", "beta.txt", "sub/", "tab\there"}},
      {"zz", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    FileCompletion completion = complete_file_name(dir.path() + "/" + c.typed);
    EXPECT_EQ(completion.addition, c.addition);
    // A row that expects an addition and names no choices, such as b, leaves the choices
    // unchecked. Where nothing is added, as for zz, the list is compared even when it is empty.
    if (completion.addition.empty() || !c.choices.empty()) {
      EXPECT_EQ(completion.choices, c.choices);
    }
  }
}

TEST_F(Completion, TabCompletesAtAFilePromptAndListsWhenItAddsNothing) {
  const std::string base = dir.path() + "/";
  char buffer[200];
  console.feed(base + "b\t\n");
  con_printf("Enter data filename: ");
  con_gets_file(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), base + "beta.txt");
  EXPECT_EQ(console.take_screen(), "Enter data filename: " + base + "beta.txt\n");

  // The first Tab adds p; the second adds nothing, so the choices are listed and the prompt and
  // line are drawn again. After x and Left, the third Tab works on the text before the cursor,
  // alp, and the backspace after x puts the cursor back in front of it.
  console.feed(base + "al\t\tx" + kLeft + "\t\n");
  con_printf("Enter data filename: ");
  con_gets_file(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), base + "alpx");
  EXPECT_EQ(console.take_screen(), "Enter data filename: " + base + "alp" +
                                       "\nalpha.txt  alpine.txt\nEnter data filename: " + base + "alp" + "x\b" +
                                       "\nalpha.txt  alpine.txt\nEnter data filename: " + base + "alpx\b" + "\n");
}

TEST_F(Completion, ACompletionLongerThanTheBufferIsCut) {
  const std::string base = dir.path() + "/";
  // Leaves room for three characters after the directory, plus the terminating zero, so beta.txt
  // ends as bet.
  std::vector<char> buffer(base.size() + 4);
  console.feed(base + "b\t\n");
  con_gets_file(buffer.data(), buffer.size());
  EXPECT_EQ(std::string(buffer.data()), base + "bet");
}

TEST(LineHistoryFile, LinesAreKeptAcrossSessions) {
  TempDir dir;
  const std::string path = dir.file("state/ft/history");
  {
    // The block ends the first session before the file is read. The second 12 is left out although
    // another key came between, since repeats are judged per key.
    LineHistory history(path);
    history.add("prompt Enter channel number: ", "12");
    history.add("file names", "/tmp/cal.txt");
    history.add("prompt Enter channel number: ", "12");
  }
  EXPECT_EQ(read_text(path), "prompt Enter channel number: \t12\nfile names\t/tmp/cal.txt\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  LineHistory again(path);
  EXPECT_EQ(again.lines("prompt Enter channel number: "), std::vector<std::string>{"12"});
  EXPECT_EQ(again.lines("file names"), std::vector<std::string>{"/tmp/cal.txt"});
}

TEST(LineHistoryFile, AGrownFileIsRewrittenWithWhatIsKept) {
  TempDir dir;
  const std::string path = dir.file("history");
  {
    std::ofstream out(path);
    for (int i = 0; i < 1000; ++i) out << "prompt P: \t" << i << "\n";
    // Neither line may be kept: one has no tab between key and text, the other holds a control
    // character.
    out << "no separator\n" << "prompt Q: \tbad\x01line\n";
  }
  LineHistory history(path);
  const std::vector<std::string>& kept = history.lines("prompt P: ");
  ASSERT_EQ(kept.size(), LineHistory::kKeptPerKey);
  EXPECT_EQ(kept.front(), "900");
  EXPECT_EQ(kept.back(), "999");
  EXPECT_TRUE(history.lines("prompt Q: ").empty());
  LineHistory reread(path);
  EXPECT_EQ(reread.lines("prompt P: "), kept);
  // The 100 kept lines of 15 bytes make 1500, while the full file had over 14000, so the size
  // shows that the file was rewritten while the history objects were still alive.
  EXPECT_LT(read_text(path).size(), 2000u);
}

TEST(LineHistoryFile, ThePathFollowsXdgStateHome) {
  struct Case {
    const char* state;
    const char* home;
    const char* path;
  };
  const Case cases[] = {
      {"/var/state", "/home/op", "/var/state/ft/history"},
      {"relative", "/home/op", "/home/op/.local/state/ft/history"},  // not absolute: not used
      {nullptr, "/home/op", "/home/op/.local/state/ft/history"},
      {"", "/home/op", "/home/op/.local/state/ft/history"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // A std::string must not be made from a null pointer, so an unset variable is shown as
    // (unset).
    SCOPED_TRACE(std::string(c.state != nullptr ? c.state : "(unset)") + ", " + (c.home != nullptr ? c.home : "(unset)"));
    ScopedEnv env({{"XDG_STATE_HOME", c.state}, {"HOME", c.home}});
    EXPECT_EQ(default_history_path(), c.path);
  }
}

}  // namespace
