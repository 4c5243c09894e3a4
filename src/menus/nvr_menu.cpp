// NVR storage menu: the handset's non-volatile calibration store, identity
// texts, battery calibration, flash initialisation and MMI records.
#include <cstring>
#include <iterator>

#include "console.h"
#include "convert.h"
#include "files.h"
#include "imei.h"
#include "menu_keys.h"
#include "menus.h"
#include "parse.h"
#include "partial_update.h"

namespace {

const char* const kNvrLines[] = {
    "1.  Verify handset present and responding\n",
    "2.  Read NVR calibration data and store to file\n",
    "3.  Upload calibration data file and store to NVR\n",
    "4.  Partial NVR calibration data store update\n",
    "5.  Store IMEI\n",
    "6.  Read IMEI\n",
    "7.  Store serial number\n",
    "8.  Read serial number\n",
    "9.  Store test message\n",
    "A.  Read test message\n",
    "B.  Store battery calibration data\n",
    "C.  Read battery calibration data\n",
    "D.  Read microcontroller build information\n",
    "E.  Read DSP firmware version\n",
    "F.  Serial full flash Init (G + H)\n",
    "G.  Serial init flash read-only sectors\n",
    "H.  Serial init flash read/write sectors\n",
    "I.  Parallel full flash init (J + K)\n",
    "J.  Parallel init flash read-only sectors\n",
    "K.  Parallel init flash read/write sectors\n",
    "L.  Query init flash read-only complete\n",
    "M.  Query init flash read/write complete\n",
    "N.  Read MMI Small Record\n",
    "O.  Store MMI Small Record\n",
    "P.  Read MMI Large Record\n",
    "Q.  Store MMI Large Record\n",
    "R.  Read MMI Downloadable Data\n",
    "S.  Store MMI Downloadable Data\n",
    "0.  Exit menu\n",
    "00. Quit\n",
};

// A typed text: longer than Max, its first Max characters without a
// terminator; otherwise the characters and their terminating zero; empty,
// no payload.
template <std::size_t Max>
bool typed_text(const TypedInput& input, Payload& payload) {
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
bool large_record_request(const TypedInput& input, Payload& payload) {
  INT16 data_length = read_number("Enter data length (bytes): ");
  put_word(payload.bytes, input.fields[0]);
  put_word(payload.bytes + 2, static_cast<UINT16>(data_length));
  payload.length = 4;
  return true;
}

// The offset is typed most significant half first and sent least significant
// byte first; then the data length asked for here.
bool downloadables_request(const TypedInput& input, Payload& payload) {
  INT16 data_length = read_number("Enter data length (bytes): ");
  put_word(payload.bytes, input.fields[1]);
  put_word(payload.bytes + 2, input.fields[0]);
  put_word(payload.bytes + 4, static_cast<UINT16>(data_length));
  payload.length = 6;
  return true;
}

bool imei_payload(const TypedInput&, Payload& payload) {
  get_user_imei(payload.bytes);
  payload.length = IMEI_BYTES;
  return true;
}

// What a data file reader built; a reader that fails has said why.
template <BOOL (*Reader)(UINT8*, UINT16*)>
bool file_payload(const TypedInput&, Payload& payload) {
  UINT16 length = 0;
  if (!Reader(payload.bytes, &length)) return false;
  payload.length = length;
  return true;
}

bool battery_calibration_payload(const TypedInput& input, Payload& payload) {
  if (!file_payload<parse_batt_calibration_data_file>(input, payload)) return false;
  con_printf("length %d\n", d16(payload.length));
  return true;
}

// The two upload payloads of a calibration data file, a pause apart.
void upload_calibration_file() { send_calibration_upload(true); }

const FollowUp kPartialCalData = {0x47, nullptr, false};
const FollowUp kSerialApiInit = {0x40, nullptr, true};
const FollowUp kParallelApiInit = {0x41, nullptr, true};

using C = Conversion;

const MenuKey kNvrKeys[] = {
    {'1', "Sending verify handset present command to handset\n", nullptr, C::NONE, nullptr, 0x01, nullptr, nullptr},
    {'2', "Requesting NVR calibration data from handset\n", nullptr, C::NONE, nullptr, 0x03, nullptr,
     &kPartialCalData},
    {'5', "Storing IMEI in GSM 03.03 format (TAC:6 FAC:2 SNR:6 SVN:2)\n", nullptr, C::NONE, nullptr, 0x1A,
     imei_payload, nullptr},
    {'6', "Sending read IMEI command to handset\n", nullptr, C::NONE, nullptr, 0x1B, nullptr, nullptr},
    {'7', "Sending store serial number command to handset\n(Max length 15 characters)\n", "Enter serial number: ",
     C::TEXT, nullptr, 0x26, typed_text<15>, nullptr},
    {'8', "Sending read serial number command to handset\n", nullptr, C::NONE, nullptr, 0x24, nullptr, nullptr},
    {'9', "Sending store test message command to handset\n(Max length 30 characters)\n", "Enter test message: ",
     C::TEXT, nullptr, 0x27, typed_text<30>, nullptr},
    {'A', "Sending read test message command to handset\n", nullptr, C::NONE, nullptr, 0x25, nullptr, nullptr},
    {'B', "Sending battery calibration data to handset\n", nullptr, C::NONE, nullptr, 0x2E,
     battery_calibration_payload, nullptr},
    {'C', "Sending read battery calibration data command to handset\n", nullptr, C::NONE, nullptr, 0x2D, nullptr,
     nullptr},
    {'D', "Sending read microcontroller build information command to handset\n", nullptr, C::NONE, nullptr, 0x30,
     nullptr, nullptr},
    {'E', "Sending read DSP firmware information command to handset\n", nullptr, C::NONE, nullptr, 0x2F, nullptr,
     nullptr},
    {'F', "Sending full init flash command (serial) to handset\n", nullptr, C::NONE, nullptr, 0x49, nullptr,
     &kSerialApiInit},
    {'G', "Sending init flash read-only data (serial) command to handset\n", nullptr, C::NONE, nullptr, 0x49, nullptr,
     nullptr},
    {'H', "Sending init flash read/write data (serial) command to handset\n", nullptr, C::NONE, nullptr, 0x40,
     nullptr, nullptr},
    {'I', "Sending full init flash command (parallel) to handset\n", nullptr, C::NONE, nullptr, 0x48, nullptr,
     &kParallelApiInit},
    {'J', "Sending init flash read-only data (parallel) command to handset\n", nullptr, C::NONE, nullptr, 0x48,
     nullptr, nullptr},
    {'K', "Sending init flash read/write data (parallel) command to handset\n", nullptr, C::NONE, nullptr, 0x41,
     nullptr, nullptr},
    {'L', "Sending init flash read-only complete query to handset\n", nullptr, C::NONE, nullptr, 0x5A, nullptr,
     nullptr},
    {'M', "Sending init flash read/write complete query to handset\n", nullptr, C::NONE, nullptr, 0x4E, nullptr,
     nullptr},
    {'N', "Requesting MMI small record from handset\n", "Enter record number: ", C::DEC, nullptr, 0x53, words<1>,
     nullptr},
    {'O', "Sending MMI small record to handset\n", nullptr, C::NONE, nullptr, 0x54,
     file_payload<parse_mmi_small_record>, nullptr},
    {'P', "Requesting MMI large record from handset\n", "Enter record number: ", C::DEC, nullptr, 0x55,
     large_record_request, nullptr},
    {'Q', "Sending MMI large record to handset\n", nullptr, C::NONE, nullptr, 0x56,
     file_payload<parse_mmi_large_record>, nullptr},
    {'R', "Requesting MMI downloadable data to handset\n", "Enter 32-bit offset (MS LS): ", C::HEX, nullptr, 0x57,
     downloadables_request, nullptr},
    {'S', "Sending MMI downloadable data to handset\n", nullptr, C::NONE, nullptr, 0x58,
     file_payload<parse_mmi_downloadables>, nullptr},
};

const KeyProcedure kNvrProcedures[] = {
    {'3', upload_calibration_file},
    {'4', send_partial_calibration_update},
};

const SubMenu kNvrMenu = {NVR_MENU,           display_nvr_menu, kNvrKeys, std::size(kNvrKeys), kNvrProcedures,
                          std::size(kNvrProcedures)};

}  // namespace

void display_nvr_menu() { draw_menu("NVR storage sub menu", kNvrLines, std::size(kNvrLines)); }

MENU_STATE_T handle_nvr_keypress(signed char keypress) { return handle_sub_menu_key(kNvrMenu, keypress); }
