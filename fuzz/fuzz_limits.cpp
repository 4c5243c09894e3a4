// Any text as a limits file: it is read and checked, or refused with a line
// and a reason; a file that is read chooses variants and judges values.
#include <cmath>
#include <cstdint>
#include <string>

#include "limits_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  LimitsFile file;
  std::string error;
  if (!parse_limits(text, "fuzz.toml", &file, &error)) {
    if (error.compare(0, 10, "fuzz.toml:") != 0) __builtin_trap();  // every refusal names the file
    return 0;
  }
  for (const char* imei : {"35891200000001002", "35891300000001008", "0", ""}) {
    const LimitsVariant* v = variant_for_imei(file, imei);
    if (v == nullptr) continue;
    for (const auto& [name, limit] : v->limits) {
      if (!(limit.low <= limit.high) || !std::isfinite(limit.low) || !std::isfinite(limit.high)) __builtin_trap();
      const double values[] = {limit.low, limit.high, (limit.low + limit.high) / 2, limit.low - 1,
                               std::nan(""), HUGE_VAL};
      for (double value : values) {
        Verdict verdict = judge(value, limit);
        bool inside = limit.low <= value && value <= limit.high;
        if ((verdict == Verdict::Fail) == inside) __builtin_trap();
      }
      if (find_limit(*v, name) != &limit) __builtin_trap();
    }
  }
  return 0;
}
