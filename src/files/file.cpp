// Placeholder for the data file module: the readers cannot open files yet,
// so an upload or store sends nothing.
#include "console.h"
#include "files.h"

namespace {

BOOL cannot_open(const char* prompt) {
  char name[601];
  con_printf("%s", prompt);
  con_gets(name, sizeof name);
  con_printf("-- ERROR : Could not open %s --\n\n", name);
  return 0;
}

}  // namespace

BOOL parse_calibration_data_file(UINT8*, UINT8*, UINT16*, UINT16*) {
  return cannot_open("Enter calibration data filename: ");
}

BOOL parse_batt_calibration_data_file(UINT8*, UINT16*) {
  return cannot_open("Enter battery calibration data filename: ");
}

BOOL parse_mmi_small_record(UINT8*, UINT16*) { return cannot_open("Enter data filename: "); }
BOOL parse_mmi_large_record(UINT8*, UINT16*) { return cannot_open("Enter data filename: "); }
BOOL parse_mmi_downloadables(UINT8*, UINT16*) { return cannot_open("Enter data filename: "); }
