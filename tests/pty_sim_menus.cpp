// ft against the simulated handset, end to end: every key of every menu,
// typed on ft's own terminal, through to its decoded response on screen. One
// session, the menus in turn; the link runs at 115200 after the first steps,
// so everything after them is also the traffic that follows a rate change.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ft_session.h"
#include "sim_process.h"

namespace {

// Steps that list this prompt last do not finish until ft is ready for a menu key. Steps that stop
// at a question, such as "Enter channel number: ", leave it out, because there ft waits for a line
// of text.
const char kPrompt[] = "\nSelect command >> ";

// One key of a menu (key 0: a line typed at a prompt of the key before),
// then the fragments expected on screen, in order.
struct Step {
  // Used only for the check that each listed key is driven; what is sent to ft is the typed text
  // below. A line has 0 here, which can match no menu key because the key lists are C strings and
  // end at their first 0.
  char key;
  // Sent to the terminal as it stands. A menu key is a single character without Enter, while a
  // line carries its own carriage return.
  std::string typed;
  // The fragments leave out what lies between them, but where they hold decoded values those are
  // exact. The RSSI 0xc300 must show as -61.00: read as a signed 16-bit number it is -15616, and
  // divided by 256 that gives -61. In the same way 0xC080 is -16256 and shows as -63.50.
  std::vector<std::string> expect;
};

// One menu from entry to exit. The key list and the steps are written separately so that each can
// be checked against the other: a key added to the list without a step fails the test. The list
// has to be kept in line with the menu by hand, as nothing here reads it from ft's screen.
struct MenuScript {
  // Goes into the trace of a failure, nowhere else.
  const char* name;
  const char* enter;   // main menu key that opens it ("" for the main menu)
  // Matched together with the rate in ft's heading, both on entry and again after the last step,
  // so a change to the heading's wording must be made here too.
  const char* banner;  // the menu's banner name
  const char* keys;    // every key it lists, '0' aside
  // Run strictly in order on one handset, so a step may rely on what an earlier one stored, in
  // this menu or in one before it.
  std::vector<Step> steps;
};

// The key is kept twice, as the character for the coverage check and as the one-character text to
// type.
Step key(char k, std::vector<std::string> expect) { return Step{k, std::string(1, k), std::move(expect)}; }
// Ends in a carriage return, which is what the Enter key sends on a terminal. Without it ft would
// go on waiting for the rest of the line.
Step line(const std::string& text, std::vector<std::string> expect) { return Step{0, text + "\r", std::move(expect)}; }

// Both lines are one fragment, so anything printed between the command and its success makes the
// step fail. Commands that return data are written out in full instead.
std::string ok(const std::string& command) { return "COMMAND: " + command + "\nCommand OK\n"; }
// The counterpart of ok() for a command the handset turned down, with the error text as ft words
// it.
std::string refused(const std::string& command, const std::string& error) {
  return "COMMAND: " + command + "\nERROR: " + error + "\n";
}

// The order of the menus matters. The main menu comes first because its first steps raise the link
// to 115200, which the banners of all later menus are checked for, and because it writes the
// calibration file that the NVR menu reads. The miscellaneous menu comes last, and its power off
// key is its last step, since the handset answers nothing afterwards. A new menu therefore belongs
// between these two. The directory is used only to build file names; the files come into being
// while the steps run.
std::vector<MenuScript> scripts(const TempDir& dir) {
  // Written by key 2 of the main menu, then read by key 3 there and later by key 4 of the NVR
  // menu. The NVR menu's own download goes to another file, so it does not overwrite this one.
  // Moving the NVR menu ahead of the main menu would leave its key 4 without a file.
  const std::string cal = dir.file("cal.txt");
  // Many steps check the effect of earlier ones. The IMEI must read as blank before it is stored,
  // and a second store must be refused. DSP memory is written with key M before key L reads BEEF
  // back, and the flash questions L and M fail until G and H have run. The IMEI check digit can be
  // worked out by hand: in 35123456789012 every second digit is doubled and the digits of the
  // results are added, which gives 56, and 4 more make 60.
  return {
      {"main",
       "",
       "Main menu",
       "12345",
       {
           key('4', {"Enter new baud rate (0=19200, 1=38400, 2=57600, 3=115200): "}),
           line("3", {ok("Baud rate setup"), kPrompt}),
           key(':', {"QUENDRAL GSM FACTORY TEST INTERFACE : Main menu : 115200 baud\n"}),
           key('1', {ok("Verify handset present")}),
           key('5', {ok("Perform handset hardware reset")}),
           key('2', {"COMMAND: Download calibration data\nData ready from radio <KRV3-TB>\n",
                     "Enter filename for calibration data: "}),
           line(cal, {"Command OK\n", ok("Download Partial Cal Data")}),
           key('3', {"Sending NVR calibration data to handset\nEnter calibration data filename: "}),
           line(cal, {"length 246\nlength1 248\n", ok("Partial calibration data upload"),
                      ok("Partial calibration data upload")}),
       }},
      {"RF",
       "6",
       "RF command sub menu",
       "123456789ABCDEFGHIJKLMNOPQRSTU",
       {
           key('1', {ok("Verify handset present")}),
           key('2', {ok("Initialize analog command")}),
           key('3', {"Enter channel number: "}),
           line("124", {ok("Set channel command")}),
           key('4', {"Enter mode (0=Null, 1=ConstTx, 2=BurstTx, 3=InvConstTx, 4=InvBurstTx): "}),
           line("2", {ok("Set transmit mode command")}),
           key('5', {"Enter transmit power: "}),
           line("15", {ok("Set transmit power command")}),
           key('6', {"Enter transmit parameters (0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE): "}),
           line("0x10 0x20 0x30 0x40 0x50", {ok("Set GSM900 transmit parameters")}),
           key('7', {"Enter transmit parameters (0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE): "}),
           line("0x11 0x21 0x31 0x41 0x51", {ok("Set DCS1800 transmit parameters")}),
           key('8', {"Enter CCXOI DAC value: "}),
           line("1018", {ok("Set CCXO input DAC")}),
           key('9', {"Enter CCXOO DAC value: "}),
           line("800", {ok("Set CCXO output DAC")}),
           key('A', {"Enter CCXO polynomial (0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE 0xFFFF): "}),
           line("0F3C 1A27 FFE3 4 1 2", {ok("Set CCXO polynomial")}),
           key('B', {"COMMAND: Measure frequency error\nFrequency error - 0x0000 (0ppb)\nCommand OK\n"}),
           key('C', {ok("Recover CCXO frequency error profile")}),
           key('D', {"Enter Rx gain code: "}),
           line("30", {ok("Set receive gain")}),
           key('E', {"COMMAND: Measure RSSI\nRSSI - 0xc300 (-61.00)\nCommand OK\n"}),
           key('F',
               {"COMMAND: Recover gain stage RSSI profile\n  0x0000 - 0xC000 (-64.00)\n  0x0008 - 0xC080 (-63.50)\n",
                "  0x0040 - 0xC400 (-60.00)\nCommand OK\n"}),
           key('G', {"Enter TxIQ gain imbalance: "}),
           line("5", {ok("Set transmit IQ gain imbalance")}),
           key('H', {"Enter TxIQ quadrature: "}),
           line("-3", {ok("Set transmit IQ quadrature")}),
           key('I', {"Enter TxI DC offset: "}),
           line("7", {ok("Set transmit I DC offset")}),
           key('J', {"Enter TxQ DC offset: "}),
           line("-7", {ok("Set transmit Q DC offset")}),
           key('K', {"COMMAND: Return RF status\nRF mode: 2\nChannel: 124\nTransmit power: 15\n"
                     "GSM900 Tx parameters:  0x0010 0x0020 0x0030 0x0040 0x0050 0x02e2 ",
                     "DCS1800 Tx parameters: 0x0011 0x0021 0x0031 0x0041 0x0051 0x02c9 ",
                     "Tx Q I Imbalance: 5 -3 7 -7\nVCXO DAC: 0x1018\n"
                     "VCXO polynomial: 0x0f3c 0x1a27 0xffe3 0x0004 0x0001 0x0002\nRx gain code: 0x0030\n"
                     "EEPROM calibration data OK\nCommand OK\n"}),
           key('M', {"Enter starting address & data: "}),
           line("1A2 BEEF", {ok("Write DSP memory command")}),
           key('L', {"Enter starting address & number of words: "}),
           line("1A2 1", {"COMMAND: Read DSP memory command\n  0xBEEF\nCommand OK\n"}),
           key('O', {"Enter starting address & data: "}),
           line("2000 1234", {ok("Write IA memory command")}),
           key('N', {"Enter starting address & number of words: "}),
           line("2000 1", {"COMMAND: Read IA memory command\n  0x1234\nCommand OK\n"}),
           key('P', {"Enter IP2 mag & temp coeffs (magI magQ tempI tempQ): "}),
           line("100 100 0 0", {ok("Set IP2 mag coefficients"), ok("Set IP2 temp coefficients")}),
           key('Q', {"Enter IP2 mag & temp coeffs (magI magQ N): "}),
           line("120 F0 10", {"COMMAND: Measure IP2 offsets\n  41 (0x0029)\n  -21 (0xFFEB)\nCommand OK\n"}),
           key('R', {"Enter IP2 mag & temp coeffs (magI magQ): "}),
           line("100 100", {"COMMAND: Start IP2 calibration\n  17 (0x0011)\n  -9 (0xFFF7)\nCommand OK\n"}),
           key('S', {ok("End IP2 calibration")}),
           key('T', {ok("Start PCS band")}),
           key('U', {"COMMAND: Bandgap tuning\nBandgap tuning:  +5   (0x0005)\nCommand OK\n"}),
       }},
      {"MMI",
       "7",
       "MMI board test sub menu",
       "123",
       {
           key('1', {ok("Verify handset present")}),
           key('2', {ok("Keypad test"), "COMMAND: Keypad test\nKeycode: ZERO_KEY_IN (0x00)\nCommand OK\n",
                     "COMMAND: Keypad test\nKeycode: ZERO_KEY_OUT (0x80)\nCommand OK\n"}),
           key('3', {ok("Stop keypad test")}),
       }},
      {"NVR",
       "8",
       "NVR storage sub menu",
       "123456789ABCDEFGHIJKLMNOPQRS",
       {
           key('1', {ok("Verify handset present")}),
           key('2', {"Data ready from radio <KRV3-TB>\n", "Enter filename for calibration data: "}),
           line(dir.file("nvr-cal.txt"), {ok("Download Partial Cal Data")}),
           key('3', {"Enter calibration data filename: "}),
           line(dir.file("nvr-cal.txt"),
                {"length 246\n", ok("Partial calibration data upload"), ok("Partial calibration data upload")}),
           key('4', {"Enter calibration data filename: "}),
           line(cal, {"20. PCS1900 TxPwr Ripple Compensation Parameters\n", "Enter update: "}),
           line("5", {"5 172", ok("Partial calibration data upload")}),
           key('6', {refused("Read IMEI data", "IMEI store blank")}),
           key('5', {"16 BCD digits required\nEnter IMEI: "}),
           line("3512345678901234", {"Calculated GSM 02.16 check digit: 4\n", ok("Store IMEI data")}),
           key('6', {"COMMAND: Read IMEI data\nRaw:  351234567890123440\nIMEI: 351234-56-789012-34-4\n"}),
           key('5', {"Enter IMEI: "}),
           line("4901234567890123",
                {refused("Store IMEI data", "An IMEI is already stored, it is not possible overwrite a stored IMEI")}),
           key('7', {"Enter serial number: "}),
           line("SN-0042", {ok("Write factory serial number")}),
           key('8', {"COMMAND: Read factory serial number\nSerial number: SN-0042\n"}),
           key('9', {"Enter test message: "}),
           line("PASSED STN4", {ok("Write factory test message")}),
           key('A', {"COMMAND: Read factory test message\nMessage: PASSED STN4\n"}),
           key('C', {"Battery calibration data:\n[0]  0x5A\n[1]  0x3C\n",
                     "Save batt cal data to file\nEnter filename for battery calibration data: "}),
           line(dir.file("batt.txt"), {"Command OK\n"}),
           key('B', {"Enter battery calibration data filename: "}),
           line(dir.file("batt.txt"), {"length 8\n", ok("Store battery calibration data")}),
           key('D', {"Version: MCU 3.12 build 0217 (Feb 21 2003 14:02:11)\nCommand OK\n"}),
           key('E', {"Version: DSP 2.05.11 ROM-B patch 3\nCommand OK\n"}),
           key('L', {refused("Is flash read-only init done", "FLASH API initialization not finished")}),
           key('M', {refused("Is flash API init done", "FLASH API initialization not finished")}),
           key('G', {ok("Init flash calibration data")}),
           key('L', {ok("Is flash read-only init done")}),
           key('H', {ok("Initialize flash API data")}),
           key('M', {ok("Is flash API init done")}),
           key('F', {ok("Init flash calibration data"), ok("Initialize flash API data")}),
           key('I', {ok("Init flash calibration data"), ok("Initialize flash API data")}),
           key('J', {ok("Init flash calibration data")}),
           key('K', {ok("Initialize flash API data")}),
           key('N', {"Enter record number: "}),
           line("1", {"COMMAND: Read small MMI record\n", "Enter filename for data file: "}),
           line(dir.file("small.txt"), {"Command OK\n"}),
           key('O', {"Enter data filename: "}),
           line(dir.file("small.txt"), {"Enter record number: "}),
           line("2", {ok("Store small MMI record")}),
           key('P', {"Enter record number: "}),
           line("2", {"Enter data length (bytes): "}),
           line("4092", {"COMMAND: Read large MMI record\n", "Enter filename for data file: "}),
           line(dir.file("large.txt"), {"Command OK\n"}),
           key('Q', {"Enter data filename: "}),
           line(dir.file("large.txt"), {"Enter record number: "}),
           line("3", {"Enter data length (bytes): "}),
           line("4092", {ok("Store large MMI record")}),
           key('R', {"Enter 32-bit offset (MS LS): "}),
           line("1 234", {"Enter data length (bytes): "}),
           line("64", {"COMMAND: Read MMI downloadables\n", "Enter filename for data file: "}),
           line(dir.file("dl.txt"), {"Command OK\n"}),
           key('S', {"Enter data filename: "}),
           line(dir.file("dl.txt"), {"Enter 32-bit offset (MS LS): "}),
           line("0 0", {"Enter data length (bytes): "}),
           line("64", {ok("Store MMI downloadables")}),
       }},
      {"audio",
       "9",
       "Audio sub menu",
       "123456789",
       {
           key('1', {ok("Verify handset present")}),
           key('2', {ok("Initialize analog command")}),
           key('3', {ok("Generate audio tone")}),
           key('6', {"Enter loopback (0=None, 1=Mic-Spk, 2=Mic-Line, 3=Line-Spk, 4=Line-Line): "}),
           line("3", {ok("Enable audio loopback")}),
           key('9', {"COMMAND: Return audio status\nAlerter mode: 0\nAudio mode: 1\nLoopback configuration: 3\n"}),
           key('4', {ok("Generate audio tone")}),
           key('7', {ok("Generate alerter tone")}),
           key('9', {"Alerter mode: 1\nAudio mode: 2\nLoopback configuration: 3\n"}),
           key('5', {ok("Generate audio tone")}),
           key('8', {ok("Generate alerter tone")}),
           key('9', {"Alerter mode: 0\nAudio mode: 0\nLoopback configuration: 3\n"}),
           key('6', {"Enter loopback"}),
           line("7", {refused("Enable audio loopback", "Invalid loopback data. Must be 0-4")}),
       }},
      {"miscellaneous",
       "A",
       "Miscellaneous sub menu",
       "123456789ABCDEFGHIJ",
       {
           key('1', {ok("Verify handset present")}),
           key('2', {ok("Initialize analog command")}),
           key('3', {"Enter range (0=1Mb, 1=2Mb): "}),
           line("0", {"Wait for result\n", "COMMAND: Checksum FLASH\n0x", "\nCommand OK\n"}),
           key('3', {"Enter range (0=1Mb, 1=2Mb): "}),
           // Not a success-only display: the empty payload shows as zeros.
           line("2", {"COMMAND: Checksum FLASH\n0x00000000\nERROR: Invalid FLASH size. Must be 0-1\n"}),
           key('5', {"Enter date and time:\n"}),
           line("02 25 1999 17 01 00", {ok("Store Real Time Clock data")}),
           key('4', {"COMMAND: Read Real Time Clock data\nYear:  1999\nMonth: 02\nDay:   25\nHours: 17\nMins:  01\n",
                     "(Feb-25-1999 17:01:"}),
           key('7', {"Enter date and time:\n"}),
           line("12 31 2004 23 59", {ok("Store Real Time Clock data")}),
           key('6', {"COMMAND: Read Real Time Clock data\nYear:  2004\nMonth: 12\nDay:   31\nHours: 23\nMins:  59\n"
                     "(Dec-31-2004 23:59)\nCommand OK\n"}),
           key('8', {"COMMAND: Real Time Clock Alarm Status\nAlarm Inactive\nCommand OK\n"}),
           key('9', {"COMMAND: Read ADC\nBatt voltage ADC: 200 (0xC8)\nTemperature ADC:  +25 (0x19)\n"
                     "Batt type ADC:    60 (0x3C)\nCommand OK\n"}),
           key('A', {"Batt voltage ADC:  200   (0x00C8)\nCommand OK\n"}),
           key('B', {"Battery temp ADC:  +25   (0x0019)\nCommand OK\n"}),
           key('C', {"Battery calibration data:\n", "Enter filename for battery calibration data: "}),
           line(dir.file("misc-batt.txt"), {"Command OK\n"}),
           key('D', {"Version: MCU 3.12 build 0217 (Feb 21 2003 14:02:11)\n"}),
           key('E', {"Version: DSP 2.05.11 ROM-B patch 3\n"}),
           key('F', {"Enter regulator configuration (0x00..0x0F): "}),
           line("0F", {ok("Set PMIC LDO regulators")}),
           key('F', {"Enter regulator configuration (0x00..0x0F): "}),
           line("10", {refused("Set PMIC LDO regulators", "Invalid Regulator")}),
           key('G', {"COMMAND: Read PMIC regulator fault status\nRegister: 0x00\nV1 : OK\n", "V8 : OK\nCommand OK\n"}),
           key('H', {"COMMAND: Read PMIC input status register\nRegister: 0x03\nPower key: Inactive\n"
                     "Alarm:     Inactive\nDTR:       Active\nCommand OK\n"}),
           key('J', {"Enter (Port/Pin/Set, no separation): "}),
           line("251", {ok("GPIO control test")}),
           key('J', {"Enter (Port/Pin/Set, no separation): "}),
           line("291", {refused("GPIO control test", "Invalid GPIO control number")}),
           key('I',
               {"Sending power off command to handset\nHandset should not respond further to this command\n", kPrompt}),
       }},
  };
}

// All menus share one ft and one simulator, so handset state and link rate carry over from menu to
// menu. That is why a failed step ends the test at once, while a missing key is only noted.
TEST(FtWithSimulatedHandset, EveryKeyOfEveryMenuThroughToItsResponse) {
  // Declared before the session, so it is destroyed after it and the files stay available as long
  // as ft may use them.
  TempDir dir;
  FtSession s({"--simulate"});
  // The only banner expected at 19200; the main menu's steps change the rate right after it.
  ASSERT_TRUE(s.step("", {"Main menu : 19200 baud\n", kPrompt}));
  for (const MenuScript& menu : scripts(dir)) {
    SCOPED_TRACE(menu.name);
    // Built anew for each menu, because the same key characters occur in several menus and must be
    // driven in each.
    std::set<char> pressed;
    // The 0 of typed lines and the ':' that redraws a menu end up in the set too. They do no harm,
    // since only the listed keys are looked up.
    for (const Step& st : menu.steps) pressed.insert(st.key);
    // EXPECT rather than ASSERT, so that one run names all keys without a step. For the MMI menu
    // with "123" it asks for '1', '2' and '3'.
    for (const char* k = menu.keys; *k != '\0'; ++k) EXPECT_EQ(pressed.count(*k), 1u) << "key " << *k << " not driven";

    // The main menu has an empty entry key because ft is already showing it.
    if (*menu.enter != '\0') {
      ASSERT_TRUE(s.step(menu.enter, {std::string("INTERFACE : ") + menu.banner + " : 115200 baud\n", kPrompt}));
    }
    for (const Step& st : menu.steps) {
      // Adds the typed text to a failure message, which tells apart steps that expect the same
      // response.
      SCOPED_TRACE(st.typed);
      // Stops at the first mismatch. Going on would type the following lines into whatever prompt
      // ft happens to be at, and the failures after it would say nothing.
      ASSERT_TRUE(s.step(st.typed, st.expect));
    }
    if (*menu.enter != '\0') {
      // Redrawing the menu shows that the steps have left ft in this menu, with no question still
      // open, and that the rate has held. After the miscellaneous menu it also shows that ft
      // itself keeps working with the handset switched off.
      ASSERT_TRUE(s.step(":", {std::string("INTERFACE : ") + menu.banner + " : 115200 baud\n", kPrompt}));
      // Back to the main menu, where the entry key of the next menu is understood.
      ASSERT_TRUE(s.step("0", {"INTERFACE : Main menu : 115200 baud\n", kPrompt}));
    }
  }
  // After power off the handset answers nothing.
  std::size_t mark = s.ft().mark();
  // ft still announces the command and returns to its prompt; only the handset's part is missing.
  ASSERT_TRUE(s.step("1", {"Sending verify handset present command to handset\n", kPrompt}));
  // Gives an answer time to arrive. Checked at once, the screen could look silent merely because
  // the answer was still on its way.
  sleep_ms(1500);
  // The text waited for is not expected to appear. The call is made for its side effect of reading
  // ft's terminal; without it the check below might look at old output and pass for no reason.
  s.ft().wait_for_after(s.ft().mark(), "\x01", 1);  // take in what came
  // This heading would introduce a response from the handset, so its absence since the mark means
  // that nothing was received.
  EXPECT_EQ(s.since(mark).find("-- Downlink --"), std::string::npos);
  // Leaving must work with a silent handset too, with the same farewell and exit status 0.
  ASSERT_TRUE(s.step("0", {"Exit from Quendral factory test software interface\n"}));
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

}  // namespace
