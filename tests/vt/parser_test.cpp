// The parser alone: what it hands its receiver, whatever the piece sizes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt/parser.hpp"
#include "vt_test_util.hpp"

namespace tolvo::vt {
namespace {

// Writes every call as one line of text.
struct Recorder {
  // Every receiver call in order, with runs of printed text joined into one 'print' entry by
  // flush.
  std::vector<std::string> events;
  std::string text;  // printable text since the last other event

  // Called before each non-print event and once at the end, so text split over several print
  // calls, by the parser or by piece boundaries, still logs as one entry.
  void flush() {
    if (!text.empty()) events.push_back("print " + text);
    text.clear();
  }
  void print_ascii(std::string_view s) { text.append(s); }
  // Non-ASCII code points log as U+ and the decimal value, so é logs as U+233.
  void print(char32_t cp) { text += "U+" + std::to_string(static_cast<unsigned>(cp)); }
  void execute(std::uint8_t b) {
    flush();
    events.push_back("exec " + std::to_string(b));
  }
  // Rebuilds the sequence as text: the leader, then each parameter joined by ':' where is_sub
  // marks a sub-parameter and ';' otherwise, then the intermediate and the final byte. An empty
  // parameter is read from params and so logs as 0: ESC[;5H becomes 'csi 0;5H'.
  static std::string describe(const char* kind, const Sequence& s) {
    std::string out = kind;
    out += ' ';
    if (s.leader) out += static_cast<char>(s.leader);
    for (std::size_t i = 0; i < s.count; ++i) {
      if (i > 0) out += s.is_sub(i) ? ':' : ';';
      out += std::to_string(s.params[i]);
    }
    if (s.intermediate) out += static_cast<char>(s.intermediate);
    out += static_cast<char>(s.final);
    return out;
  }
  void esc_dispatch(const Sequence& s) {
    flush();
    events.push_back(describe("esc", s));
  }
  void csi_dispatch(const Sequence& s) {
    flush();
    events.push_back(describe("csi", s));
  }
};
// Compilation stops here if Recorder lacks anything the ParserReceiver concept asks for.
static_assert(ParserReceiver<Recorder>);

struct ParserCase {
  const char* name;
  std::string input;
  std::vector<std::string> events;
};

void PrintTo(const ParserCase& c, std::ostream* os) {
  *os << c.name;
}

// "0;0;...;0" with n zeros.
std::string zeros(int n) {
  std::string s = "0";
  for (int i = 1; i < n; ++i)
    s += ";0";
  return s;
}

const std::vector<ParserCase>& parser_cases() {
  static const std::vector<ParserCase> cases = {
      {"text", "abc", {"print abc"}},
      {"c0", "a\rb\n", {"print a", "exec 13", "print b", "exec 10"}},
      {"csi_params", "\x1b[1;22;333m", {"csi 1;22;333m"}},
      {"csi_empty_params", "\x1b[;5H", {"csi 0;5H"}},
      {"csi_trailing_empty_param", "\x1b[5;H", {"csi 5;0H"}},
      {"csi_no_params", "\x1b[H", {"csi H"}},
      {"csi_leader", "\x1b[?1049h", {"csi ?1049h"}},
      {"csi_intermediate", "\x1b[!p", {"csi !p"}},
      {"csi_sub_params", "\x1b[38:2::1:2:3;1m", {"csi 38:2:0:1:2:3;1m"}},
      {"csi_saturates", "\x1b[999999m", {"csi 65535m"}},
      {"csi_leader_after_param_is_malformed", "\x1b[1?hX", {"print X"}},
      {"csi_two_intermediates_malformed", "\x1b[1 !qX", {"print X"}},
      // Parameters past the 32nd are dropped; the sequence still dispatches.
      {"csi_extra_params_dropped",
       "\x1b[" + std::string(40, ';') + "7m",
       {"csi " + zeros(32) + "m"}},
      {"esc_dispatch",
       "\x1b"
       "7\x1b(0",
       {"esc 7", "esc (0"}},
      {"esc_restarts_sequence", "\x1b[12\x1b[3A", {"csi 3A"}},
      {"utf8", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", {"print U+233U+20013U+128512"}},
      {"utf8_c1_dropped",
       "a\xc2\x85"
       "b",
       {"print ab"}},
      {"utf8_invalid_then_valid",
       "\xe4\xb8"
       "a\xff\xc3\xa9",
       {"print aU+233"}},
      {"utf8_overlong_dropped",
       "\xe0\x80\xaf\xf0\x80\x80\xaf"
       "x",
       {"print x"}},
      {"utf8_beyond_max_dropped",
       "\xf4\x90\x80\x80\xf5\x80"
       "x",
       {"print x"}},
      {"osc_bel", "\x1b]2;title\x07x", {"print x"}},
      {"osc_st", "\x1b]2;ti\xc3\xa9tle\x1b\\x", {"esc \\", "print x"}},
      {"dcs", "\x1bP1;2|abc\x1b\\x", {"esc \\", "print x"}},
      {"apc", "\x1b_Gf=1;AAAA\x1b\\x", {"esc \\", "print x"}},
      {"controls_inside_csi_execute", "\x1b[1\r;2H", {"exec 13", "csi 1;2H"}},
      {"controls_inside_osc_ignored", "\x1b]0;a\rb\x07x", {"print x"}},
      {"can_in_csi", "\x1b[1\x18x", {"exec 24", "print x"}},
  };
  return cases;
}

class ParserTable : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ParserTable, HandsTheReceiverTheSameEventsWhateverThePieceSize) {
  const ParserCase& c = GetParam();
  for (const std::size_t piece : testing::kPieceSizes) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    Parser parser;
    Recorder recorder;
    // Piece size 0 feeds the whole input in one call. Any other size slices it into that many
    // bytes per call, and the last slice may be shorter.
    if (piece == 0) {
      parser.feed(c.input, recorder);
    } else {
      for (std::size_t i = 0; i < c.input.size(); i += piece)
        parser.feed(std::string_view(c.input).substr(i, piece), recorder);
    }
    // Without this final flush, text after the last other event would be missing from the log.
    recorder.flush();
    EXPECT_EQ(recorder.events, c.events);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ParserTable, ::testing::ValuesIn(parser_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvo::vt
