// The pictures of README.md are captures of the programs: the console's
// screen after a key and the lines of a run are what ft shows today. Each
// picture is the fenced block after a line "<!-- capture: NAME -->".
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ft_session.h"
#include "pty_harness.h"
#include "scoped_env.h"
#include "screen_model.h"
#include "test_files.h"

namespace {

const std::string kReadme = std::string(FT_SOURCE_DIR) + "/README.md";

// The lines of the fenced block that follows the marker of capture `name`.
std::vector<std::string> capture_block(const std::string& name) {
  std::istringstream in(read_text(kReadme));
  const std::string marker = "<!-- capture: " + name + " -->";
  std::string line;
  while (std::getline(in, line) && line != marker) {
  }
  if (!in) throw std::runtime_error("README.md has no line " + marker);
  if (!std::getline(in, line) || line.rfind("```", 0) != 0) {
    throw std::runtime_error("README.md: no fenced block right after " + marker);
  }
  std::vector<std::string> lines;
  while (std::getline(in, line) && line.rfind("```", 0) != 0) lines.push_back(line);
  if (!in) throw std::runtime_error("README.md: the block after " + marker + " is not closed");
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) text += lines[i] + "\n";
  return text;
}

// What differs from one run to the next: the pty's number and the seconds
// a step took.
std::string steady(const std::string& text) {
  static const std::regex pts("/dev/pts/[0-9]+");
  static const std::regex seconds("[0-9]+\\.[0-9]{2} s\\b");
  return std::regex_replace(std::regex_replace(text, pts, "/dev/pts/N"), seconds, "N.NN s");
}

// The words of a "$ ./build/ft ..." line after the program's name.
std::vector<std::string> ft_arguments(const std::string& command) {
  const std::string program = "$ ./build/ft ";
  if (command.rfind(program, 0) != 0) throw std::runtime_error("the capture does not begin with " + program);
  std::istringstream words(command.substr(program.size()));
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

// The archive and the line history of a capture go to a directory of the
// test's, never to the home directory's.
struct PrivateState {
  TempDir dir;
  ScopedEnv env{{"XDG_DATA_HOME", dir.path().c_str()}, {"XDG_STATE_HOME", dir.path().c_str()}, {"FT_DB", nullptr},
                {"FT_SIM_OPTIONS", nullptr}};
};

// The console on an 80 x 28 terminal after its first key: the block is the
// command line, the keys typed ("keys: 1"), then the screen.
TEST(Docs, ReadmeConsolePictureIsWhatFtShows) {
  std::vector<std::string> block = capture_block("console");
  ASSERT_GE(block.size(), 3u);
  const std::string keys_line = "keys: ";
  ASSERT_EQ(block[1].rfind(keys_line, 0), 0u) << "the second line of the console's capture names the keys";
  std::string keys = block[1].substr(keys_line.size());
  std::vector<std::string> args = ft_arguments(block[0]);
  PrivateState state;
  ChildProcess ft(FT_BINARY, args);
  ASSERT_TRUE(ft.wait_for("\nSelect command >> ", 10000)) << without_cr(ft.out());
  std::size_t at = ft.mark();
  ft.type(keys);
  // The answer's block ends with the prompt drawn again under it.
  ASSERT_TRUE(ft.wait_for_after(at, "-- Downlink --", 10000)) << without_cr(ft.out().substr(at));
  ASSERT_TRUE(ft.wait_for_after(ft.out().find("-- Downlink --", at), "\nSelect command >> ", 10000))
      << without_cr(ft.out().substr(at));
  ScreenModel screen(28, 80);
  screen.follow(ft.out());
  EXPECT_EQ(screen.screen_text(), joined(block, 2));
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

// A run on one simulated handset, from the source tree as the README's
// command is typed: its lines, but for the pty's number and the seconds.
TEST(Docs, ReadmeRunPictureIsWhatFtPrints) {
  std::vector<std::string> block = capture_block("run");
  ASSERT_GE(block.size(), 2u);
  std::vector<std::string> args = ft_arguments(block[0]);
  PrivateState state;
  char* was = getcwd(nullptr, 0);
  ASSERT_NE(was, nullptr);
  ASSERT_EQ(chdir(FT_SOURCE_DIR), 0);
  ChildProcess ft(FT_BINARY, args, StdIo::no_input());
  int status = ft.wait_exit(30000);
  EXPECT_EQ(chdir(was), 0);
  free(was);
  EXPECT_EQ(status, 0) << ft.err();
  EXPECT_EQ(steady(ft.out() + ft.err()), steady(joined(block, 1)));
}

}  // namespace
