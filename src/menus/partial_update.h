// Partial calibration update: one item of a calibration data file, sent with
// command 0x1D "Partial calibration data upload".
//
// The file is read into the two upload payloads (item number 15 + first half,
// item number 16 + second half). An item's packet is the size + 2 bytes of its
// payload from offset_lookup[item]: the item number over the low byte there,
// the byte after it unchanged, then the item's field. Items 1 to 23 exist;
// 0, 24 and above (after taking the low 8 bits) and entries that are not a
// number are refused, and nothing is sent.
#pragma once

#include "ft.h"

constexpr int UPDATE_ITEMS = 24;

extern const UINT8 update_size_lookup[UPDATE_ITEMS];  // size of each item's field
extern const UINT8 offset_lookup[UPDATE_ITEMS];       // offset of the field in its half
extern const UINT8 half_lookup[UPDATE_ITEMS];         // 1: in the first half, 2: the second; 0: none

// The items the list offers, 1 to LISTED_UPDATE_ITEMS (21 to 23 are sent as
// well when typed, though not listed); update_item_names[item - 1].
constexpr int LISTED_UPDATE_ITEMS = 20;
extern const char* const update_item_names[LISTED_UPDATE_ITEMS];

// Key '4' of the NVR storage menu: reads a calibration data file, then
// sends the item the operator picks.
// Asked after the list of items.
constexpr char kUpdateItemPrompt[] = "Enter update: ";

void send_partial_calibration_update();

// Lists the items, asks for one and sends it, cut out of the two upload
// payloads (246 and 248 bytes; the chosen one is changed in one byte).
void send_calibration_item(UINT8* buffer, UINT8* buffer1);
