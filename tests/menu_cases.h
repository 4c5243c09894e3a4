// Table-driven checks of menu keys: the lines typed for a key and the exact
// uplink frames it must write.
#pragma once

#include <string>
#include <vector>

#include "fixture.h"
#include "ft.h"
#include "parse.h"

struct Packet {
  COMMAND_T command;
  const char* payload;  // bytes in hex, "" for none
};

struct KeyCase {
  const char* name;
  char key;
  std::vector<std::string> typed;  // one entry per line typed
  std::vector<Packet> sent;        // the frames expected, in order
};

using KeyHandler = MENU_STATE_T (*)(signed char);

class MenuTest : public FtTest {
 protected:
  // The whole frame that send_packet writes for a packet.
  static Bytes frame_of(const Packet& p) { return uplink_frame(p.command, hex_bytes(p.payload)); }

  // Presses the key with its lines typed; checks the state and every frame.
  void press(KeyHandler handler, MENU_STATE_T own, const KeyCase& c) {
    port.frames.clear();
    for (const std::string& line : c.typed) console.feed_line(line);
    EXPECT_EQ(handler(static_cast<signed char>(c.key)), own);
    EXPECT_FALSE(console.input_left()) << "not every typed line was read";
    ASSERT_EQ(port.frames.size(), c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i) EXPECT_EQ(port.frames[i], frame_of(c.sent[i])) << "frame " << i;
  }

  void press_all(KeyHandler handler, MENU_STATE_T own, const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(c.name);
      press(handler, own, c);
    }
  }
};
