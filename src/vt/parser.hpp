#pragma once

// The escape-sequence parser: the classic DEC/ANSI state machine, driven by a table built at
// compile time, with UTF-8 decoding in the ground state. It only recognises sequences; what
// they mean is the receiver's business. The receiver is a template parameter, so the hot path
// has no virtual calls, and runs of printable ASCII reach it in one call.
//
// States (bytes 0x18 CAN and 0x1A SUB abort to ground and 0x1B ESC starts an escape from any
// state; 8-bit C1 controls are not recognised: the stream is UTF-8):
//   ground               printable text is printed, C0 controls executed, DEL ignored.
//   escape               after ESC. 0x20-0x2F collect an intermediate; '[' starts a control
//                        sequence, ']' an operating system command, 'P' a device control
//                        string, 'X' '^' '_' a string that is ignored; other finals dispatch.
//   escape_intermediate  ESC with intermediates; a final byte dispatches.
//   csi_entry            after ESC [. A private leader ('<' '=' '>' '?') or parameters.
//   csi_param            digits, ';' between parameters and ':' between sub-parameters.
//   csi_intermediate     intermediates after the parameters.
//   csi_ignore           a malformed control sequence, consumed up to its final byte.
//   dcs_entry, dcs_param, dcs_intermediate
//                        the header of a device control string, as for control sequences.
//   dcs_passthrough      the body of a device control string, consumed and dropped.
//   dcs_ignore           a malformed device control string, consumed and dropped.
//   osc_string           an operating system command (titles, clipboard...): consumed and
//                        dropped up to BEL or ESC \.
//   sos_pm_apc_string    a start-of-string, privacy message or application program command:
//                        consumed and dropped up to ESC \.
// In every state but ground, C0 controls inside a sequence are executed (except inside
// strings), and bytes 0x80 and above are ignored. In ground, bytes 0x80 and above are UTF-8;
// an invalid or unfinished sequence prints nothing, and neither do the C1 characters
// U+0080..U+009F: they are never controls here.

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvo::vt {

// A recognised escape or control sequence, as handed to the receiver.
struct Sequence {
  static constexpr std::size_t kMaxParams = 32;

  std::uint8_t leader = 0;        // '<' '=' '>' '?' or 0
  std::uint8_t intermediate = 0;  // one byte 0x20-0x2F or 0
  std::uint8_t final = 0;
  std::uint8_t count = 0;      // parameters present (an empty parameter counts, as 0)
  bool malformed = false;      // several intermediates or leaders: dispatched nowhere
  std::uint32_t sub_mask = 0;  // bit i: parameter i followed a ':' (a sub-parameter)
  std::array<std::uint16_t, kMaxParams> params{};

  // Parameter i, or `fallback` when it is absent or 0.
  constexpr std::uint16_t param(std::size_t i, std::uint16_t fallback) const {
    return i < count && params[i] != 0 ? params[i] : fallback;
  }
  constexpr bool is_sub(std::size_t i) const { return i < count && (sub_mask >> i) & 1u; }
};

template <class R>
concept ParserReceiver = requires(R r, std::string_view ascii, char32_t cp, std::uint8_t byte,
                                  const Sequence& seq) {
  {r.print_ascii(ascii)};  // printable ASCII 0x20-0x7E, one or more bytes
  {r.print(cp)};           // a decoded character U+00A0 and above
  {r.execute(byte)};       // a C0 control
  {r.esc_dispatch(seq)};   // ESC [intermediate] final
  {r.csi_dispatch(seq)};   // ESC [ ...
};

namespace parser_detail {

enum class State : std::uint8_t {
  kGround,
  kEscape,
  kEscapeIntermediate,
  kCsiEntry,
  kCsiParam,
  kCsiIntermediate,
  kCsiIgnore,
  kDcsEntry,
  kDcsParam,
  kDcsIntermediate,
  kDcsPassthrough,
  kDcsIgnore,
  kOscString,
  kSosPmApcString,
  kCount
};
static_assert(static_cast<int>(State::kCount) < 15, "a state must fit in four bits besides kStay");

enum class Action : std::uint8_t {
  kNone,
  kPrint,
  kExecute,
  kCollect,  // an intermediate byte
  kLeader,   // a private marker
  kParam,
  kEscDispatch,
  kCsiDispatch,
  kCount
};
static_assert(static_cast<int>(Action::kCount) <= 16, "an action must fit in four bits");

inline constexpr std::uint8_t kStay = 0xF;

// One table entry: action in the high nibble, next state (or kStay) in the low nibble.
constexpr std::uint8_t entry(Action a, State s) {
  return static_cast<std::uint8_t>((static_cast<unsigned>(a) << 4) | static_cast<unsigned>(s));
}
constexpr std::uint8_t entry(Action a) {
  return static_cast<std::uint8_t>((static_cast<unsigned>(a) << 4) | kStay);
}

using Table = std::array<std::array<std::uint8_t, 256>, static_cast<std::size_t>(State::kCount)>;

constexpr Table build_table() {
  Table t{};
  auto range = [&t](State s, unsigned lo, unsigned hi, std::uint8_t e) {
    for (unsigned b = lo; b <= hi; ++b)
      t[static_cast<std::size_t>(s)][b] = e;
  };
  auto at = [&t](State s, unsigned b, std::uint8_t e) { t[static_cast<std::size_t>(s)][b] = e; };
  // C0 controls other than CAN, SUB and ESC.
  auto c0 = [&](State s, std::uint8_t e) {
    range(s, 0x00, 0x17, e);
    at(s, 0x19, e);
    range(s, 0x1C, 0x1F, e);
  };
  const std::uint8_t ignore = entry(Action::kNone);

  for (std::size_t s = 0; s < static_cast<std::size_t>(State::kCount); ++s) {
    const auto state = static_cast<State>(s);
    range(state, 0x00, 0xFF, ignore);
  }

  // ground (bytes >= 0x80 are decoded as UTF-8 outside the table)
  c0(State::kGround, entry(Action::kExecute));
  range(State::kGround, 0x20, 0x7E, entry(Action::kPrint));

  // escape
  c0(State::kEscape, entry(Action::kExecute));
  range(State::kEscape, 0x20, 0x2F, entry(Action::kCollect, State::kEscapeIntermediate));
  range(State::kEscape, 0x30, 0x7E, entry(Action::kEscDispatch, State::kGround));
  at(State::kEscape, '[', entry(Action::kNone, State::kCsiEntry));
  at(State::kEscape, ']', entry(Action::kNone, State::kOscString));
  at(State::kEscape, 'P', entry(Action::kNone, State::kDcsEntry));
  at(State::kEscape, 'X', entry(Action::kNone, State::kSosPmApcString));
  at(State::kEscape, '^', entry(Action::kNone, State::kSosPmApcString));
  at(State::kEscape, '_', entry(Action::kNone, State::kSosPmApcString));

  // escape_intermediate
  c0(State::kEscapeIntermediate, entry(Action::kExecute));
  range(State::kEscapeIntermediate, 0x20, 0x2F, entry(Action::kCollect));
  range(State::kEscapeIntermediate, 0x30, 0x7E, entry(Action::kEscDispatch, State::kGround));

  // csi_entry
  c0(State::kCsiEntry, entry(Action::kExecute));
  range(State::kCsiEntry, 0x20, 0x2F, entry(Action::kCollect, State::kCsiIntermediate));
  range(State::kCsiEntry, 0x30, 0x3B, entry(Action::kParam, State::kCsiParam));
  range(State::kCsiEntry, 0x3C, 0x3F, entry(Action::kLeader, State::kCsiParam));
  range(State::kCsiEntry, 0x40, 0x7E, entry(Action::kCsiDispatch, State::kGround));

  // csi_param
  c0(State::kCsiParam, entry(Action::kExecute));
  range(State::kCsiParam, 0x20, 0x2F, entry(Action::kCollect, State::kCsiIntermediate));
  range(State::kCsiParam, 0x30, 0x3B, entry(Action::kParam));
  range(State::kCsiParam, 0x3C, 0x3F, entry(Action::kNone, State::kCsiIgnore));
  range(State::kCsiParam, 0x40, 0x7E, entry(Action::kCsiDispatch, State::kGround));

  // csi_intermediate
  c0(State::kCsiIntermediate, entry(Action::kExecute));
  range(State::kCsiIntermediate, 0x20, 0x2F, entry(Action::kCollect));
  range(State::kCsiIntermediate, 0x30, 0x3F, entry(Action::kNone, State::kCsiIgnore));
  range(State::kCsiIntermediate, 0x40, 0x7E, entry(Action::kCsiDispatch, State::kGround));

  // csi_ignore
  c0(State::kCsiIgnore, entry(Action::kExecute));
  range(State::kCsiIgnore, 0x40, 0x7E, entry(Action::kNone, State::kGround));

  // dcs_entry, dcs_param, dcs_intermediate: the header is read and then dropped with the body.
  range(State::kDcsEntry, 0x20, 0x2F, entry(Action::kNone, State::kDcsIntermediate));
  range(State::kDcsEntry, 0x30, 0x3F, entry(Action::kNone, State::kDcsParam));
  range(State::kDcsEntry, 0x40, 0x7E, entry(Action::kNone, State::kDcsPassthrough));
  range(State::kDcsParam, 0x20, 0x2F, entry(Action::kNone, State::kDcsIntermediate));
  range(State::kDcsParam, 0x3C, 0x3F, entry(Action::kNone, State::kDcsIgnore));
  range(State::kDcsParam, 0x40, 0x7E, entry(Action::kNone, State::kDcsPassthrough));
  range(State::kDcsIntermediate, 0x30, 0x3F, entry(Action::kNone, State::kDcsIgnore));
  range(State::kDcsIntermediate, 0x40, 0x7E, entry(Action::kNone, State::kDcsPassthrough));

  // osc_string: BEL ends it, as xterm allows.
  at(State::kOscString, 0x07, entry(Action::kNone, State::kGround));

  // Anywhere.
  for (std::size_t s = 0; s < static_cast<std::size_t>(State::kCount); ++s) {
    const auto state = static_cast<State>(s);
    at(state, 0x18, entry(Action::kExecute, State::kGround));
    at(state, 0x1A, entry(Action::kExecute, State::kGround));
    at(state, 0x1B, entry(Action::kNone, State::kEscape));
  }
  return t;
}

inline constexpr Table kTable = build_table();

static_assert(kTable[static_cast<std::size_t>(State::kGround)]['A'] == entry(Action::kPrint));
static_assert(kTable[static_cast<std::size_t>(State::kOscString)][0x1B] ==
              entry(Action::kNone, State::kEscape));
static_assert(kTable[static_cast<std::size_t>(State::kCsiParam)][':'] == entry(Action::kParam));

// The end of the run of printable ASCII (0x20-0x7E) that starts at p: the first byte that is
// a control, DEL or part of a UTF-8 sequence, or `end`. Text is mostly such runs, so they are
// scanned sixteen bytes at a time where the processor allows.
inline const std::uint8_t* printable_run_end(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed comparison: bytes 0x80 and above are negative, so they fail it as controls do.
    const __m128i printable =
        _mm_andnot_si128(_mm_cmpeq_epi8(v, del), _mm_cmpgt_epi8(v, below_space));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(printable)) ^ 0xFFFFu;
    if (stops != 0) return p + std::countr_zero(stops);
    p += 16;
  }
#endif
  while (p < end && *p >= 0x20 && *p < 0x7F)
    ++p;
  return p;
}

}  // namespace parser_detail

class Parser {
 public:
  // Feeds bytes; sequences and characters split across calls are completed by later calls.
  template <ParserReceiver R>
  void feed(std::string_view bytes, R& receiver);

  // Back to the ground state, dropping any unfinished sequence or character.
  void reset() { *this = Parser{}; }

 private:
  using State = parser_detail::State;
  using Action = parser_detail::Action;

  void clear() {
    seq_.leader = 0;
    seq_.intermediate = 0;
    seq_.count = 0;
    seq_.malformed = false;
    seq_.sub_mask = 0;
    param_started_ = false;
  }
  void enter(State next) {
    state_ = next;
    if (next == State::kEscape || next == State::kCsiEntry || next == State::kDcsEntry) clear();
  }
  void collect(std::uint8_t b) {
    if (seq_.intermediate != 0) seq_.malformed = true;
    seq_.intermediate = b;
  }
  void param(std::uint8_t b);
  void finish_params() {
    if (param_started_ && seq_.count < Sequence::kMaxParams) ++seq_.count;
    param_started_ = false;
  }
  template <ParserReceiver R>
  void utf8_byte(std::uint8_t b, R& receiver);
  template <ParserReceiver R>
  bool whole_control_sequence(const std::uint8_t*& p, const std::uint8_t* end, R& receiver);

  State state_ = State::kGround;
  Sequence seq_;
  bool param_started_ = false;  // the current parameter has begun (a digit or separator)
  // UTF-8 decoding in ground state.
  char32_t cp_ = 0;
  std::uint8_t utf8_need_ = 0;   // continuation bytes still expected
  std::uint8_t utf8_lo_ = 0x80;  // bounds of the next continuation byte (rejects overlong
  std::uint8_t utf8_hi_ = 0xBF;  // forms, surrogates and values past U+10FFFF)
};

inline void Parser::param(std::uint8_t b) {
  if (b == ';' || b == ':') {
    // The parameter in progress (possibly empty) ends; the next one starts.
    if (seq_.count < Sequence::kMaxParams) {
      if (!param_started_) seq_.params[seq_.count] = 0;
      ++seq_.count;
      if (b == ':' && seq_.count < Sequence::kMaxParams) seq_.sub_mask |= 1u << seq_.count;
    }
    param_started_ = seq_.count < Sequence::kMaxParams;
    if (param_started_) seq_.params[seq_.count] = 0;
    return;
  }
  if (seq_.count >= Sequence::kMaxParams) return;
  if (!param_started_) {
    param_started_ = true;
    seq_.params[seq_.count] = 0;
  }
  const std::uint32_t v = seq_.params[seq_.count] * 10u + (b - '0');
  seq_.params[seq_.count] = static_cast<std::uint16_t>(v > 0xFFFF ? 0xFFFF : v);
}

template <ParserReceiver R>
void Parser::utf8_byte(std::uint8_t b, R& receiver) {
  if (utf8_need_ > 0) {
    if (b >= utf8_lo_ && b <= utf8_hi_) {
      cp_ = (cp_ << 6) | (b & 0x3Fu);
      utf8_lo_ = 0x80;
      utf8_hi_ = 0xBF;
      if (--utf8_need_ == 0 && cp_ >= 0xA0) receiver.print(cp_);
      return;
    }
    // Not a continuation: the unfinished character is dropped and b starts afresh.
    utf8_need_ = 0;
  }
  utf8_lo_ = 0x80;
  utf8_hi_ = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    cp_ = b & 0x1Fu;
    utf8_need_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    cp_ = b & 0x0Fu;
    utf8_need_ = 2;
    if (b == 0xE0) utf8_lo_ = 0xA0;
    if (b == 0xED) utf8_hi_ = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    cp_ = b & 0x07u;
    utf8_need_ = 3;
    if (b == 0xF0) utf8_lo_ = 0x90;
    if (b == 0xF4) utf8_hi_ = 0x8F;
  }
  // Anything else (a stray continuation byte, C0/C1 leads, F5-FF) is invalid: nothing.
}

// A control sequence that starts at p (ESC [) and lies whole before `end`, with nothing in it
// but an optional leader, parameters and the final byte, as programs send nearly all of
// them: dispatched in one pass, p moved past it, true. Anything else (a cut, an intermediate,
// a control inside) returns false having changed nothing the state machine would not reset
// at ESC, and the state machine takes it byte by byte.
template <ParserReceiver R>
bool Parser::whole_control_sequence(const std::uint8_t*& p, const std::uint8_t* end, R& receiver) {
  const std::uint8_t* q = p + 2;
  clear();
  if (q < end && *q >= 0x3C && *q <= 0x3F) seq_.leader = *q++;
  // The parameter in progress is kept here and stored when it ends, as param() would.
  std::uint32_t value = 0;
  bool started = false;
  for (; q < end; ++q) {
    const std::uint8_t b = *q;
    if (const unsigned digit = b - 0x30u; digit <= 9) {
      value = value * 10 + digit;
      if (value > 0xFFFF) value = 0xFFFF;
      started = true;
    } else if (b == ';' || b == ':') {
      if (seq_.count < Sequence::kMaxParams) {
        seq_.params[seq_.count] = static_cast<std::uint16_t>(value);
        ++seq_.count;
        if (b == ':' && seq_.count < Sequence::kMaxParams) seq_.sub_mask |= 1u << seq_.count;
      }
      value = 0;
      started = seq_.count < Sequence::kMaxParams;
    } else if (b >= 0x40 && b <= 0x7E) {
      if (started && seq_.count < Sequence::kMaxParams) {
        seq_.params[seq_.count] = static_cast<std::uint16_t>(value);
        ++seq_.count;
      }
      seq_.final = b;
      state_ = State::kGround;
      utf8_need_ = 0;
      p = q + 1;
      receiver.csi_dispatch(seq_);
      return true;
    } else {
      return false;
    }
  }
  return false;
}

template <ParserReceiver R>
void Parser::feed(std::string_view bytes, R& receiver) {
  using parser_detail::kStay;
  using parser_detail::kTable;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    if (state_ == State::kGround) {
      const std::uint8_t b = *p;
      if (b >= 0x80) {
        utf8_byte(b, receiver);
        ++p;
        continue;
      }
      utf8_need_ = 0;  // an ASCII byte ends any unfinished character
      if (b >= 0x20 && b < 0x7F) {
        const auto* run = p;
        p = parser_detail::printable_run_end(p + 1, end);
        receiver.print_ascii(std::string_view(reinterpret_cast<const char*>(run),
                                              static_cast<std::size_t>(p - run)));
        continue;
      }
      if (b == 0x1B && end - p > 2 && p[1] == '[' && whole_control_sequence(p, end, receiver))
        continue;
    } else if (state_ == State::kCsiParam && param_started_ && seq_.count < Sequence::kMaxParams) {
      // The digits of a parameter in one loop rather than a table step each.
      std::uint32_t v = seq_.params[seq_.count];
      const auto* digits = p;
      while (p < end && static_cast<unsigned>(*p - '0') <= 9u) {
        v = v * 10u + static_cast<unsigned>(*p - '0');
        if (v > 0xFFFF) v = 0xFFFF;
        ++p;
      }
      if (p != digits) {
        seq_.params[seq_.count] = static_cast<std::uint16_t>(v);
        continue;
      }
    }
    const std::uint8_t b = *p++;
    const std::uint8_t e = kTable[static_cast<std::size_t>(state_)][b];
    const auto action = static_cast<Action>(e >> 4);
    const std::uint8_t next = e & 0xF;
    switch (action) {
      case Action::kNone:
        break;
      case Action::kPrint:
        break;  // printable bytes are handled above
      case Action::kExecute:
        receiver.execute(b);
        break;
      case Action::kCollect:
        collect(b);
        break;
      case Action::kLeader:
        if (seq_.leader != 0 || seq_.count != 0 || param_started_) seq_.malformed = true;
        seq_.leader = b;
        break;
      case Action::kParam:
        param(b);
        break;
      case Action::kEscDispatch:
        seq_.final = b;
        if (!seq_.malformed) receiver.esc_dispatch(seq_);
        break;
      case Action::kCsiDispatch:
        finish_params();
        seq_.final = b;
        if (!seq_.malformed) receiver.csi_dispatch(seq_);
        break;
      case Action::kCount:
        break;
    }
    if (next != kStay) {
      if (next == static_cast<std::uint8_t>(State::kGround)) utf8_need_ = 0;
      enter(static_cast<State>(next));
    }
  }
}

}  // namespace tolvo::vt
