#pragma once

// Scrollback: rows that scrolled off the top of the main screen, kept compactly.
//
// A row entering the history is trimmed to its used width and encoded as bytes: a short
// header, its style runs (whole styles rather than indices, so history does not pin entries of
// the live style table, each written as its change from the run before), then one token per cell
// (the character as UTF-8, 0x00 for a cell without text, 0x01 for the right half of a double-width
// character, 0x02 len bytes for combining marks of the previous cell). Rows are packed 64 to a
// block; full blocks are immutable and shared, so copying a history copies one pointer per 64 rows.
// The blocks sit in a ring: dropping the oldest rows only advances the ring's start.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vt/grid.hpp"
#include "vt/style.hpp"

namespace tolvo::vt {

class History {
 public:
  static constexpr std::size_t kBlockRows = 64;

  explicit History(std::size_t limit);

  std::size_t size() const { return size_; }
  std::size_t limit() const { return limit_; }

  // Appends a row (styles resolved through `styles`); drops the oldest row beyond the limit.
  void push(const Row& row, const StyleTable& styles);
  void clear();

  // Decodes row i (0 = oldest) into `out`, `cols` cells wide, interning its styles into
  // `styles`.
  void decode(std::size_t i, std::size_t cols, Row& out, StyleTable& styles) const;
  // Appends the text of row i over its first `cols` columns: cells up to the last one with
  // text, cells without text before it as spaces, right halves of wide characters as nothing.
  void append_text(std::size_t i, std::size_t cols, std::string& out) const;

 private:
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> offsets;  // start of each row in bytes
  };
  struct Run {
    std::uint32_t style;
    std::uint16_t count;
  };

  std::span<const std::uint8_t> row_bytes(std::size_t i) const;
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
