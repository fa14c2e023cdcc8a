#pragma once

// The widgets every page is built from, and the frame they are drawn into.
//
//   void draw(Frame& frame) {
//     Rect popup = centered(frame.area(), 40, 10);
//     frame.render(Clear{}, popup);
//     Block block = Block::bordered(BorderSet::kRounded)
//                       .with_title(Line(" Inbox "))
//                       .with_border_style(Style{}.with_fg(Color::indexed(8)));
//     frame.render(Paragraph(Text("first\nsecond")).with_block(block), popup);
//     frame.set_cursor(popup.x + 2, popup.y + 1);
//   }
//
// A widget is anything with `void render(Rect area, Buffer& buf) const`. Widgets only write
// inside the area they are given.

#include <cstdint>
#include <optional>
#include <utility>

#include "tui/buffer.hpp"
#include "tui/geometry.hpp"
#include "tui/style.hpp"

namespace tolvo::tui {

template <class W>
concept Widget = requires(const W& w, Rect area, Buffer& buf) {
  w.render(area, buf);
};

struct BorderSet {
  const char* horizontal;
  const char* vertical;
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;

  static const BorderSet kPlain;    // ┌ ┐ └ ┘ │ ─
  static const BorderSet kRounded;  // ╭ ╮ ╰ ╯ │ ─
};

// A box: a style over its whole area, optionally all four borders, and a title on the top row.
class Block {
 public:
  // No borders.
  Block() = default;
  // All four borders.
  static Block bordered(const BorderSet& set = BorderSet::kPlain) {
    Block b;
    b.borders_ = &set;
    return b;
  }

  Block with_title(Line title) const {
    Block b = *this;
    b.title_ = std::move(title);
    return b;
  }
  // Patches the title's cells before the line's and the spans' own styles.
  Block with_title_style(Style s) const {
    Block b = *this;
    b.title_style_ = s;
    return b;
  }
  Block with_border_style(Style s) const {
    Block b = *this;
    b.border_style_ = s;
    return b;
  }
  // Patches every cell of the block's area.
  Block with_style(Style s) const {
    Block b = *this;
    b.style_ = s;
    return b;
  }

  bool has_borders() const { return borders_ != nullptr; }

  // The area left for content: inside the borders; without borders, below the title row when
  // there is a title.
  Rect inner(Rect area) const;

  void render(Rect area, Buffer& buf) const;

 private:
  const BorderSet* borders_ = nullptr;
  std::optional<Line> title_;
  Style title_style_;
  Style border_style_;
  Style style_;
};

// Lines of text, never wrapped: a line longer than the area is cut. A tab moves to the next
// multiple of 8 columns from the line's start.
class Paragraph {
 public:
  explicit Paragraph(Text text) : text_(std::move(text)) {}

  Paragraph with_block(Block block) const {
    Paragraph p = *this;
    p.block_ = std::move(block);
    return p;
  }
  // Used for lines that set no alignment of their own.
  Paragraph with_alignment(Alignment a) const {
    Paragraph p = *this;
    p.alignment_ = a;
    return p;
  }
  // Lines hidden above the area's top.
  Paragraph with_scroll(std::uint16_t lines) const {
    Paragraph p = *this;
    p.scroll_ = lines;
    return p;
  }
  // Patches the whole area before the text's own style.
  Paragraph with_style(Style s) const {
    Paragraph p = *this;
    p.style_ = s;
    return p;
  }

  void render(Rect area, Buffer& buf) const;

 private:
  Text text_;
  std::optional<Block> block_;
  Alignment alignment_ = Alignment::kLeft;
  std::uint16_t scroll_ = 0;
  Style style_;
};

// Blanks with no style over the whole area (what a popup draws before its block).
struct Clear {
  void render(Rect area, Buffer& buf) const { buf.clear(area); }
};

// One frame being drawn: the buffer, its area and the cursor position the frame asks for.
class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(&buffer) {}

  Rect area() const { return buffer_->area(); }
  Buffer& buffer() { return *buffer_; }

  template <Widget W>
  void render(const W& widget, Rect area) {
    widget.render(area.intersection(buffer_->area()), *buffer_);
  }

  // Shows the cursor at this cell after the frame; without a call it stays hidden.
  void set_cursor(std::uint16_t x, std::uint16_t y) { cursor_ = Position{x, y}; }
  std::optional<Position> cursor() const { return cursor_; }

 private:
  Buffer* buffer_;
  std::optional<Position> cursor_;
};

}  // namespace tolvo::tui
