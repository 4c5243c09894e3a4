// RF command menu: radio test and calibration commands, one row per key.
#include <iterator>

#include "menu_keys.h"
#include "menus.h"

namespace {

const char* const kRfLines[] = {
    "1.  Verify handset present and responding\n",
    "2.  Initialize analog\n",
    "3.  Set channel\n",
    "4.  Set transmit mode\n",
    "5.  Set transmit power\n",
    "6.  Set GSM900 transmit parameters\n",
    "7.  Set DCS1800 transmit parameters\n",
    "8.  Set CCXOI DAC\n",
    "9.  Set CCXOO DAC\n",
    "A.  Set CCXO polynomial\n",
    "B.  Measure frequency error\n",
    "C.  Recover CCXO frequency error prfile\n",
    "D.  Set reciver gain code\n",
    "E.  Measure RSSI\n",
    "F.  Recover gain stage RSSI profile\n",
    "G.  Set TxIQ gain imbalance\n",
    "H.  Set TxIQ quadrature\n",
    "I.  Set TxI DC offset\n",
    "J.  Set TxQ DC offset\n",
    "K.  Read current RF status\n",
    "L.  Read DSP memory\n",
    "M.  Write DSP memory\n",
    "N.  Read IA memory\n",
    "O.  Write IA memory\n",
    "P.  Set IP2 coefficients\n",
    "Q.  Measure IP2 offset\n",
    "R.  Start IP2 calibration\n",
    "S.  End IP2 calibration\n",
    "T.  Set PCS band\n",
    "U.  Calculate bandgap tuning\n",
    "0.  Exit menu\n",
    "00. Quit\n",
};

// Gain imbalance: the value doubled and ORed with 0xC0 in 16 bits, low byte sent.
bool gain_imbalance(const TypedInput& input, Payload& payload) {
  UINT16 doubled = static_cast<UINT16>(input.fields[0] * 2u);
  payload.bytes[0] = static_cast<UINT8>((doubled | 0xC0u) & 0xFF);
  payload.length = 1;
  return true;
}

// Memory read: the address word, then the low byte of the number of words.
bool memory_read(const TypedInput& input, Payload& payload) {
  put_word(payload.bytes, input.fields[0]);
  payload.bytes[2] = static_cast<UINT8>(input.fields[1] & 0xFF);
  payload.length = 3;
  return true;
}

// IP2 coefficients: magI and magQ in the first packet, tempI and tempQ after.
bool ip2_temp_coefficients(const TypedInput& input, Payload& payload) {
  put_word(payload.bytes, input.fields[2]);
  put_word(payload.bytes + 2, input.fields[3]);
  payload.length = 4;
  return true;
}

const FollowUp kIp2Temp = {0x4A, ip2_temp_coefficients, false};

const char kTxParameters[] = "Enter transmit parameters (0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE): ";
const char kReadMemory[] = "Enter starting address & number of words: ";
const char kWriteMemory[] = "Enter starting address & data: ";

using C = Conversion;

const MenuKey kRfKeys[] = {
    {'1', nullptr, nullptr, C::NONE, "Sending verify handset present command to handset\n", 0x01, nullptr, nullptr},
    {'2', nullptr, nullptr, C::NONE, "Sending initialize analog command to handset\n", 0x04, nullptr, nullptr},
    {'3', nullptr, "Enter channel number: ", C::DEC, "Sending channel command to handset\n", 0x06, words<1>, nullptr},
    {'4', nullptr, "Enter mode (0=Null, 1=ConstTx, 2=BurstTx, 3=InvConstTx, 4=InvBurstTx): ", C::DEC,
     "Sending transmit mode setup command to handset\n", 0x05, low_byte, nullptr},
    {'5', nullptr, "Enter transmit power: ", C::DEC, "Sending transmit power to handset\n", 0x07, low_byte, nullptr},
    {'6', nullptr, kTxParameters, C::HEX, "Sending GSM900 transmit parameters to handset\n", 0x08, words<5>, nullptr},
    {'7', nullptr, kTxParameters, C::HEX, "Sending DCS1800 transmit parameters to handset\n", 0x22, words<5>, nullptr},
    {'8', nullptr, "Enter CCXOI DAC value: ", C::HEX, "Sending CCXOI DAC value to handset\n", 0x39, words<1>, nullptr},
    {'9', nullptr, "Enter CCXOO DAC value: ", C::HEX, "Sending CCXOO DAC value to handset\n", 0x37, words<1>, nullptr},
    {'A', nullptr, "Enter CCXO polynomial (0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE 0xFFFF): ", C::HEX, nullptr, 0x0B,
     words<6>, nullptr},
    {'B', nullptr, nullptr, C::NONE, "Sending read frequency error command to handset\n", 0x0E, nullptr, nullptr},
    {'C', nullptr, nullptr, C::NONE, "Sending recover CCXO frequency error profile command to handset\n", 0x38,
     fixed_byte<1>, nullptr},
    {'D', nullptr, "Enter Rx gain code: ", C::HEX, "Sending Rx gain code to handset\n", 0x0C, words<1>, nullptr},
    {'E', nullptr, nullptr, C::NONE, "Sending power measurement command to handset\n", 0x0D, nullptr, nullptr},
    {'F', nullptr, nullptr, C::NONE, "Sending recover rx gain RSSI profile command to handset\n", 0x10, nullptr,
     nullptr},
    {'G', nullptr, "Enter TxIQ gain imbalance: ", C::DEC, "Sending gain imbalance command to handset\n", 0x09,
     gain_imbalance, nullptr},
    {'H', nullptr, "Enter TxIQ quadrature: ", C::DEC, "Sending quadrature command to handset\n", 0x3F, low_byte,
     nullptr},
    {'I', nullptr, "Enter TxI DC offset: ", C::DEC, "Sending DC offset command to handset\n", 0x12, low_byte, nullptr},
    {'J', nullptr, "Enter TxQ DC offset: ", C::DEC, "Sending DC offset command to handset\n", 0x13, low_byte, nullptr},
    {'K', nullptr, nullptr, C::NONE, "Sending return RF status command to handset\n", 0x11, nullptr, nullptr},
    {'L', nullptr, kReadMemory, C::HEX_DEC, "Sending read DSP memory command to handset\n", 0x3B, memory_read, nullptr},
    {'M', nullptr, kWriteMemory, C::HEX, "Sending write DSP memory command to handset\n", 0x3C, words<2>, nullptr},
    {'N', nullptr, kReadMemory, C::HEX_DEC, "Sending read IA memory command to handset\n", 0x3D, memory_read, nullptr},
    {'O', nullptr, kWriteMemory, C::HEX, "Sending write IA memory command to handset\n", 0x3E, words<2>, nullptr},
    {'P', nullptr, "Enter IP2 mag & temp coeffs (magI magQ tempI tempQ): ", C::HEX,
     "Sending IP2 coefficients to handset\n", 0x42, words<2>, &kIp2Temp},
    {'Q', nullptr, "Enter IP2 mag & temp coeffs (magI magQ N): ", C::HEX,
     "Sending measure IP2 offset command to handset\n", 0x43, words<3>, nullptr},
    {'R', nullptr, "Enter IP2 mag & temp coeffs (magI magQ): ", C::HEX,
     "Sending start IP2 calibration command to handset\n", 0x44, words<2>, nullptr},
    {'S', nullptr, nullptr, C::NONE, "Sending end IP2 calibration command to handset\n", 0x45, nullptr, nullptr},
    {'T', nullptr, nullptr, C::NONE, "Sending start PCS band command to handset\n", 0x46, nullptr, nullptr},
    {'U', nullptr, nullptr, C::NONE, "Sending bandgap tuning command to handset\n", 0x59, nullptr, nullptr},
};

const SubMenu kRfMenu = {RF_MENU, display_rf_menu, kRfKeys, std::size(kRfKeys), nullptr, 0};

}  // namespace

void display_rf_menu() { draw_menu("RF command sub menu", kRfLines, std::size(kRfLines)); }

MENU_STATE_T handle_rf_keypress(signed char keypress) { return handle_sub_menu_key(kRfMenu, keypress); }
