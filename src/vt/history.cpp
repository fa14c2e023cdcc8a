#include "vt/history.hpp"

#include <algorithm>
#include <cstring>

#include "vt/unicode.hpp"

namespace tolvo::vt {

namespace {

constexpr std::uint8_t kTokenBlank = 0x00;
constexpr std::uint8_t kTokenContinuation = 0x01;
constexpr std::uint8_t kTokenMarks = 0x02;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kRunBytes = 11;

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Rebuilds a Color from its packed bits (the only way to make one from raw bits).
Color color_from_bits(std::uint32_t bits) {
  switch (static_cast<Color::Kind>(bits >> 24)) {
    case Color::Kind::kIndexed:
      return Color::indexed(static_cast<std::uint8_t>(bits));
    case Color::Kind::kRgb:
      return Color::rgb(static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8),
                        static_cast<std::uint8_t>(bits));
    default:
      return Color::default_color();
  }
}

}  // namespace

History::History(std::size_t limit) : limit_(limit), ring_(limit / kBlockRows + 3) {}

void History::clear() {
  for (auto& block : ring_)
    block.reset();
  head_ = 0;
  sealed_ = 0;
  open_ = Block{};
  skip_ = 0;
  size_ = 0;
}

void History::push(const Row& row, const StyleTable& styles) {
  const std::size_t used = row.used_width();
  // First pass: the style runs and the exact encoded size.
  runs_.clear();
  std::size_t cell_bytes = 0;
  for (std::size_t i = 0; i < used; ++i) {
    const Cell& cell = row.cells[i];
    if (!runs_.empty() && runs_.back().style == cell.style)
      ++runs_.back().count;
    else
      runs_.push_back(Run{cell.style, 1});
    const char32_t cp = cell.ch();
    cell_bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  if (!row.combining.empty())
    for (const Combining& c : row.combining)
      if (c.col < used) cell_bytes += 2 + c.marks.size();

  // Second pass: write it in place.
  std::vector<std::uint8_t>& bytes = open_.bytes;
  if (bytes.empty()) bytes.reserve(kBlockRows * 128);
  const std::size_t start = bytes.size();
  open_.offsets.push_back(static_cast<std::uint32_t>(start));
  bytes.resize(start + kHeaderBytes + runs_.size() * kRunBytes + cell_bytes);
  std::uint8_t* out = bytes.data() + start;
  auto put16 = [&out](std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out += 2;
  };
  auto put32 = [&out](std::uint32_t v) {
    std::memcpy(out, &v, 4);  // little-endian hosts only read what they wrote
    out += 4;
  };
  put16(static_cast<std::uint16_t>(used));
  put16(static_cast<std::uint16_t>(runs_.size()));
  for (const Run& run : runs_) {
    const Style& style = styles[run.style];
    put32(style.fg.bits());
    put32(style.bg.bits());
    *out++ = style.attrs;
    put16(run.count);
  }
  for (std::size_t i = 0; i < used; ++i) {
    const Cell& cell = row.cells[i];
    const std::uint32_t content = cell.content;
    if (content - 1u < 0x7Fu) {
      *out++ = static_cast<std::uint8_t>(content);
    } else if (cell.continuation()) {
      *out++ = kTokenContinuation;
    } else if (!cell.has_text()) {
      *out++ = kTokenBlank;
    } else {
      out += encode_utf8(cell.ch(), reinterpret_cast<char*>(out));
      if (cell.combining()) {
        if (const std::string* marks = row.marks_at(i)) {
          *out++ = kTokenMarks;
          *out++ = static_cast<std::uint8_t>(marks->size());
          std::memcpy(out, marks->data(), marks->size());
          out += marks->size();
        }
      }
    }
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));

  ++size_;
  while (size_ > limit_)
    drop_oldest();
  if (open_.offsets.size() == kBlockRows) seal_open_block();
}

void History::seal_open_block() {
  open_.bytes.shrink_to_fit();
  open_.offsets.shrink_to_fit();
  ring_[(head_ + sealed_) % ring_.size()] = std::make_shared<const Block>(std::move(open_));
  ++sealed_;
  open_ = Block{};
}

void History::drop_oldest() {
  ++skip_;
  --size_;
  if (sealed_ > 0) {
    if (skip_ == kBlockRows) {
      ring_[head_].reset();
      head_ = (head_ + 1) % ring_.size();
      --sealed_;
      skip_ = 0;
    }
  } else if (skip_ == open_.offsets.size()) {
    open_.bytes.clear();
    open_.offsets.clear();
    skip_ = 0;
  }
}

std::span<const std::uint8_t> History::row_bytes(std::size_t i) const {
  const std::size_t abs = skip_ + i;
  const std::size_t b = abs / kBlockRows;
  const std::size_t r = abs % kBlockRows;
  const Block& block = b < sealed_ ? *ring_[(head_ + b) % ring_.size()] : open_;
  const std::size_t begin = block.offsets[r];
  const std::size_t end = r + 1 < block.offsets.size() ? block.offsets[r + 1] : block.bytes.size();
  return {block.bytes.data() + begin, end - begin};
}

void History::decode(std::size_t i, std::size_t cols, Row& out, StyleTable& styles) const {
  const std::span<const std::uint8_t> bytes = row_bytes(i);
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  const std::size_t used = get16(p);
  const std::size_t run_count = get16(p + 2);
  p += kHeaderBytes;
  const std::uint8_t* runs = p;
  p += run_count * kRunBytes;

  out.cells.assign(cols, Cell{});
  out.combining.clear();
  out.extent = cols;
  std::size_t run = 0;
  std::size_t run_left = 0;
  std::uint32_t style = 0;
  const std::size_t limit = std::min(used, cols);
  for (std::size_t col = 0; p < end;) {
    if (*p == kTokenMarks) {
      const std::size_t n = p[1];
      if (col > 0 && col - 1 < limit && out.cells[col - 1].has_text()) {
        out.combining.push_back(Combining{static_cast<std::uint16_t>(col - 1),
                                          std::string(reinterpret_cast<const char*>(p + 2), n)});
        out.cells[col - 1].content |= Cell::kCombining;
      }
      p += 2 + n;
      continue;
    }
    if (col >= limit) break;
    if (run_left == 0 && run < run_count) {
      const std::uint8_t* r = runs + run * kRunBytes;
      style = styles.intern(Style{color_from_bits(get32(r)), color_from_bits(get32(r + 4)), r[8]});
      run_left = get16(r + 9);
      ++run;
    }
    --run_left;
    Cell& cell = out.cells[col];
    if (*p == kTokenContinuation) {
      cell = Cell{Cell::kContinuation, style};
      if (col > 0) out.cells[col - 1].content |= Cell::kWide;
      ++p;
    } else if (*p == kTokenBlank) {
      cell = Cell::blank(style);
      ++p;
    } else {
      const std::size_t n = utf8_sequence_length(*p);
      char32_t cp;
      switch (n) {
        case 1:
          cp = p[0];
          break;
        case 2:
          cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
          break;
        case 3:
          cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
          break;
        default:
          cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
               (p[3] & 0x3Fu);
          break;
      }
      cell = Cell{static_cast<std::uint32_t>(cp), style};
      p += n;
    }
    ++col;
  }
  // A double-width character whose right half was cut off by a narrower screen is dropped.
  if (limit > 0 && limit == cols && out.cells[limit - 1].has_text() && limit < used && p < end &&
      *p == kTokenContinuation) {
    out.drop_marks(limit - 1, limit);
    out.cells[limit - 1] = Cell::blank(out.cells[limit - 1].style);
  }
}

void History::append_text(std::size_t i, std::size_t cols, std::string& out) const {
  const std::span<const std::uint8_t> bytes = row_bytes(i);
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  const std::size_t run_count = get16(p + 2);
  p += kHeaderBytes + run_count * kRunBytes;
  std::size_t text_end = out.size();
  std::size_t col = 0;
  while (p < end) {
    const std::uint8_t token = *p;
    if (token == kTokenMarks) {
      const std::size_t n = p[1];
      out.append(reinterpret_cast<const char*>(p + 2), n);
      text_end = out.size();
      p += 2 + n;
      continue;
    }
    if (col >= cols) break;
    if (token == kTokenBlank) {
      out.push_back(' ');
      ++p;
    } else if (token == kTokenContinuation) {
      ++p;
    } else {
      const std::size_t n = utf8_sequence_length(token);
      out.append(reinterpret_cast<const char*>(p), n);
      text_end = out.size();
      p += n;
    }
    ++col;
  }
  out.resize(text_end);
}

}  // namespace tolvo::vt
