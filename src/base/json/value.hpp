#pragma once

// A parsed JSON text held as a flat array of nodes in document order ("buffered value").
//
// Containers are followed by their descendants; each container records how many direct
// children it has and the index just past its last descendant, so walking siblings never
// recurses. Objects hold their members as key, value, key, value… and keep repeated keys.
// Strings that needed no unescaping point into the parsed text, which must outlive the
// Document; the others live in the Document's scratch buffer. Numbers keep their kind
// (unsigned, negative, floating point) and their source token.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.hpp"

namespace tolvo::base::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

struct Node {
  Kind kind;
  std::uint8_t flags;  // String: kInScratch. Bool: the value.
  std::uint32_t len;   // String: bytes. Array: elements. Object: members. Numbers: token bytes.
  std::uint64_t a;     // Unsigned/Negative/Float: the value's bits.
  std::uint64_t
      b;  // String: offset. Containers: index past the last descendant. Numbers: token offset.

  static constexpr std::uint8_t kInScratch = 1;
};
static_assert(sizeof(Node) == 24);

class Document;

class ValueRef {
 public:
  ValueRef() = default;
  ValueRef(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_number() const {
    auto k = kind();
    return k == Kind::Unsigned || k == Kind::Negative || k == Kind::Float;
  }

  bool as_bool() const;
  std::uint64_t as_unsigned() const;   // Kind::Unsigned
  std::int64_t as_negative() const;    // Kind::Negative (always < 0)
  double as_double() const;            // Kind::Float
  std::string_view as_string() const;  // Kind::String, unescaped
  std::string_view raw_token() const;  // numbers: the source token

  // Arrays and objects: number of elements, or of members.
  std::uint32_t size() const;

  class ElementIterator;
  class MemberIterator;
  struct Member;
  template <class It>
  struct Range {
    It b, e;
    It begin() const { return b; }
    It end() const { return e; }
  };
  Range<ElementIterator> elements() const;  // Kind::Array
  Range<MemberIterator> members() const;    // Kind::Object

  const Document* document() const { return doc_; }
  std::uint32_t index() const { return index_; }
  const Node& node() const;
  // Index of the next sibling in document order.
  std::uint32_t next_index() const;

 private:
  const Document* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

struct ValueRef::Member {
  std::string_view key;
  ValueRef value;
};

class ValueRef::ElementIterator {
 public:
  ElementIterator(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  ValueRef operator*() const { return ValueRef(doc_, index_); }
  ElementIterator& operator++() {
    index_ = ValueRef(doc_, index_).next_index();
    return *this;
  }
  bool operator==(const ElementIterator& o) const { return index_ == o.index_; }
  bool operator!=(const ElementIterator& o) const { return index_ != o.index_; }

 private:
  const Document* doc_;
  std::uint32_t index_;
};

class ValueRef::MemberIterator {
 public:
  MemberIterator(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  Member operator*() const {
    ValueRef key(doc_, index_);
    return Member{key.as_string(), ValueRef(doc_, index_ + 1)};
  }
  MemberIterator& operator++() {
    index_ = ValueRef(doc_, index_ + 1).next_index();
    return *this;
  }
  bool operator==(const MemberIterator& o) const { return index_ == o.index_; }
  bool operator!=(const MemberIterator& o) const { return index_ != o.index_; }

 private:
  const Document* doc_;
  std::uint32_t index_;
};

class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;

  ValueRef root() const { return ValueRef(this, 0); }
  std::string_view text() const { return text_; }
  bool empty() const { return nodes_.empty(); }

 private:
  friend class ValueRef;
  friend class Parser;
  std::string_view text_;
  std::vector<Node> nodes_;
  std::string scratch_;
};

inline const Node& ValueRef::node() const {
  return doc_->nodes_[index_];
}
inline Kind ValueRef::kind() const {
  return node().kind;
}
inline bool ValueRef::as_bool() const {
  return node().flags != 0;
}
inline std::uint64_t ValueRef::as_unsigned() const {
  return node().a;
}
inline std::int64_t ValueRef::as_negative() const {
  return static_cast<std::int64_t>(node().a);
}
inline double ValueRef::as_double() const {
  double d;
  std::memcpy(&d, &node().a, sizeof d);
  return d;
}
inline std::string_view ValueRef::as_string() const {
  const Node& n = node();
  const char* base = (n.flags & Node::kInScratch) ? doc_->scratch_.data() : doc_->text_.data();
  return std::string_view(base + n.b, n.len);
}
inline std::string_view ValueRef::raw_token() const {
  const Node& n = node();
  return doc_->text_.substr(n.b, n.len);
}
inline std::uint32_t ValueRef::size() const {
  return node().len;
}
inline std::uint32_t ValueRef::next_index() const {
  const Node& n = node();
  return (n.kind == Kind::Array || n.kind == Kind::Object) ? static_cast<std::uint32_t>(n.b)
                                                           : index_ + 1;
}
inline ValueRef::Range<ValueRef::ElementIterator> ValueRef::elements() const {
  return {ElementIterator(doc_, index_ + 1),
          ElementIterator(doc_, static_cast<std::uint32_t>(node().b))};
}
inline ValueRef::Range<ValueRef::MemberIterator> ValueRef::members() const {
  return {MemberIterator(doc_, index_ + 1),
          MemberIterator(doc_, static_cast<std::uint32_t>(node().b))};
}

}  // namespace tolvo::base::json
