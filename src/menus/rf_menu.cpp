// RF command menu: radio test and calibration commands, one row per key.
#include "menu_keys.h"
#include "menus.h"

namespace {

// Gain imbalance: the value doubled and ORed with 0xC0 in 16 bits, low byte sent.
bool gain_imbalance(const TypedInput& input, UplinkPayload& payload) {
  // The OR sets bits 6 and 7 whatever was typed, and doubling leaves bit 0 clear, so just the low
  // five bits of the field reach the handset. A typed 5 gives 10, 0x0A, and is sent as 0xCA; a
  // typed 33 gives 66, 0x42, and is sent as 0xC2, the same byte as for 1.
  UINT16 doubled = static_cast<UINT16>(input.fields[0] * 2u);
  payload.bytes[0] = static_cast<UINT8>((doubled | 0xC0u) & 0xFF);
  payload.length = 1;
  return true;
}

// Memory read: the address word, then the low byte of the number of words.
bool memory_read(const TypedInput& input, UplinkPayload& payload) {
  put_le16(payload.bytes, input.fields[0]);
  // The count has one byte in the packet, so it wraps at 256: 300 words typed are sent as 44, and
  // 256 as 0. It sits at index 2 because the address word takes bytes 0 and 1.
  payload.bytes[2] = static_cast<UINT8>(input.fields[1] & 0xFF);
  payload.length = 3;
  return true;
}

// IP2 coefficients: magI and magQ go in the first packet, tempI and tempQ in
// this second one.
bool ip2_temp_coefficients(const TypedInput& input, UplinkPayload& payload) {
  // Both packets are built from the same typed line, so this one starts at field 2. The row for
  // key P has to ask for its four values in the order magI, magQ, tempI, tempQ for these indexes
  // to hold.
  put_le16(payload.bytes, input.fields[2]);
  // The second word starts at byte 2, straight after the first, which makes the payload four bytes
  // long.
  put_le16(payload.bytes + 2, input.fields[3]);
  payload.length = 4;
  return true;
}

// Shared by the GSM900 and DCS1800 rows, which both send five words; a change in the number of
// values asked for here needs the same change to words<5> in both rows.
constexpr char kTxParameters[] = "Enter transmit parameters (0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE): ";
// Shared by the DSP and IA read rows; memory_read counts on the address being the first value and
// the number of words the second.
constexpr char kReadMemory[] = "Enter starting address & number of words: ";
// Shared by the DSP and IA write rows, where words<2> carries the address and one data word.
constexpr char kWriteMemory[] = "Enter starting address & data: ";

using C = Conversion;

// A row chains what its key does: the prompt with the conversion for the typed values, the line
// printed, and the command number with the function that fills its payload. Payload functions read
// the typed fields by position, so prompt, conversion and payload have to change together. Key P
// has two sends because its four values are split over commands 0x42 and 0x4A.
constexpr MenuRow kRfRows[] = {
    kVerifyRow,
    kInitAnalogRow,
    key('3', "Set channel")
        .asks("Enter channel number: ", C::DEC)
        .says("Sending channel command to handset\n")
        .sends(0x06, words<1>),
    key('4', "Set transmit mode")
        .asks("Enter mode (0=Null, 1=ConstTx, 2=BurstTx, 3=InvConstTx, 4=InvBurstTx): ", C::DEC)
        .says("Sending transmit mode setup command to handset\n")
        .sends(0x05, low_byte),
    key('5', "Set transmit power")
        .asks("Enter transmit power: ", C::DEC)
        .says("Sending transmit power to handset\n")
        .sends(0x07, low_byte),
    key('6', "Set GSM900 transmit parameters")
        .asks(kTxParameters, C::HEX)
        .says("Sending GSM900 transmit parameters to handset\n")
        .sends(0x08, words<5>),
    key('7', "Set DCS1800 transmit parameters")
        .asks(kTxParameters, C::HEX)
        .says("Sending DCS1800 transmit parameters to handset\n")
        .sends(0x22, words<5>),
    key('8', "Set CCXOI DAC")
        .asks("Enter CCXOI DAC value: ", C::HEX)
        .says("Sending CCXOI DAC value to handset\n")
        .sends(0x39, words<1>),
    key('9', "Set CCXOO DAC")
        .asks("Enter CCXOO DAC value: ", C::HEX)
        .says("Sending CCXOO DAC value to handset\n")
        .sends(0x37, words<1>),
    key('A', "Set CCXO polynomial")
        .asks("Enter CCXO polynomial (0xAAAA 0xBBBB 0xCCCC 0xDDDD 0xEEEE 0xFFFF): ", C::HEX)
        .sends(0x0B, words<6>),
    key('B', "Measure frequency error").says("Sending read frequency error command to handset\n").sends(0x0E),
    key('C', "Recover CCXO frequency error prfile")
        .says("Sending recover CCXO frequency error profile command to handset\n")
        .sends(0x38, fixed_byte<1>),
    key('D', "Set reciver gain code")
        .asks("Enter Rx gain code: ", C::HEX)
        .says("Sending Rx gain code to handset\n")
        .sends(0x0C, words<1>),
    key('E', "Measure RSSI").says("Sending power measurement command to handset\n").sends(0x0D),
    key('F', "Recover gain stage RSSI profile")
        .says("Sending recover rx gain RSSI profile command to handset\n")
        .sends(0x10),
    key('G', "Set TxIQ gain imbalance")
        .asks("Enter TxIQ gain imbalance: ", C::DEC)
        .says("Sending gain imbalance command to handset\n")
        .sends(0x09, gain_imbalance),
    key('H', "Set TxIQ quadrature")
        .asks("Enter TxIQ quadrature: ", C::DEC)
        .says("Sending quadrature command to handset\n")
        .sends(0x3F, low_byte),
    key('I', "Set TxI DC offset")
        .asks("Enter TxI DC offset: ", C::DEC)
        .says("Sending DC offset command to handset\n")
        .sends(0x12, low_byte),
    key('J', "Set TxQ DC offset")
        .asks("Enter TxQ DC offset: ", C::DEC)
        .says("Sending DC offset command to handset\n")
        .sends(0x13, low_byte),
    key('K', "Read current RF status").says("Sending return RF status command to handset\n").sends(0x11),
    key('L', "Read DSP memory")
        .asks(kReadMemory, C::HEX_DEC)
        .says("Sending read DSP memory command to handset\n")
        .sends(0x3B, memory_read),
    key('M', "Write DSP memory")
        .asks(kWriteMemory, C::HEX)
        .says("Sending write DSP memory command to handset\n")
        .sends(0x3C, words<2>),
    key('N', "Read IA memory")
        .asks(kReadMemory, C::HEX_DEC)
        .says("Sending read IA memory command to handset\n")
        .sends(0x3D, memory_read),
    key('O', "Write IA memory")
        .asks(kWriteMemory, C::HEX)
        .says("Sending write IA memory command to handset\n")
        .sends(0x3E, words<2>),
    key('P', "Set IP2 coefficients")
        .asks("Enter IP2 mag & temp coeffs (magI magQ tempI tempQ): ", C::HEX)
        .says("Sending IP2 coefficients to handset\n")
        .sends(0x42, words<2>)
        .sends(0x4A, ip2_temp_coefficients),
    key('Q', "Measure IP2 offset")
        .asks("Enter IP2 mag & temp coeffs (magI magQ N): ", C::HEX)
        .says("Sending measure IP2 offset command to handset\n")
        .sends(0x43, words<3>),
    key('R', "Start IP2 calibration")
        .asks("Enter IP2 mag & temp coeffs (magI magQ): ", C::HEX)
        .says("Sending start IP2 calibration command to handset\n")
        .sends(0x44, words<2>),
    key('S', "End IP2 calibration").says("Sending end IP2 calibration command to handset\n").sends(0x45),
    key('T', "Set PCS band").says("Sending start PCS band command to handset\n").sends(0x46),
    key('U', "Calculate bandgap tuning").says("Sending bandgap tuning command to handset\n").sends(0x59),
};

}  // namespace

// Drawing and key handling both work from this one object, so a row added to kRfRows reaches the
// screen and the keyboard together.
constexpr Menu kRfMenu(RF_MENU, "RF command sub menu", kRfRows);

void display_rf_menu() { draw_menu(kRfMenu); }

// The returned state comes straight from handle_menu_key; nothing is kept here between keys.
MENU_STATE_T handle_rf_keypress(signed char keypress) { return handle_menu_key(kRfMenu, keypress); }
