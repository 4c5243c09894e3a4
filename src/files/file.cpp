// Placeholder for the data file module: the calibration reader cannot open
// files yet, so an upload sends nothing.
#include "console.h"
#include "files.h"

BOOL parse_calibration_data_file(UINT8*, UINT8*, UINT16*, UINT16*) {
  char name[601];
  con_printf("Enter calibration data filename: ");
  con_gets(name, sizeof name);
  con_printf("-- ERROR : Could not open %s --\n\n", name);
  return 0;
}
