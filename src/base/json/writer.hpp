#pragma once

// The one JSON writer of every program: appends compact JSON (or the two-space pretty form)
// straight into its buffer, with no document tree in between. Members come out in the
// order they are written; texts are escaped only where JSON requires it (control characters
// as lower-case \u00xx), everything else, "/" and non-ASCII included, is copied as it is,
// except that a byte sequence which is not valid UTF-8 is written as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/fwd.hpp"

namespace tolvo::base::json {

class ValueRef;

// A shared text that a line carries without a copy of its own: it belongs at byte `at` of the
// line's own bytes.
struct Splice {
  std::size_t at = 0;
  std::shared_ptr<const std::string> text;
};

// Calls f(std::string_view) for each piece of a line, in order: its own bytes with the spliced
// texts in their places.
template <class F>
void for_each_piece(std::string_view own, const std::vector<Splice>& splices, F&& f) {
  std::size_t from = 0;
  for (const Splice& s : splices) {
    if (s.at > from) f(own.substr(from, s.at - from));
    if (!s.text->empty()) f(std::string_view(*s.text));
    from = s.at;
  }
  if (from < own.size()) f(own.substr(from));
}

inline std::size_t spliced_size(std::string_view own, const std::vector<Splice>& splices) {
  std::size_t n = own.size();
  for (const Splice& s : splices)
    n += s.text->size();
  return n;
}

// A line as written once and shared by every connection that sends it: its own bytes with
// shared texts (a pane's rendered screen) spliced in, so that a large screen is held once
// however many lines carry it.
struct SplicedText {
  std::string own;
  std::vector<Splice> splices;  // in the order of `at`

  std::size_t size() const { return spliced_size(own, splices); }
  template <class F>
  void for_each_piece(F&& f) const {
    json::for_each_piece(own, splices, f);
  }
  std::string joined() const {
    std::string out;
    out.reserve(size());
    for_each_piece([&out](std::string_view piece) { out.append(piece); });
    return out;
  }
};

class Writer {
 public:
  explicit Writer(bool pretty = false, std::size_t initial_capacity = 128);
  // Writes compact JSON into a buffer that is already there (one given back by release), so
  // that a large text does not touch fresh memory.
  Writer(std::unique_ptr<char[]> buffer, std::size_t capacity)
      : data_(std::move(buffer)), capacity_(capacity) {}

  void begin_object() {
    before_value();
    put('{');
    ++depth_;
    need_comma_ = false;
  }
  void end_object() { end_container('}'); }
  void begin_array() {
    before_value();
    put('[');
    ++depth_;
    need_comma_ = false;
  }
  void end_array() { end_container(']'); }

  // An object member's key; the value written next belongs to it.
  void key(std::string_view k) {
    separator();
    string_body(k);
    if (pretty_) {
      put(": ", 2);
    } else {
      put(':');
    }
    after_key_ = true;
  }
  // A key known to need no escaping (the system's own member names).
  template <std::size_t N>
  void key_literal(const char (&k)[N]) {
    if (pretty_) {
      key(std::string_view(k, N - 1));
      return;
    }
    // ,"key":  written in one go.
    ensure(N + 3);
    if (need_comma_) data_[size_++] = ',';
    data_[size_++] = '"';
    std::memcpy(data_.get() + size_, k, N - 1);
    size_ += N - 1;
    data_[size_++] = '"';
    data_[size_++] = ':';
    after_key_ = true;
  }

  void string(std::string_view s) {
    before_value();
    string_body(s);
    need_comma_ = true;
  }
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void boolean(bool v) {
    before_value();
    if (v) {
      put("true", 4);
    } else {
      put("false", 5);
    }
    need_comma_ = true;
  }
  void null() {
    before_value();
    put("null", 4);
    need_comma_ = true;
  }
  // A byte string as an array of numbers 0 to 255.
  void byte_array(std::span<const std::uint8_t> bytes);
  // Already valid JSON text, written as one value.
  void raw_value(std::string_view json) {
    before_value();
    put(json.data(), json.size());
    need_comma_ = true;
  }
  // Shared, already valid JSON text, written as one value. A writer that keeps splices
  // (keep_splices) records where it goes instead of copying it; any other writes it out.
  void shared_value(const std::shared_ptr<const std::string>& json) {
    if (!keep_splices_ || pretty_) {
      raw_value(*json);
      return;
    }
    before_value();
    splices_.push_back(Splice{size_, json});
    need_comma_ = true;
  }
  // A value that is itself spliced text: its own bytes are copied in, its spliced texts are
  // shared as this line's own (or, in a writer that keeps no splices, all of it is written out).
  void spliced_value(const SplicedText& json) {
    before_value();
    if (!keep_splices_ || pretty_) {
      json.for_each_piece([this](std::string_view piece) { put(piece.data(), piece.size()); });
    } else {
      const std::size_t base = size_;
      put(json.own.data(), json.own.size());
      for (const Splice& s : json.splices)
        splices_.push_back(Splice{base + s.at, s.text});
    }
    need_comma_ = true;
  }
  // From now on shared values are recorded, not copied: the writer's bytes are then only the
  // line's own part, and take_splices gives the rest.
  void keep_splices() { keep_splices_ = true; }
  std::vector<Splice> take_splices() { return std::exchange(splices_, {}); }
  // Writes a parsed value again (members in their order, repeated keys kept).
  void value(ValueRef v);

  bool pretty() const { return pretty_; }
  std::string_view view() const { return std::string_view(data_.get(), size_); }
  std::string str() const { return std::string(view()); }
  // Hands the buffer (size() bytes of it written) to the caller, so that a large text is never
  // copied once more; the writer is empty afterwards.
  std::size_t capacity() const { return capacity_; }
  std::unique_ptr<char[]> release() {
    std::unique_ptr<char[]> out = std::move(data_);
    capacity_ = 0;
    clear();
    return out;
  }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  void clear() {
    size_ = 0;
    depth_ = 0;
    need_comma_ = false;
    after_key_ = false;
    splices_.clear();
  }
  void put_newline() { put('\n'); }

 private:
  void ensure(std::size_t extra) {
    if (size_ + extra > capacity_) grow(extra);
  }
  void grow(std::size_t extra);
  void put(char c) {
    ensure(1);
    data_[size_++] = c;
  }
  void put(const char* p, std::size_t n) {
    ensure(n);
    std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  void separator() {
    if (pretty_) {
      if (need_comma_) put(',');
      newline_indent(depth_);
    } else if (need_comma_) {
      put(',');
    }
  }
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ > 0) separator();
  }
  void end_container(char close) {
    --depth_;
    if (pretty_ && need_comma_) newline_indent(depth_);
    put(close);
    need_comma_ = true;
  }
  void newline_indent(std::size_t depth);
  void string_body(std::string_view s);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t depth_ = 0;
  bool need_comma_ = false;
  bool after_key_ = false;
  bool keep_splices_ = false;
  std::vector<Splice> splices_;
  bool pretty_ = false;
};

// The JSON text with DEL, every C1 control and every bidirectional control
// (base::is_bidi_control) written as a \u escape: the same value, which a terminal showing the
// text can neither take as a command nor let reorder the line. Outside strings JSON holds only
// ASCII, so only strings change. A byte sequence that is not valid UTF-8 becomes U+FFFD, as the
// writer writes it. For output to a person's terminal only: the wire and the files keep every
// character as its bytes.
std::string escape_terminal_controls(std::string_view json);

}  // namespace tolvo::base::json
