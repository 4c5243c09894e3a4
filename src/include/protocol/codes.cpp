#include "codes.h"

const char* const command_description[COMMAND_COUNT] = {
    "Communications Error",  // 0x00
    "Verify handset present",  // 0x01
    "Upload calibration data",  // 0x02
    "Download calibration data",  // 0x03
    "Initialize analog command",  // 0x04
    "Set transmit mode command",  // 0x05
    "Set channel command",  // 0x06
    "Set transmit power command",  // 0x07
    "Set GSM900 transmit parameters",  // 0x08
    "Set transmit IQ gain imbalance",  // 0x09
    "Set CCXO DAC",  // 0x0A
    "Set CCXO polynomial",  // 0x0B
    "Set receive gain",  // 0x0C
    "Measure RSSI",  // 0x0D
    "Measure frequency error",  // 0x0E
    "Recover CCXO frequnecy error profile",  // 0x0F
    "Recover gain stage RSSI profile",  // 0x10
    "Return RF status",  // 0x11
    "Set transmit I DC offset",  // 0x12
    "Set transmit Q DC offset",  // 0x13
    "Keypad test",  // 0x14
    "Stop keypad test",  // 0x15
    "Undefined command",  // 0x16
    "Undefined command",  // 0x17
    "Undefined command",  // 0x18
    "Undefined command",  // 0x19
    "Store IMEI data",  // 0x1A
    "Read IMEI data",  // 0x1B
    "Baud rate setup",  // 0x1C
    "Partial calibration data upload",  // 0x1D
    "Generate audio tone",  // 0x1E
    "Enable audio loopback",  // 0x1F
    "Generate alerter tone",  // 0x20
    "Return audio status",  // 0x21
    "Set DCS1800 transmit parameters",  // 0x22
    "Checksum FLASH",  // 0x23
    "Read factory serial number",  // 0x24
    "Read factory test message",  // 0x25
    "Write factory serial number",  // 0x26
    "Write factory test message",  // 0x27
    "Store Real Time Clock data",  // 0x28
    "Read Real Time Clock data",  // 0x29
    "Real Time Clock Alarm Status",  // 0x2A
    "Read ADC",  // 0x2B
    "Read batt voltage ADC",  // 0x2C
    "Read battery calibration data",  // 0x2D
    "Store battery calibration data",  // 0x2E
    "Read DSP firmware version",  // 0x2F
    "Read microcontroller build information",  // 0x30
    "Set PMIC LDO regulators",  // 0x31
    "Read PMIC regulator fault status",  // 0x32
    "Power off handset\nThe handset power is being held by an external signal eg. power key or DTR",  // 0x33
    "Read PMIC input status register",  // 0x34
    "Perform handset hardware reset",  // 0x35
    "Set transmit power command",  // 0x36
    "Set CCXO output DAC",  // 0x37
    "Recover CCXO frequency error profile",  // 0x38
    "Set CCXO input DAC",  // 0x39
    "GPIO control test",  // 0x3A
    "Read DSP memory command",  // 0x3B
    "Write DSP memory command",  // 0x3C
    "Read IA memory command",  // 0x3D
    "Write IA memory command",  // 0x3E
    "Set transmit IQ quadrature",  // 0x3F
    "Initialize flash API data",  // 0x40
    "Initialize flash API data",  // 0x41
    "Set IP2 mag coefficients",  // 0x42
    "Measure IP2 offsets",  // 0x43
    "Start IP2 calibration",  // 0x44
    "End IP2 calibration",  // 0x45
    "Start PCS band",  // 0x46
    "Download Partial Cal Data",  // 0x47
    "Init flash calibration data",  // 0x48
    "Init flash calibration data",  // 0x49
    "Set IP2 temp coefficients",  // 0x4A
    "Set PMIC reg",  // 0x4B
    "Get PMIC reg",  // 0x4C
    "Read current ADC",  // 0x4D
    "Is flash API init done",  // 0x4E
    "Read batt temperature ADC",  // 0x4F
    "Read temperature in Centigrade",  // 0x50
    "Customer command",  // 0x51
    "Read GPIO status",  // 0x52
    "Read small MMI record",  // 0x53
    "Store small MMI record",  // 0x54
    "Read large MMI record",  // 0x55
    "Store large MMI record",  // 0x56
    "Read MMI downloadables",  // 0x57
    "Store MMI downloadables",  // 0x58
    "Bandgap tuning",  // 0x59
    "Is flash read-only init done",  // 0x5A
};

const char* const error_message[ERROR_COUNT] = {
    "Command successful",  // 0x00
    "Invalid header byte",  // 0x01
    "Invalid direction byte",  // 0x02
    "Invalid length byte",  // 0x03
    "Invalid checksum byte",  // 0x04
    "Timeout waiting for data",  // 0x05
    "Handset did not recognize uplink command byte",  // 0x06
    "Command data buffer length invalid; insufficient data to process command",  // 0x07
    "NVR write error",  // 0x08
    "NVR read error",  // 0x09
    "NVR store blank",  // 0x0A
    "NVR store corrupt",  // 0x0B
    "Invalid mode data",  // 0x0C
    "Invalid channel number",  // 0x0D
    "Invalid power level",  // 0x0E
    "Invalid gain code",  // 0x0F
    "Initialize failure",  // 0x10
    "Hanset requires analog initialization",  // 0x11
    "No frame interrupt",  // 0x12
    "Frequency error not available",  // 0x13
    "RSSI not available",  // 0x14
    "DSP echo test failed",  // 0x15
    "Command not available during constant transmit mode",  // 0x16
    "TxIQ gain imbalance out of range",  // 0x17
    "Available test",  // 0x18
    "Available test",  // 0x19
    "Available test",  // 0x1A
    "IMEI not BCD; all nibbles must be 0-9",  // 0x1B
    "IMEI store corrupt",  // 0x1C
    "IMEI store blank",  // 0x1D
    "An IMEI is already stored, it is not possible overwrite a stored IMEI",  // 0x1E
    "Invalid baud rate, rate byte must be 0-3",  // 0x1F
    "Invalid calibration update scope. Check binary compatibility",  // 0x20
    "Invalid tone data byte. Must be 0-2",  // 0x21
    "Invalid loopback data. Must be 0-4",  // 0x22
    "Invalid alerter data. Must be 0-1",  // 0x23
    "Insufficient RSSI. Expecting -40dB from testset",  // 0x24
    "Invalid FLASH size. Must be 0-1",  // 0x25
    "Invalid RTC scope. Must be 0-1",  // 0x26
    "Invalid RTC years. Must greater than 1995",  // 0x27
    "Invalid RTC months. Must be 1-12",  // 0x28
    "Invalid RTC days. Must be 1-31",  // 0x29
    "Invalid RTC hours. Must be 0-23",  // 0x2A
    "Invalid RTC minutes. Must be 0-59",  // 0x2B
    "Invalid RTC seconds. Must be 0-59",  // 0x2C
    "Invalid Regulator",  // 0x2D
    "PMIC read error",  // 0x2E
    "PMIC write error",  // 0x2F
    "Failed hardware initialization",  // 0x30
    "DSP echo test failed during analog initialization",  // 0x31
    "TxIQ gain quadrature out of range",  // 0x32
    "Invalid GPIO control number",  // 0x33
    "Flash API init failed",  // 0x34
    "Invalid PMIC register",  // 0x35
    "Invalid parameters",  // 0x36
    "NVM device is not available",  // 0x37
    "FLASH API initialization not finished",  // 0x38
};

const key_lookup_entry key_lookup[KEY_LOOKUP_COUNT] = {
    {"ZERO_KEY_IN", 0x00},
    {"ONE_KEY_IN", 0x01},
    {"TWO_KEY_IN", 0x02},
    {"THREE_KEY_IN", 0x03},
    {"FOUR_KEY_IN", 0x04},
    {"FIVE_KEY_IN", 0x05},
    {"SIX_KEY_IN", 0x06},
    {"SEVEN_KEY_IN", 0x07},
    {"EIGHT_KEY_IN", 0x08},
    {"NINE_KEY_IN", 0x09},
    {"STAR_KEY_IN", 0x0A},
    {"POUND_KEY_IN", 0x0B},
    {"LEFT_KEY_IN", 0x0C},
    {"UP_KEY_IN", 0x0D},
    {"RIGHT_KEY_IN", 0x0E},
    {"SEND_KEY_IN", 0x0F},
    {"DOWN_KEY_IN", 0x10},
    {"END_KEY_IN", 0x11},
    {"VOL_DOWN_KEY_IN", 0x12},
    {"VOL_UP_KEY_IN", 0x13},
    {"CLEAR_KEY_IN", 0x14},
    {"FUNCTION_1_KEY_IN", 0x15},
    {"FUNCTION_2_KEY_IN", 0x16},
    {"ZERO_KEY_OUT", 0x80},
    {"ONE_KEY_OUT", 0x81},
    {"TWO_KEY_OUT", 0x82},
    {"THREE_KEY_OUT", 0x83},
    {"FOUR_KEY_OUT", 0x84},
    {"FIVE_KEY_OUT", 0x85},
    {"SIX_KEY_OUT", 0x86},
    {"SEVEN_KEY_OUT", 0x87},
    {"EIGHT_KEY_OUT", 0x88},
    {"NINE_KEY_OUT", 0x89},
    {"STAR_KEY_OUT", 0x8A},
    {"POUND_KEY_OUT", 0x8B},
    {"LEFT_KEY_OUT", 0x8C},
    {"UP_KEY_OUT", 0x8D},
    {"RIGHT_KEY_OUT", 0x8E},
    {"SEND_KEY_OUT", 0x8F},
    {"DOWN_KEY_OUT", 0x90},
    {"END_KEY_OUT", 0x91},
    {"VOL_DOWN_KEY_OUT", 0x92},
    {"VOL_UP_KEY_OUT", 0x93},
    {"CLEAR_KEY_OUT", 0x94},
    {"FUNCTION_1_KEY_OUT", 0x95},
    {"FUNCTION_2_KEY_OUT", 0x96},
};

const char* const month_lookup[MONTH_COUNT] = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};
