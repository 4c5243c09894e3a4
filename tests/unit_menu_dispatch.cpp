// Sub-menu keys as the main loop hands them over: lower-case letters act as
// their upper-case keys, and "00" leaves a sub-menu and quits.
#include <string>

#include "menu_cases.h"
#include "menus.h"

namespace {

class MenuDispatch : public MenuTest {};

TEST_F(MenuDispatch, LowerCaseLettersActAsUpperCase) {
  struct Case {
    const char* name;
    MENU_STATE_T menu;
    const char* keys;  // the key, then any typed lines
    Packet sent;
  };
  const Case kCases[] = {
      {"RF g: gain imbalance", RF_MENU, "g5\n", {0x09, "CA"}},
      {"RF l: DSP read", RF_MENU, "l1A2 300\n", {0x3B, "A2 01 2C"}},
      {"NVR n: small record", NVR_MENU, "n300\n", {0x53, "2C 01"}},
      {"NVR m: read/write init query", NVR_MENU, "m", {0x4E, ""}},
      {"misc f: regulators", MISC_MENU, "f0x0F\n", {0x31, "0F"}},
      {"misc j: GPIO", MISC_MENU, "j251\n", {0x3A, "32 35 31"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    port.frames.clear();
    console.feed(c.keys);
    EXPECT_EQ(process_keypress(c.menu), c.menu);
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0], frame_of(c.sent));
  }
}

TEST_F(MenuDispatch, ZeroTwiceQuitsFromEverySubMenu) {
  for (MENU_STATE_T menu : {RF_MENU, MMI_MENU, NVR_MENU, AUDIO_MENU, MISC_MENU}) {
    SCOPED_TRACE(static_cast<int>(menu));
    console.feed("00");
    EXPECT_EQ(process_keypress(menu), TOP_MENU);
    EXPECT_EQ(process_keypress(TOP_MENU), QUIT);
  }
  EXPECT_TRUE(port.frames.empty());
}

}  // namespace
