// NVR storage menu: the handset's non-volatile calibration store, identity
// texts, battery calibration, flash initialisation and MMI records.
#include <cstring>

#include "console.h"
#include "convert.h"
#include "files.h"
#include "imei.h"
#include "menu_keys.h"
#include "menus.h"
#include "parse.h"
#include "partial_update.h"

namespace {

// A typed text: longer than Max, its first Max characters without a
// terminator; otherwise the characters and their terminating zero; empty,
// no payload.
template <std::size_t Max>
bool typed_text(const TypedInput& input, UplinkPayload& payload) {
  std::size_t len = std::strlen(input.line);
  if (len > Max) {
    std::memcpy(payload.bytes, input.line, Max);
    payload.length = static_cast<LENGTH_T>(Max);
  } else if (len >= 1) {
    std::memcpy(payload.bytes, input.line, len + 1);
    payload.length = static_cast<LENGTH_T>(len + 1);
  } else {
    payload.length = 0;
  }
  return true;
}

// Record number (typed), then the data length asked for here.
bool large_record_request(const TypedInput& input, UplinkPayload& payload) {
  INT16 data_length = read_number(file_prompt::kDataLength);
  put_le16(payload.bytes, input.fields[0]);
  put_le16(payload.bytes + 2, static_cast<UINT16>(data_length));
  payload.length = 4;
  return true;
}

// The offset is typed most significant half first and sent least significant
// byte first; then the data length asked for here.
bool downloadables_request(const TypedInput& input, UplinkPayload& payload) {
  INT16 data_length = read_number(file_prompt::kDataLength);
  put_le16(payload.bytes, input.fields[1]);
  put_le16(payload.bytes + 2, input.fields[0]);
  put_le16(payload.bytes + 4, static_cast<UINT16>(data_length));
  payload.length = 6;
  return true;
}

bool imei_payload(const TypedInput&, UplinkPayload& payload) {
  get_user_imei(payload.bytes);
  payload.length = IMEI_BYTES;
  return true;
}

// What a data file reader built; a reader that fails has said why.
template <BOOL (*Reader)(UINT8*, UINT16*)>
bool file_payload(const TypedInput&, UplinkPayload& payload) {
  UINT16 length = 0;
  if (!Reader(payload.bytes, &length)) return false;
  payload.length = length;
  return true;
}

bool battery_calibration_payload(const TypedInput& input, UplinkPayload& payload) {
  if (!file_payload<parse_batt_calibration_data_file>(input, payload)) return false;
  con_printf("length %d\n", d16(payload.length));
  return true;
}

// The two upload payloads of a calibration data file, a pause apart.
void upload_calibration_file() { send_calibration_upload(true); }

using C = Conversion;

constexpr MenuRow kNvrRows[] = {
    kVerifyRow,
    download_calibration_row("Read NVR calibration data and store to file"),
    key('3', "Upload calibration data file and store to NVR").runs(upload_calibration_file).loads(file_kind::kCalibration),
    key('4', "Partial NVR calibration data store update").runs(send_partial_calibration_update)
        .loads(file_kind::kCalibration)
        .then_asks(kUpdateItemPrompt),
    key('5', "Store IMEI")
        .says("Storing IMEI in GSM 03.03 format (TAC:6 FAC:2 SNR:6 SVN:2)\n")
        .sends(0x1A, imei_payload)
        .then_asks(kImeiPrompt),
    key('6', "Read IMEI").says("Sending read IMEI command to handset\n").sends(READ_IMEI_COMMAND),
    key('7', "Store serial number")
        .leads("Sending store serial number command to handset\n(Max length 15 characters)\n")
        .asks("Enter serial number: ", C::TEXT)
        .sends(0x26, typed_text<SERIAL_NUMBER_SIZE>),
    key('8', "Read serial number").says("Sending read serial number command to handset\n").sends(READ_SERIAL_COMMAND),
    key('9', "Store test message")
        .leads("Sending store test message command to handset\n(Max length 30 characters)\n")
        .asks("Enter test message: ", C::TEXT)
        .sends(0x27, typed_text<TEST_MESSAGE_SIZE>),
    key('A', "Read test message").says("Sending read test message command to handset\n").sends(0x25),
    key('B', "Store battery calibration data")
        .says("Sending battery calibration data to handset\n")
        .sends(0x2E, battery_calibration_payload)
        .loads(file_kind::kBattery),
    kReadBatteryCalibrationRow,
    kReadBuildInformationRow,
    read_dsp_firmware_row("Read DSP firmware version"),
    key('F', "Serial full flash Init (G + H)")
        .says("Sending full init flash command (serial) to handset\n")
        .sends(0x49)
        .pauses()
        .sends(0x40),
    key('G', "Serial init flash read-only sectors")
        .says("Sending init flash read-only data (serial) command to handset\n")
        .sends(0x49),
    key('H', "Serial init flash read/write sectors")
        .says("Sending init flash read/write data (serial) command to handset\n")
        .sends(0x40),
    key('I', "Parallel full flash init (J + K)")
        .says("Sending full init flash command (parallel) to handset\n")
        .sends(0x48)
        .pauses()
        .sends(0x41),
    key('J', "Parallel init flash read-only sectors")
        .says("Sending init flash read-only data (parallel) command to handset\n")
        .sends(0x48),
    key('K', "Parallel init flash read/write sectors")
        .says("Sending init flash read/write data (parallel) command to handset\n")
        .sends(0x41),
    key('L', "Query init flash read-only complete")
        .says("Sending init flash read-only complete query to handset\n")
        .sends(0x5A),
    key('M', "Query init flash read/write complete")
        .says("Sending init flash read/write complete query to handset\n")
        .sends(0x4E),
    key('N', "Read MMI Small Record")
        .leads("Requesting MMI small record from handset\n")
        .asks(file_prompt::kRecordNumber, C::DEC)
        .sends(0x53, words<1>)
        .saves(file_kind::kMmiSmall),
    key('O', "Store MMI Small Record")
        .says("Sending MMI small record to handset\n")
        .sends(0x54, file_payload<parse_mmi_small_record>)
        .loads(file_kind::kMmiSmall),
    key('P', "Read MMI Large Record")
        .leads("Requesting MMI large record from handset\n")
        .asks(file_prompt::kRecordNumber, C::DEC)
        .sends(0x55, large_record_request)
        .then_asks(file_prompt::kDataLength)
        .saves(file_kind::kMmiLarge),
    key('Q', "Store MMI Large Record")
        .says("Sending MMI large record to handset\n")
        .sends(0x56, file_payload<parse_mmi_large_record>)
        .loads(file_kind::kMmiLarge),
    key('R', "Read MMI Downloadable Data")
        .leads("Requesting MMI downloadable data to handset\n")
        .asks(file_prompt::kOffset, C::HEX)
        .sends(0x57, downloadables_request)
        .then_asks(file_prompt::kDataLength)
        .saves(file_kind::kMmiDownloadable),
    key('S', "Store MMI Downloadable Data")
        .says("Sending MMI downloadable data to handset\n")
        .sends(0x58, file_payload<parse_mmi_downloadables>)
        .loads(file_kind::kMmiDownloadable),
};

}  // namespace

constexpr Menu kNvrMenu(NVR_MENU, "NVR storage sub menu", kNvrRows);

void display_nvr_menu() { draw_menu(kNvrMenu); }

MENU_STATE_T handle_nvr_keypress(signed char keypress) { return handle_menu_key(kNvrMenu, keypress); }
