#pragma once

// Scrollback: rows that scrolled off the top of the main screen, kept compactly.
//
// A row entering the history is trimmed to its used width and encoded as bytes: a short
// header, its style runs (each written as its change from the run before), then one token per cell
// (the character as UTF-8, 0x00 for a cell without text, 0x01 for the right half of a double-width
// character, 0x02 len bytes for combining marks of the previous cell). Rows are packed 64 to a
// block; full blocks are immutable and shared, so copying a history copies one pointer per 64 rows.
// The blocks sit in a ring: dropping the oldest rows only advances the ring's start.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vt/grid.hpp"
#include "vt/style.hpp"

namespace tolvo::vt {

// An allocator whose vectors leave the elements that resize() adds uninitialised: a row is
// written into room sized for its worst case, which would otherwise be zeroed first.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class History {
 public:
  static constexpr std::size_t kBlockRows = 64;

  explicit History(std::size_t limit);

  std::size_t size() const { return size_; }
  std::size_t limit() const { return limit_; }

  // Appends a row; drops the oldest row beyond the limit.
  void push(const Row& row);
  void clear();

  // Decodes row i (0 = oldest) into `out`, `cols` cells wide.
  void decode(std::size_t i, std::size_t cols, Row& out) const;
  // Appends the text of row i over its first `cols` columns: cells up to the last one with
  // text, cells without text before it as spaces, right halves of wide characters as nothing.
  void append_text(std::size_t i, std::size_t cols, std::string& out) const;

 private:
  struct Block {
    std::vector<std::uint8_t, UninitAllocator<std::uint8_t>> bytes;
    std::vector<std::uint32_t> offsets;  // start of each row in bytes
  };
  struct Run {
    std::uint16_t first;  // its first cell
    std::uint16_t count;
  };

  std::span<const std::uint8_t> row_bytes(std::size_t i) const;
  // Writes a row of `used` cells in one style, each ASCII or blank, as one run and a byte per
  // cell; false (and nothing kept) when the row is not of that kind.
  bool push_single_run(const Cell* cells, std::size_t used);
  void push_runs(const Row& row, std::size_t used);
  void row_pushed();
  void drop_oldest();
  void seal_open_block();

  std::size_t limit_;
  std::vector<std::shared_ptr<const Block>> ring_;  // sealed blocks, oldest at head_
  std::size_t head_ = 0;
  std::size_t sealed_ = 0;
  Block open_;             // the block being filled
  std::size_t skip_ = 0;   // rows of the first block already dropped
  std::size_t size_ = 0;   // rows held
  std::vector<Run> runs_;  // scratch for push
};

}  // namespace tolvo::vt
