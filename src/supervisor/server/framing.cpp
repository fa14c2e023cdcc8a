#include "supervisor/server/framing.hpp"

#include <cstring>

namespace tolvo::socket {

std::string message_line(const proto::ServerMessage& message) {
  std::string line = proto::serialize_server_message(message);
  line += '\n';
  return line;
}

void LineSplitter::Utf8::push(std::uint8_t b) {
  if (invalid) return;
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
    lo = 0xa0;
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
    hi = 0x8f;
  } else {
    invalid = true;
  }
}

void LineSplitter::feed(std::string_view bytes) {
  if (pos_ == input_.size()) {
    input_.clear();
    pos_ = 0;
  }
  input_.append(bytes);
}

LineSplitter::Frame LineSplitter::take_line(bool strip_line_end) {
  Frame frame;
  bool invalid = utf8_.invalid || !utf8_.complete();
  if (invalid) {
    frame.kind = Frame::Kind::kInvalidUtf8;
  } else {
    std::size_t length = line_.size();
    if (strip_line_end && length > 0 && line_.back() == '\r') --length;
    if (too_long_ || length > max_) {
      frame.kind = Frame::Kind::kTooLong;
    } else {
      line_.resize(length);
      frame.text = std::move(line_);
    }
  }
  line_ = std::string();
  too_long_ = false;
  pending_ = false;
  utf8_ = Utf8{};
  return frame;
}

std::optional<LineSplitter::Frame> LineSplitter::next() {
  if (done_) return std::nullopt;
  while (pos_ < input_.size()) {
    const char* start = input_.data() + pos_;
    std::size_t available = input_.size() - pos_;
    const void* found = std::memchr(start, '\n', available);
    std::size_t take = found ? static_cast<const char*>(found) - start : available;
    pending_ = pending_ || take > 0 || found;
    for (std::size_t i = 0; i < take && !utf8_.invalid; ++i) {
      utf8_.push(static_cast<std::uint8_t>(start[i]));
    }
    // Keep at most the limit and one "\r"; past that only the check goes on.
    if (!too_long_) {
      if (line_.size() + take > max_ + 1) {
        too_long_ = true;
        line_ = std::string();
      } else {
        line_.append(start, take);
      }
    }
    pos_ += take;
    if (found) {
      ++pos_;  // the "\n"
      return take_line(true);
    }
  }
  if (eof_) {
    done_ = true;
    if (pending_) return take_line(false);
  }
  return std::nullopt;
}

}  // namespace tolvo::socket
