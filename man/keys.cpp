// ft_man_keys PAGE [OUT]: writes PAGE (ft.1) to OUT, or to standard output,
// with the parts that the menus' own tables make written afresh from them:
// every line between
//
//   .\" BEGIN menu-keys          and  .\" END menu-keys
//   .\" BEGIN partial-update-items    .\" END partial-update-items
//
// is replaced by the keys of every menu (the rows the console draws, in the
// order drawn, then the keys of '0') or by the partial update's items (their
// names, halves, offsets and packet lengths). The rest of the page is copied
// as it is. OUT may be PAGE itself.
//
// The test ManPage.KeysMatchMenuRows fails when the page is not what this
// writes; `cmake --build build --target man_keys` rewrites man/ft.1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "menu_keys.h"
#include "partial_update.h"

namespace {

// Text for roff: a backslash doubled, a line that would begin a request
// escaped, trailing blanks (drawn, unseen) left out.
std::string roff(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// One key or item of a list: the keys in bold, the text indented under them.
void entry(std::ostream& out, const std::string& keys, const std::string& text) {
  out << ".TP 5\n.B " << keys << "\n" << text << "\n";
}

// The menu key and the menu that opens `state`; false for the main menu.
bool opened_from(MENU_STATE_T state, const Menu** from, char* key) {
  for (int s = TOP_MENU; s <= MISC_MENU; ++s) {
    const Menu* menu = menu_of(static_cast<MENU_STATE_T>(s));
    for (const MenuRow& row : *menu) {
      if (row.opens_a_menu() && row.opened() == state) {
        *from = menu;
        *key = row.key();
        return true;
      }
    }
  }
  return false;
}

void menu_keys(std::ostream& out) {
  for (int s = TOP_MENU; s <= MISC_MENU; ++s) {
    const Menu& menu = *menu_of(static_cast<MENU_STATE_T>(s));
    const Menu* from = nullptr;
    char from_key = 0;
    out << ".SS \"" << roff(menu.title());
    if (opened_from(menu.state(), &from, &from_key)) out << " (" << roff(from->title()) << " key " << from_key << ")";
    out << "\"\n";
    for (const MenuRow& row : menu) {
      std::string text = roff(row.label());
      if (row.opens_a_menu()) text += ": opens the " + roff(menu_of(row.opened())->title());
      entry(out, std::string(1, row.key()), text);
    }
    for (const ZeroKey& zero : menu.zero_keys()) entry(out, zero.keys, roff(zero.label));
  }
}

const char* half_name(UINT8 half) { return half == 1 ? "first" : "second"; }

void partial_update_items(std::ostream& out) {
  for (int item = 1; item < UPDATE_ITEMS; ++item) {
    std::string name = item <= LISTED_UPDATE_ITEMS ? roff(update_item_names[item - 1]) : "(not listed, taken when typed)";
    entry(out, std::to_string(item),
          name + ": " + half_name(half_lookup[item]) + " half, offset " + std::to_string(offset_lookup[item]) + ", " +
              std::to_string(update_size_lookup[item] + 2) + " bytes");
  }
}

struct Part {
  const char* name;
  void (*write)(std::ostream&);
};
const Part kParts[] = {{"menu-keys", menu_keys}, {"partial-update-items", partial_update_items}};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: ft_man_keys PAGE [OUT]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "ft_man_keys: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream page;
  std::string line;
  const Part* inside = nullptr;
  int written = 0;
  while (std::getline(in, line)) {
    if (inside != nullptr) {
      if (line != std::string(".\\\" END ") + inside->name) continue;
      inside = nullptr;
    } else {
      for (const Part& part : kParts) {
        if (line == std::string(".\\\" BEGIN ") + part.name) inside = &part;
      }
      if (inside != nullptr) {
        page << line << "\n.PD 0\n";  // the lines of a list with no space between them
        inside->write(page);
        page << ".PD\n";
        ++written;
        continue;
      }
    }
    page << line << "\n";
  }
  if (inside != nullptr || written != static_cast<int>(sizeof kParts / sizeof kParts[0])) {
    std::fprintf(stderr, "ft_man_keys: %s lacks a BEGIN and END line of each part\n", argv[1]);
    return 1;
  }
  if (argc == 2) {
    std::cout << page.str();
    return std::cout ? 0 : 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << page.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "ft_man_keys: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
