#pragma once

// From recognised sequences to screen operations: the parser's receiver, and the sorted table
// of commands it looks control and escape sequences up in.

#include <cstdint>
#include <string_view>

#include "vt/parser.hpp"
#include "vt/screen.hpp"

namespace tolvo::vt {

enum class SequenceKind : std::uint8_t { kEsc = 1, kCsi = 2 };

// The lookup key of a sequence: kind, private leader, intermediate and final byte.
constexpr std::uint32_t sequence_key(SequenceKind kind, std::uint8_t leader,
                                     std::uint8_t intermediate, std::uint8_t final) {
  return (static_cast<std::uint32_t>(kind) << 24) | (std::uint32_t{leader} << 16) |
         (std::uint32_t{intermediate} << 8) | final;
}

struct Command {
  std::uint32_t key;
  std::uint8_t max_params;  // a sequence with more parameters is not this command
  void (*run)(Screen&, const Sequence&);
};

// The command for a sequence, or nullptr when it has no effect on the screen.
const Command* find_command(SequenceKind kind, const Sequence& seq);

class ScreenReceiver {
 public:
  explicit ScreenReceiver(Screen& screen) : screen_(screen) {}

  void print_ascii(std::string_view text) { screen_.print_ascii(text); }
  void print(char32_t cp) { screen_.print(cp); }
  void execute(std::uint8_t control);
  void esc_dispatch(const Sequence& seq);
  void csi_dispatch(const Sequence& seq);

 private:
  Screen& screen_;
};
static_assert(ParserReceiver<ScreenReceiver>);

}  // namespace tolvo::vt
