#include "fixture.h"

#include <sstream>

#include "codes.h"
#include "ft.h"

void FtTest::SetUp() {
  reset_globals();
  console_use(&console);
  com_ptr = &port;
}

void FtTest::TearDown() {
  console_use(nullptr);
  com_ptr = nullptr;
}

std::vector<UINT8> FtTest::hex(const std::string& text) {
  std::vector<UINT8> out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<UINT8>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::vector<UINT8> FtTest::downlink(UINT8 command, const std::vector<UINT8>& data, UINT8 error) {
  std::vector<UINT8> f = {0x02, 0x1F, command};
  unsigned field = static_cast<unsigned>(data.size()) + 2;
  f.push_back(static_cast<UINT8>(field & 0xFF));
  if (has_long_length(command)) f.push_back(static_cast<UINT8>(field >> 8));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(error);
  UINT8 sum = 0;
  for (UINT8 b : f) sum = static_cast<UINT8>(sum + b);
  f.push_back(static_cast<UINT8>(0xFF - sum));
  return f;
}
