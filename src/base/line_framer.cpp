#include "base/line_framer.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory.hpp"

namespace tolvo::base {

void LineFramer::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (input_pos_ >= input_.size()) {
    input_.assign(bytes);
    input_pos_ = 0;
  } else {
    input_.append(bytes);
  }
}

void LineFramer::Utf8State::push(std::uint8_t b) {
  if (remaining > 0) {
    if (b < lo || b > hi) {
      invalid = true;
      return;
    }
    --remaining;
    lo = 0x80;
    hi = 0xbf;
    return;
  }
  if (b < 0x80) return;
  if (b >= 0xc2 && b <= 0xdf) {
    remaining = 1;
  } else if (b == 0xe0) {
    remaining = 2;
    lo = 0xa0;  // no overlong forms
  } else if ((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef) {
    remaining = 2;
  } else if (b == 0xed) {
    remaining = 2;
    hi = 0x9f;  // no surrogates
  } else if (b == 0xf0) {
    remaining = 3;
    lo = 0x90;
  } else if (b >= 0xf1 && b <= 0xf3) {
    remaining = 3;
  } else if (b == 0xf4) {
    remaining = 3;
    hi = 0x8f;  // nothing past U+10FFFF
  } else {
    invalid = true;
  }
}

void LineFramer::Utf8State::scan(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end && !invalid) {
    if (remaining == 0) {
      // Requests are mostly ASCII: eight bytes at a time while no high bit is set.
      while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ull) break;
        p += 8;
      }
      while (p < end && *p < 0x80)
        ++p;
      if (p == end) break;
    }
    push(*p++);
  }
}

void LineFramer::make_room(std::size_t bytes) {
  if (bytes <= line_.capacity()) return;
  const std::size_t capacity = std::max(bytes, 2 * line_.capacity());
  // Small lines, and large ones no larger than one before (whose memory the allocator hands out
  // again, mapped already), grow as append grows them.
  if (capacity < kPrefaultedLine || capacity <= prefaulted_) return;
  // The first line this large (a whole session's snapshot) doubles its buffer several times on
  // its way: each new buffer's pages are mapped in one call instead of faulting in one by one as
  // the copy and the appends reach them.
  prefaulted_ = capacity;
  std::string grown;
  grown.reserve(capacity);
  prefault_for_writing(grown.data(), grown.capacity());
  grown.append(line_);
  line_.swap(grown);
}

LineFrame LineFramer::end_line(LineFrame::Kind kind) {
  if (utf8_check_ == Utf8Check::kWholeLine) {
    if (!utf8_.valid_line()) kind = LineFrame::Kind::kInvalidUtf8;
    utf8_ = Utf8State{};
  }
  LineFrame frame{kind, {}};
  if (kind == LineFrame::Kind::kLine) frame.text = std::move(line_);
  line_.clear();
  return frame;
}

std::optional<LineFrame> LineFramer::next() {
  using Kind = LineFrame::Kind;
  const bool kept = line_end_ == LineEnd::kKept;
  const bool checked = utf8_check_ == Utf8Check::kWholeLine;
  while (input_pos_ < input_.size()) {
    const char* start = input_.data() + input_pos_;
    const std::size_t available = input_.size() - input_pos_;
    const void* found = std::memchr(start, '\n', available);
    const std::size_t take =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) : available;
    const std::string_view seg(start, take);
    if (checked) utf8_.scan(seg);

    if (discarding_) {
      if (!found) {
        input_pos_ = input_.size();
        break;
      }
      input_pos_ += take + 1;
      discarding_ = false;
      // Checked lines are reported here, at their end; the others were when they grew too long.
      if (checked) return end_line(Kind::kTooLong);
      continue;
    }

    std::size_t total = line_.size() + take;
    char last = !seg.empty() ? seg.back() : (!line_.empty() ? line_.back() : '\0');
    if (found) {
      input_pos_ += take + 1;
      const bool ends_in_cr = total > 0 && last == '\r';
      std::size_t length = kept ? total + 1 : total - (ends_in_cr ? 1 : 0);
      if (length > max_) return end_line(Kind::kTooLong);
      make_room(line_.size() + seg.size());
      line_.append(seg);
      if (kept) line_ += '\n';
      if (line_end_ == LineEnd::kCrLfStripped && ends_in_cr) line_.pop_back();
      return end_line(Kind::kLine);
    }

    input_pos_ = input_.size();
    // Without a "\n" yet, one byte past the limit may still be the "\r" of a line of exactly
    // the limit; anything more is certainly too long. Where the "\n" counts, a line is known to
    // be too long once its bytes alone are over the limit.
    if (kept ? total > max_ : (total > max_ + 1 || (total == max_ + 1 && last != '\r'))) {
      line_.clear();
      discarding_ = true;
      if (checked) break;
      return LineFrame{Kind::kTooLong, {}};
    }
    make_room(line_.size() + seg.size());
    line_.append(seg);
  }

  input_.clear();
  input_pos_ = 0;
  if (eof_ && !finished_) {
    finished_ = true;
    if (discarding_) {
      discarding_ = false;
      if (checked) return end_line(Kind::kTooLong);
      return std::nullopt;
    }
    if (line_.empty()) return std::nullopt;
    // The last line keeps everything, a final "\r" too.
    if (line_.size() > max_) return end_line(Kind::kTooLong);
    return end_line(Kind::kLine);
  }
  return std::nullopt;
}

}  // namespace tolvo::base
