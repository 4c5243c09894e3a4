// IMEI entry: BCD packing, the check digit, the repeated prompt, end of input.
#include <algorithm>
#include <iterator>
#include <string>

#include "fixture.h"
#include "imei.h"

namespace {

class ImeiEntry : public FtTest {
 protected:
  // The 9 bytes written for one accepted line, checking nothing else is touched.
  std::vector<UINT8> enter(const std::string& line) {
    UINT8 buffer[IMEI_BYTES + 2];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    console.feed_line(line);
    get_user_imei(buffer + 1);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[IMEI_BYTES + 1], 0xEE) << "written past the 9 bytes";
    return std::vector<UINT8>(buffer + 1, buffer + 1 + IMEI_BYTES);
  }
};

TEST_F(ImeiEntry, PacksDigitsAndCheckDigit) {
  struct Case {
    const char* name;
    const char* line;
    const char* bytes;
    int check_digit;
  };
  const Case kCases[] = {
      {"digits 1 to 9, 0, 1 to 6", "1234567890123456", "12 34 56 78 90 12 34 56 70", 7},
      {"a known IMEI, 49015420323751-8", "4901542032375100", "49 01 54 20 32 37 51 00 80", 8},
      {"sum a multiple of 10 gives 0", "4901542032375001", "49 01 54 20 32 37 50 01 00", 0},
      {"all zeros", "0000000000000000", "00 00 00 00 00 00 00 00 00", 0},
      {"SVN is packed but not summed", "0000000000000099", "00 00 00 00 00 00 00 99 00", 0},
      {"letter A at an even position: nibble 1, adds 17", "A234567890123456", "12 34 56 78 90 12 34 56 10", 1},
      {"letter A at an odd position: nibble 1, adds 3 + 4", "1A34567890123456", "11 34 56 78 90 12 34 56 40", 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enter(c.line), hex_bytes(c.bytes));
    EXPECT_EQ(console.take_screen(), std::string("16 BCD digits required\nEnter IMEI: ") + c.line +
                                         "\nCalculated GSM 02.16 check digit: " + std::to_string(c.check_digit) +
                                         "\n");
  }
}

TEST_F(ImeiEntry, WrongLengthsAskAgain) {
  const std::string too_long(150, '1');
  for (const std::string& line : {std::string(""), std::string("123456789012345"), std::string("12345678901234567"),
                                  too_long}) {
    console.feed_line(line);
  }
  EXPECT_EQ(enter("1234567890123456"), hex_bytes("12 34 56 78 90 12 34 56 70"));
  const std::string ask = "16 BCD digits required\nEnter IMEI: ";
  EXPECT_EQ(console.take_screen(), ask + "\n" + ask + "123456789012345\n" + ask + "12345678901234567\n" + ask +
                                       std::string(99, '1') + "\n" + ask +
                                       "1234567890123456\nCalculated GSM 02.16 check digit: 7\n");
}

TEST_F(ImeiEntry, EndOfInputEndsTheEntry) {
  UINT8 buffer[IMEI_BYTES];
  console.feed_line("12345");
  EXPECT_THROW(get_user_imei(buffer), ConsoleClosed);
  EXPECT_EQ(console.take_screen(), "16 BCD digits required\nEnter IMEI: 12345\n16 BCD digits required\nEnter IMEI: ");
}

}  // namespace
