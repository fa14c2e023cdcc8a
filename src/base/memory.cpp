/*
 * Two memory hints to the system: asking that writable pages be mapped up front, and giving the
 * allocator's free memory back. Under AddressSanitizer the sanitizer's own purge replaces
 * malloc_trim.
 */
#include "base/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVO_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVO_ASAN_ALLOCATOR 1
#endif
#endif

#if defined(TOLVO_ASAN_ALLOCATOR)
extern "C" void __sanitizer_purge_allocator();
#endif

// Older headers lack it; kernels before 5.14 refuse it with EINVAL, which is ignored.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tolvo::base {

void prefault_for_writing(void* begin, std::size_t bytes) noexcept {
  // The page size is read once; the masks below rely on it being a power of two.
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  // Start is rounded up and end down. With 4096-byte pages, begin 0x1010 and 0x3000 bytes give
  // 0x2000 to 0x4000, two whole pages.
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  if (end <= first) return;
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

void release_free_memory() noexcept {
#if defined(TOLVO_ASAN_ALLOCATOR)
  __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace tolvo::base
