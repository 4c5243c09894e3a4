// The main menu as drawn at the start of a program (19200 baud), exactly.
#pragma once

// Every line ends in a bare newline and the text opens with a form feed, so a comparison must
// allow for carriage returns a terminal adds; sizeof also counts the closing NUL, one more than
// the text's length.
inline constexpr char kMainMenu[] =
    "\f"
    "------------------------------------------------------------------------------\n"
    "QUENDRAL GSM FACTORY TEST INTERFACE : Main menu : 19200 baud\n"
    "(Version 2.24 Korvalin TELM : Feb 26 2003)\n"
    "------------------------------------------------------------------------------\n"
    "1. Verify handset present and responding\n"
    "2. Download NVR calibration data and store to file\n"
    "3. Upload calibration data file and store to NVR\n"
    "4. Set baud rate\n"
    "5. Hardware Reset\n"
    "6. RF menu\n"
    "7. MMI board menu\n"
    "8. Non-volatile storage menu\n"
    "9. Audio menu\n"
    "A. Miscellaneous menu\n"
    "0. Quit\n";
