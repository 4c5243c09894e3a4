// The bytes this test program holds on the heap right now, as the allocator
// in force counts them: AddressSanitizer's own count in the sanitizer build
// (its allocator replaces malloc, and glibc's arenas then stay empty), glibc's
// mallinfo2 otherwise (the chunks in use in every arena, plus the ones mapped
// on their own). Both count what is allocated and not yet freed, not what
// the allocator keeps for later (ASan's quarantine, glibc's free chunks; only
// glibc's few cached chunks a thread count as in use), so a library that
// hoards what it frees on free lists of its own shows up as held.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define FT_HEAP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FT_HEAP_UNDER_ASAN 1
#endif
#endif

#ifdef FT_HEAP_UNDER_ASAN
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC ships no header for the allocator interface; its libasan has the call.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif

inline long long heap_in_use() {
#ifdef FT_HEAP_UNDER_ASAN
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

// Which count heap_in_use reads, for messages.
inline const char* heap_counter_name() {
#ifdef FT_HEAP_UNDER_ASAN
  return "AddressSanitizer's allocated bytes";
#else
  return "glibc's mallinfo2";
#endif
}

// Empty when heap_in_use follows this program's allocations: a block of
// 1 MiB held is counted, and counted no more once freed. Otherwise why not
// (another allocator in front of malloc, as under valgrind), for GTEST_SKIP.
inline std::string heap_in_use_unavailable() {
  constexpr long long kBlock = 1 << 20;
  long long before = heap_in_use();
  auto block = std::make_unique<char[]>(static_cast<std::size_t>(kBlock));
  block[0] = 1;
  long long held = heap_in_use();
  block.reset();
  long long after = heap_in_use();
  if (held - before >= kBlock && held - after >= kBlock) return std::string();
  return std::string(heap_counter_name()) + " does not see this program's allocations (a tool's allocator in front?)";
}
