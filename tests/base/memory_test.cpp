#include "base/memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvo::base {
namespace {

// Prefaulting maps pages and nothing else: what the memory held stays, whatever the range's
// alignment and length (none, less than a page, ragged ends).
TEST(PrefaultForWriting, LeavesTheContentsAsTheyWere) {
  std::vector<std::uint8_t> memory(5 * 4096 + 123);
  for (std::size_t i = 0; i < memory.size(); ++i)
    memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::vector<std::uint8_t> before = memory;
  struct Range {
    std::size_t offset;
    std::size_t bytes;
  } ranges[] = {{0, memory.size()}, {1, 0}, {17, 100}, {4000, 200}, {3, memory.size() - 5}};
  for (const Range& r : ranges) {
    prefault_for_writing(memory.data() + r.offset, r.bytes);
    ASSERT_EQ(memory, before) << "offset " << r.offset << ", " << r.bytes << " bytes";
  }
}

}  // namespace
}  // namespace tolvo::base
