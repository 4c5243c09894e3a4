// Simulated handset: the non-volatile store: identity, battery calibration,
// version texts, flash initialisation and the MMI records.
#include <algorithm>
#include <string>

#include "sim_handlers.h"

namespace {

const char kSerialNumber[] = "QT0311-004817";
const char kTestMessage[] = "FT PASS STN4 2003-02-21";
const UINT8 kBatteryCal[BATT_CAL_SIZE] = {0x5A, 0x3C, 0xB4, 0x1E, 0x02, 0x7F, 0x10, 0xC8};
const char kDspVersion[] = "DSP 2.05.11 ROM-B patch 3";
const char kBuildInformation[] = "MCU 3.12 build 0217 (Feb 21 2003 14:02:11)";
constexpr UINT8 kErased = 0xFF;  // what unwritten flash reads as

// Appends the characters without a terminating zero, so the length of the answer's data is the
// length of the text.
void put_text(std::vector<UINT8>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Every nibble a decimal digit; the check digit's byte has a zero low nibble.
bool is_bcd_imei(const std::vector<UINT8>& p) {
  // Reads exactly IMEI_BYTES bytes, so the payload must hold at least that many; later bytes are
  // ignored. 0x49 passes, 0x3A fails on its low nibble.
  for (std::size_t i = 0; i < IMEI_BYTES; ++i) {
    if ((p[i] >> 4) > 9 || (p[i] & 0x0F) > 9) return false;
  }
  return (p[IMEI_BYTES - 1] & 0x0F) == 0;
}

// Text fields: the bytes sent (a terminating zero included or not), cut to
// the field, the rest of the field cleared.
template <std::size_t N>
void store_text(std::array<UINT8, N>& field, const std::vector<UINT8>& p) {
  // Cleared first, so a shorter text leaves no tail of the longer one before it.
  field.fill(0);
  // The smaller size bounds both the read and the write. A text of N bytes or more fills the field
  // and leaves no zero at its end.
  std::copy_n(p.begin(), std::min(p.size(), N), field.begin());
}

bool valid_record(UINT16 record) { return record < MMI_RECORD_COUNT; }

// Only pages that were written exist in the map. Looking up with find() keeps a read from creating
// one; an absent page reads as erased throughout. Offset PAGE_SIZE + 3 is byte 3 of page 1.
UINT8 downloadable_at(const MmiStore& m, UINT32 offset) {
  auto it = m.pages.find(offset / PAGE_SIZE);
  return it == m.pages.end() ? kErased : it->second[offset % PAGE_SIZE];
}

void set_downloadable(MmiStore& m, UINT32 offset, UINT8 value) {
  auto it = m.pages.find(offset / PAGE_SIZE);
  if (it == m.pages.end()) {
    // A new page starts out as zeros, so it is filled with the erased value before the one byte is
    // set; otherwise its untouched bytes would change from 0xFF to 0 on the first write nearby.
    it = m.pages.emplace(offset / PAGE_SIZE, std::array<UINT8, PAGE_SIZE>{}).first;
    it->second.fill(kErased);
  }
  it->second[offset % PAGE_SIZE] = value;
}

// Offset and length of a downloadables request: within the area, 1..1000 bytes.
bool valid_span(UINT32 offset, UINT16 length) {
  // The offset is checked before the subtraction, which would wrap for an offset beyond the area.
  // Comparing against the remaining room also avoids offset + length, which can wrap: 0xFFFFFFFF +
  // 2 gives 1 in 32 bits. Ten bytes before the end, length 10 passes and 11 fails.
  return length >= 1 && length <= MMI_DOWNLOADABLES_MAX && offset < DOWNLOADABLES_AREA &&
         length <= DOWNLOADABLES_AREA - offset;
}

}  // namespace

// Resets the identity fields, the battery calibration and the version texts; the MMI records and
// the flash flags keep their values.
void set_factory_identity(HandsetState& s) {
  s.imei_stored = false;
  s.imei.fill(0);
  text_into(s.serial.data(), SERIAL_NUMBER_SIZE, kSerialNumber);
  text_into(s.test_message.data(), TEST_MESSAGE_SIZE, kTestMessage);
  std::copy_n(kBatteryCal, BATT_CAL_SIZE, s.battery_cal.begin());
  s.dsp_version = kDspVersion;
  s.build_information = kBuildInformation;
}

// The IMEI can be stored once: no handler here clears imei_stored. The digits are checked first,
// so a malformed IMEI gets the BCD error even when one is already in store.
void sim_store_imei(HandsetState& s, const SimRequest& q, SimReply& r) {
  if (!is_bcd_imei(q.payload)) {
    r.error = SIM_ERR_IMEI_NOT_BCD;
  } else if (s.imei_stored) {
    r.error = SIM_ERR_IMEI_STORED;
  } else {
    std::copy_n(q.payload.begin(), IMEI_BYTES, s.imei.begin());
    s.imei_stored = true;
  }
}

void sim_read_imei(HandsetState& s, const SimRequest&, SimReply& r) {
  // The flag decides, not the bytes, which are zeros in a blank store.
  if (!s.imei_stored) {
    r.error = SIM_ERR_IMEI_BLANK;
    return;
  }
  r.data.assign(s.imei.begin(), s.imei.end());
}

// Sends the whole field with its zero padding, so the answer has the same length whatever the
// text.
void sim_read_serial(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.assign(s.serial.begin(), s.serial.end());
}
void sim_write_serial(HandsetState& s, const SimRequest& q, SimReply&) { store_text(s.serial, q.payload); }

void sim_read_test_message(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.assign(s.test_message.begin(), s.test_message.end());
}
void sim_write_test_message(HandsetState& s, const SimRequest& q, SimReply&) { store_text(s.test_message, q.payload); }

void sim_read_battery_cal(HandsetState& s, const SimRequest&, SimReply& r) {
  r.data.assign(s.battery_cal.begin(), s.battery_cal.end());
}
void sim_store_battery_cal(HandsetState& s, const SimRequest& q, SimReply&) {
  // Needs BATT_CAL_SIZE bytes in the payload; the values are stored unchecked and replace the old
  // ones.
  std::copy_n(q.payload.begin(), BATT_CAL_SIZE, s.battery_cal.begin());
}

void sim_dsp_version(HandsetState& s, const SimRequest&, SimReply& r) { put_text(r.data, s.dsp_version); }
void sim_build_information(HandsetState& s, const SimRequest&, SimReply& r) { put_text(r.data, s.build_information); }

// The initialisation completes at once: the flag is set here and the next query succeeds. The two
// areas have separate flags, so one init does not satisfy the other's query.
void sim_init_flash_read_write(HandsetState& s, const SimRequest&, SimReply&) { s.flash_read_write_done = true; }
void sim_init_flash_read_only(HandsetState& s, const SimRequest&, SimReply&) { s.flash_read_only_done = true; }

// The queries answer success once the init has run, else "not finished".
void sim_query_flash_read_write(HandsetState& s, const SimRequest&, SimReply& r) {
  if (!s.flash_read_write_done) r.error = SIM_ERR_FLASH_NOT_DONE;
}
void sim_query_flash_read_only(HandsetState& s, const SimRequest&, SimReply& r) {
  if (!s.flash_read_only_done) r.error = SIM_ERR_FLASH_NOT_DONE;
}

// Answer: record number, then the 28 record bytes.
void sim_read_small_record(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT16 record = get_le16(&q.payload[0]);
  if (!valid_record(record)) {
    r.error = SIM_ERR_PARAMETERS;
    return;
  }
  put16(r.data, record);
  auto it = s.mmi.small.find(record);
  // A valid record that was never stored is answered as erased bytes, not as an error, and find()
  // keeps the read from adding an entry.
  if (it == s.mmi.small.end()) {
    r.data.insert(r.data.end(), MMI_SMALL_RECORD_SIZE, kErased);
  } else {
    r.data.insert(r.data.end(), it->second.begin(), it->second.end());
  }
}

void sim_store_small_record(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT16 record = get_le16(&q.payload[0]);
  if (!valid_record(record)) {
    r.error = SIM_ERR_PARAMETERS;
    return;
  }
  // The index operator creates the record on its first store. The payload must hold the two number
  // bytes and a full record, since the copy length is fixed.
  std::copy_n(q.payload.begin() + 2, MMI_SMALL_RECORD_SIZE, s.mmi.small[record].begin());
}

// Request: record, length n (1..4092). Answer: record, n, the n bytes (erased
// beyond what was stored).
void sim_read_large_record(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT16 record = get_le16(&q.payload[0]);
  UINT16 length = get_le16(&q.payload[2]);
  if (!valid_record(record) || length < 1 || length > MMI_LARGE_RECORD_MAX) {
    r.error = SIM_ERR_PARAMETERS;
    return;
  }
  put16(r.data, record);
  put16(r.data, length);
  auto it = s.mmi.large.find(record);
  // Caps the copy at what is both stored and asked for. With 10 bytes stored and 16 requested, 10
  // are copied and 6 erased ones follow; with 20 stored, the first 16 go out.
  std::size_t stored = it == s.mmi.large.end() ? 0 : std::min<std::size_t>(it->second.size(), length);
  if (stored > 0) r.data.insert(r.data.end(), it->second.begin(), it->second.begin() + static_cast<long>(stored));
  r.data.insert(r.data.end(), length - stored, kErased);
}

void sim_store_large_record(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT16 record = get_le16(&q.payload[0]);
  UINT16 length = get_le16(&q.payload[2]);
  if (!valid_record(record) || length < 1 || length > MMI_LARGE_RECORD_MAX) {
    r.error = SIM_ERR_PARAMETERS;
    return;
  }
  // The length is part of the request, so the payload is measured against it here: a length of 100
  // needs 104 bytes. Extra bytes are ignored.
  if (q.payload.size() < 4u + length) {
    r.error = SIM_ERR_SHORT_PAYLOAD;
    return;
  }
  // Replaces the record as a whole. Storing 10 bytes over 100 drops the other 90, which then read
  // as erased.
  s.mmi.large[record].assign(q.payload.begin() + 4, q.payload.begin() + 4 + length);
}

// Request: 32-bit offset, length n (1..1000). Answer: offset, n, the n bytes.
void sim_read_downloadables(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT32 offset = get_le32(&q.payload[0]);
  UINT16 length = get_le16(&q.payload[4]);
  if (!valid_span(offset, length)) {
    r.error = SIM_ERR_PARAMETERS;
    return;
  }
  // Copies the request's first six bytes, so offset and length come back exactly as sent.
  r.data.assign(q.payload.begin(), q.payload.begin() + 6);
  // Each byte finds its own page, so a span may cross a page boundary.
  for (UINT32 i = 0; i < length; ++i) r.data.push_back(downloadable_at(s.mmi, offset + i));
}

void sim_store_downloadables(HandsetState& s, const SimRequest& q, SimReply& r) {
  UINT32 offset = get_le32(&q.payload[0]);
  UINT16 length = get_le16(&q.payload[4]);
  if (!valid_span(offset, length)) {
    r.error = SIM_ERR_PARAMETERS;
    return;
  }
  if (q.payload.size() < 6u + length) {
    r.error = SIM_ERR_SHORT_PAYLOAD;
    return;
  }
  // Reached only after both checks, so a refused request changes nothing. Bytes outside the span
  // keep their values, unlike in a large record.
  for (UINT32 i = 0; i < length; ++i) set_downloadable(s.mmi, offset + i, q.payload[6 + i]);
}
