#include "vt/history.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "vt/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvo::vt {

namespace {

constexpr std::uint8_t kTokenBlank = 0x00;
constexpr std::uint8_t kTokenContinuation = 0x01;
constexpr std::uint8_t kTokenMarks = 0x02;
constexpr std::size_t kHeaderBytes = 4;

// A style run starts with one byte: the foreground's code in bits 0-1 and the background's in
// bits 2-3 (kColorSame, kColorDefault, kColorIndexed followed by the index, kColorRgb followed
// by r, g, b), bit 4 set when the attribute byte follows, and in bits 5-7 the run's length less
// one, or 7 for a length of 8 or more written after the colours as a base-128 number (length
// less 8). "Same" refers to the previous run of the row (the first run's previous is the
// default style), so a run that changes one colour costs that colour alone: a row that changes
// its background in every cell costs five bytes a cell, not twelve.
constexpr std::uint8_t kColorSame = 0;
constexpr std::uint8_t kColorDefault = 1;
constexpr std::uint8_t kColorIndexed = 2;
constexpr std::uint8_t kColorRgb = 3;
constexpr std::uint8_t kRunAttrs = 0x10;
constexpr unsigned kRunLengthShift = 5;
constexpr std::size_t kRunLengthInline = 7;
// Header byte, two colours of three bytes, the attributes and a length of up to three bytes.
constexpr std::size_t kMaxRunBytes = 1 + 3 + 3 + 1 + 3;

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

#if defined(__SSE2__)
// The contents of 16 cells packed down to bytes (each below 0x80 for the callers). With
// `kCompare`, every cell's difference from `want` is or'ed into `differ` on the way.
template <bool kCompare>
__m128i pack_contents(const Cell* cells, __m128i want, __m128i& differ) {
  const auto* p = reinterpret_cast<const __m128i*>(cells);
  __m128i contents[4];
  for (__m128i& four : contents) {
    const __m128i a = _mm_loadu_si128(p++);
    const __m128i b = _mm_loadu_si128(p++);
    const __m128i c = _mm_loadu_si128(p++);
    const __m128i d = _mm_loadu_si128(p++);
    if constexpr (kCompare) {
      differ = _mm_or_si128(differ, _mm_or_si128(_mm_xor_si128(a, want), _mm_xor_si128(b, want)));
      differ = _mm_or_si128(differ, _mm_or_si128(_mm_xor_si128(c, want), _mm_xor_si128(d, want)));
    }
    four = _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
  }
  return _mm_packus_epi16(_mm_packs_epi32(contents[0], contents[1]),
                          _mm_packs_epi32(contents[2], contents[3]));
}
#endif

// Writes the token of each of the n cells to `out` if every one has this style and a content
// below 0x80 (an ASCII character or a blank, without flags: its content is its token, a blank's
// 0 being kTokenBlank); false as soon as one does not, with part of `out` written.
bool narrow_one_style_ascii(const Cell* cells, std::size_t n, const Style& style,
                            std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen cells at a time: each compared with a blank of the style as a whole, where only
  // the low seven bits of the content may differ, and the contents packed down to bytes.
  const Cell model{0, style};
  const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model));
  const __m128i may_differ = _mm_cvtsi32_si128(0x7F);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i differ = zero;
    const __m128i bytes = pack_contents<true>(cells + i, want, differ);
    differ = _mm_andnot_si128(may_differ, differ);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, zero)) != 0xFFFF) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
  }
#endif
  using Words = std::array<std::uint64_t, 2>;
  const Words want_words = std::bit_cast<Words>(Cell{0, style});
  std::uint64_t differ_first = 0;
  std::uint64_t differ_second = 0;
  for (; i < n; ++i) {
    const Words cell = std::bit_cast<Words>(cells[i]);
    differ_first |= cell[0] ^ want_words[0];
    differ_second |= cell[1] ^ want_words[1];
    out[i] = static_cast<std::uint8_t>(cell[0]);
  }
  return ((differ_first & ~std::uint64_t{0x7F}) | differ_second) == 0;
}

// Contents below 0x80 are their own tokens (a blank's 0 is kTokenBlank).
void narrow_ascii(const Cell* cells, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i unused = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i differ = unused;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     pack_contents<false>(cells + i, unused, differ));
  }
#endif
  for (; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(cells[i].content);
}

// Writes `color` unless it equals `previous`; returns its two-bit code.
std::uint8_t put_color(Color color, Color previous, std::uint8_t*& out) {
  if (color == previous) return kColorSame;
  switch (color.kind()) {
    case Color::Kind::kIndexed:
      *out++ = color.index();
      return kColorIndexed;
    case Color::Kind::kRgb:
      out[0] = color.r();
      out[1] = color.g();
      out[2] = color.b();
      out += 3;
      return kColorRgb;
    case Color::Kind::kDefault:
      break;
  }
  return kColorDefault;
}

Color get_color(std::uint8_t code, Color previous, const std::uint8_t*& p) {
  switch (code) {
    case kColorDefault:
      return Color::default_color();
    case kColorIndexed:
      return Color::indexed(*p++);
    case kColorRgb: {
      const Color c = Color::rgb(p[0], p[1], p[2]);
      p += 3;
      return c;
    }
    default:
      return previous;
  }
}

// Writes one run (see kColorSame above) after `previous` and makes it the new previous.
void put_run(const Style& style, std::size_t count, Style& previous, std::uint8_t*& out) {
  std::uint8_t* const head = out++;
  std::uint8_t h = put_color(style.fg, previous.fg, out);
  h |= static_cast<std::uint8_t>(put_color(style.bg, previous.bg, out) << 2);
  if (style.attrs != previous.attrs) {
    h |= kRunAttrs;
    *out++ = style.attrs;
  }
  if (count <= kRunLengthInline) {
    h |= static_cast<std::uint8_t>((count - 1) << kRunLengthShift);
  } else {
    h |= static_cast<std::uint8_t>(kRunLengthInline << kRunLengthShift);
    for (std::size_t rest = count - kRunLengthInline - 1;; rest >>= 7) {
      if (rest < 0x80) {
        *out++ = static_cast<std::uint8_t>(rest);
        break;
      }
      *out++ = static_cast<std::uint8_t>(rest | 0x80);
    }
  }
  *head = h;
  previous = style;
}

// Reads one run written by put_run; returns its length.
std::size_t get_run(const std::uint8_t*& p, Style& previous) {
  const std::uint8_t h = *p++;
  previous.fg = get_color(h & 3, previous.fg, p);
  previous.bg = get_color((h >> 2) & 3, previous.bg, p);
  if (h & kRunAttrs) previous.attrs = *p++;
  std::size_t count = (h >> kRunLengthShift) + 1;
  if (count > kRunLengthInline) {
    std::size_t rest = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t b = *p++;
      rest |= std::size_t{b & 0x7Fu} << shift;
      if (b < 0x80) break;
    }
    count = kRunLengthInline + 1 + rest;
  }
  return count;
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

void History::push(const Row& row) {
  const std::size_t used = row.used_width();
  std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>& bytes = open_.bytes;
  if (bytes.capacity() == 0) bytes.reserve(kBlockRows * std::max<std::size_t>(128, used + 16));
  open_.offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
  const Cell* cells = row.cells.data();
  // Most rows are text in one style: those take the short way, and a row whose first and last
  // cells already differ in style does not try it.
  if (used == 0 || cells[0].style != cells[used - 1].style || !push_single_run(cells, used))
    push_runs(row, used);
  row_pushed();
}

bool History::push_single_run(const Cell* cells, std::size_t used) {
  std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>& bytes = open_.bytes;
  const std::size_t start = bytes.size();
  const Style style = cells[0].style;
  bytes.resize(start + kHeaderBytes + kMaxRunBytes + used);
  std::uint8_t* const head = bytes.data() + start;
  std::uint8_t* out = head + kHeaderBytes;
  Style previous;
  put_run(style, used, previous, out);
  const std::size_t runs_size = static_cast<std::size_t>(out - head) - kHeaderBytes;
  if (!narrow_one_style_ascii(cells, used, style, out)) {
    bytes.resize(start);
    return false;
  }
  put16(head, static_cast<std::uint16_t>(used));
  put16(head + 2, static_cast<std::uint16_t>(runs_size));
  bytes.resize(static_cast<std::size_t>(out + used - bytes.data()));
  return true;
}

void History::push_runs(const Row& row, std::size_t used) {
  const Cell* cells = row.cells.data();
  // First pass: the style runs and the exact encoded size.
  runs_.clear();
  // A cell read as two words: its content and foreground, then the rest of its style.
  using Words = std::array<std::uint64_t, 2>;
  std::uint64_t contents = 0;  // every cell's first word or'ed: its low half below 0x80 for
                               // ASCII and blanks only
  if (used > 0) {
    std::size_t first = 0;
    Words run = std::bit_cast<Words>(cells[0]);
    contents = run[0];
    for (std::size_t i = 1; i < used; ++i) {
      const Words cell = std::bit_cast<Words>(cells[i]);
      contents |= cell[0];
      if ((((cell[0] ^ run[0]) >> 32) | (cell[1] ^ run[1])) != 0) {
        runs_.push_back(
            Run{static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(i - first)});
        first = i;
        run = cell;
      }
    }
    runs_.push_back(
        Run{static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(used - first)});
  }
  const bool ascii = static_cast<std::uint32_t>(contents) < 0x80;
  std::size_t cell_bytes = used;
  if (!ascii) {
    cell_bytes = 0;
    for (std::size_t i = 0; i < used; ++i) {
      const char32_t cp = cells[i].ch();
      cell_bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    for (const Combining& c : row.combining)
      if (c.col < used) cell_bytes += 2 + c.marks.size();
  }

  // Second pass: write it in room for the worst case of the runs, then trim.
  std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>& bytes = open_.bytes;
  const std::size_t start = bytes.size();
  bytes.resize(start + kHeaderBytes + runs_.size() * kMaxRunBytes + cell_bytes);
  std::uint8_t* const head = bytes.data() + start;
  std::uint8_t* out = head + kHeaderBytes;
  Style previous;
  for (const Run& run : runs_)
    put_run(cells[run.first].style, run.count, previous, out);
  put16(head, static_cast<std::uint16_t>(used));
  put16(head + 2, static_cast<std::uint16_t>(out - head - kHeaderBytes));
  if (ascii) {
    narrow_ascii(cells, used, out);
    out += used;
  } else {
    for (std::size_t i = 0; i < used; ++i) {
      const Cell& cell = cells[i];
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
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
}

void History::row_pushed() {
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

void History::decode(std::size_t i, std::size_t cols, Row& out) const {
  const std::span<const std::uint8_t> bytes = row_bytes(i);
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  const std::size_t used = get16(p);
  const std::size_t runs_size = get16(p + 2);
  p += kHeaderBytes;
  const std::uint8_t* runs = p;
  const std::uint8_t* const runs_end = p + runs_size;
  p = runs_end;

  out.cells.assign(cols, Cell{});
  out.combining.clear();
  out.extent = cols;
  std::size_t run_left = 0;
  Style style;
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
    if (run_left == 0 && runs < runs_end) {
      run_left = get_run(runs, style);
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
  p += kHeaderBytes + get16(p + 2);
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
