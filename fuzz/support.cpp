#include "support.h"

#include "console.h"
#include "ft.h"

FuzzWorld::FuzzWorld() {
  reset_globals();
  console_use(&console);
  com_ptr = &port;
}

FuzzWorld::~FuzzWorld() {
  console_use(nullptr);
  com_ptr = nullptr;
}

void split_input(const std::uint8_t* data, std::size_t size, std::string* typed, std::string* rest) {
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t cut = 0;
  while (cut < size && data[cut] != 0) ++cut;
  typed->assign(text, cut);
  rest->assign(cut < size ? text + cut + 1 : text + size, cut < size ? size - cut - 1 : 0);
}
