/*
 * Turns the bytes a terminal sends into key, mouse, focus and paste events and into replies.
 * feed() appends bytes to pending_, and run() hands the front of it to parse_one, which goes to
 * parse_key for plain bytes or to parse_escape, then parse_csi and finish_csi, for sequences. Each
 * parser reports the bytes it used or that it needs more, and run() erases only what was used.
 * Unfinished input waits until more arrives or expire() passes deadline(), when a lone ESC becomes
 * Esc and fragments are dropped. Callers drain the queues with next() and next_reply().
 */
#include "tui/input.hpp"

#include <array>

#include "base/text.hpp"
#include "base/width.hpp"
#include "tui/escapes.hpp"

namespace tolvo::tui {

namespace {

// run() searches for this marker in the raw bytes during a paste, so nothing inside a paste is
// parsed as keys.
constexpr std::string_view kPasteEnd = "\x1b[201~";
// push_reply drops the oldest reply once this many are queued.
constexpr std::size_t kMaxReplies = 16;

using Type = KeyCode::Type;

// Indexed by a Type's value in name(), so the entries must keep the order of KeyCode::Type.
constexpr std::array<const char*, static_cast<std::size_t>(Type::kCount)> kTypeNames = {
    "Backspace",   "Enter",  "Left",     "Right",       "Up",       "Down",       "Home",
    "End",         "PageUp", "PageDown", "Tab",         "BackTab",  "Delete",     "Insert",
    "F",           "Char",   "Null",     "Esc",         "CapsLock", "ScrollLock", "NumLock",
    "PrintScreen", "Pause",  "Menu",     "KeypadBegin", "Media",    "Modifier",
};

constexpr std::array<const char*, static_cast<std::size_t>(MediaKey::kCount)> kMediaNames = {
    "Play",        "Pause",       "PlayPause",  "Reverse",       "Stop",
    "FastForward", "Rewind",      "TrackNext",  "TrackPrevious", "Record",
    "LowerVolume", "RaiseVolume", "MuteVolume",
};

constexpr std::array<const char*, static_cast<std::size_t>(ModifierKey::kCount)> kModifierNames = {
    "LeftShift",  "LeftControl", "LeftAlt",        "LeftSuper",      "LeftHyper",
    "LeftMeta",   "RightShift",  "RightControl",   "RightAlt",       "RightSuper",
    "RightHyper", "RightMeta",   "IsoLevel3Shift", "IsoLevel5Shift",
};

// A character as a quoted literal: 'x', '\n', '\'', '\u{1b}'.
std::string quoted(char32_t c) {
  std::string out = "'";
  switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\0':
      out += "\\0";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (base::char_width(c) == 0) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        // Digits are inserted at the front, most significant first; the hex.empty() test makes the
        // loop run at least once.
        for (char32_t v = c; v != 0 || hex.empty(); v >>= 4)
          hex.insert(hex.begin(), kHex[v & 0xf]);
        out += "\\u{" + hex + "}";
      } else {
        base::append_utf8(out, c);
      }
  }
  return out + "'";
}

bool valid_scalar(std::uint32_t c) {
  // A Unicode scalar value: at most 0x10ffff and outside the surrogates 0xd800 to 0xdfff.
  return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

// The keyboard protocol's modifier bits (shift 1, alt 2, ctrl 4, super 8, hyper 16, meta 32,
// then the lock keys) as ours.
std::uint8_t modifiers_from_protocol(std::uint32_t bits) {
  // Callers pass the parameter less 1, since the protocol sends 1 plus the bits; bits above 32 are
  // dropped.
  std::uint8_t m = 0;
  if (bits & 1) m |= KeyModifiers::kShift;
  if (bits & 2) m |= KeyModifiers::kAlt;
  if (bits & 4) m |= KeyModifiers::kCtrl;
  if (bits & 8) m |= KeyModifiers::kSuper;
  if (bits & 16) m |= KeyModifiers::kHyper;
  if (bits & 32) m |= KeyModifiers::kMeta;
  return m;
}

// The functional keys of the keyboard protocol, 57358 on.
constexpr std::uint32_t kFunctionalFirst = 57358;
constexpr std::uint32_t kFunctionalLast = 57454;

std::optional<KeyCode> functional_key(std::uint32_t code) {
  // The ranges below: 57358 to 57363 the six lock and system keys, 57364 to 57375 unused, then F13
  // to F35, keypad digits, other keypad keys, 13 media keys and 14 modifier keys.
  if (code < kFunctionalFirst || code > kFunctionalLast) return std::nullopt;
  static constexpr Type kLocks[] = {Type::kCapsLock,    Type::kScrollLock, Type::kNumLock,
                                    Type::kPrintScreen, Type::kPause,      Type::kMenu};
  // For example 57360 is kLocks[2], NumLock.
  if (code <= 57363) return KeyCode(kLocks[code - 57358]);
  if (code < 57376) return std::nullopt;
  // 57376 gives F13 and 57398 gives F35.
  if (code <= 57398) return KeyCode::function(static_cast<std::uint8_t>(13 + code - 57376));
  // Keypad digits come back as plain characters: 57399 is '0', 57408 is '9'.
  if (code <= 57408) return KeyCode::character(U'0' + (code - 57399));
  if (code <= 57427) {
    static constexpr KeyCode kKeypad[] = {
        KeyCode::character('.'),
        KeyCode::character('/'),
        KeyCode::character('*'),
        KeyCode::character('-'),
        KeyCode::character('+'),
        Type::kEnter,
        KeyCode::character('='),
        KeyCode::character(','),
        Type::kLeft,
        Type::kRight,
        Type::kUp,
        Type::kDown,
        Type::kPageUp,
        Type::kPageDown,
        Type::kHome,
        Type::kEnd,
        Type::kInsert,
        Type::kDelete,
        Type::kKeypadBegin,
    };
    // 19 entries for 57409 to 57427; 57414 is kKeypad[5], Enter.
    return kKeypad[code - 57409];
  }
  // 13 codes from 57428, matching kMediaNames.
  if (code <= 57440) return KeyCode::media(static_cast<MediaKey>(code - 57428));
  // 14 codes from 57441 to 57454, matching kModifierNames.
  return KeyCode::modifier(static_cast<ModifierKey>(code - 57441));
}

// The key of a `CSI n ~` sequence.
std::optional<KeyCode> tilde_key(std::uint32_t n) {
  switch (n) {
    case 1:
    case 7:
      return Type::kHome;
    case 2:
      return Type::kInsert;
    case 3:
      return Type::kDelete;
    case 4:
    case 8:
      return Type::kEnd;
    case 5:
      return Type::kPageUp;
    case 6:
      return Type::kPageDown;
    default:
      break;
  }
  // F1-F20 as xterm numbers them, with the gaps at 16, 22, 27 and 30.
  static constexpr std::uint8_t kF[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                        23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  // kF[i] is F(i + 1): 17 gives F6 and 34 gives F20.
  for (std::size_t i = 0; i < std::size(kF); ++i)
    if (kF[i] == n) return KeyCode::function(static_cast<std::uint8_t>(i + 1));
  // Anything else may still be a functional code, sent in this form for keys the protocol numbers
  // that way.
  return functional_key(n);
}

// The key of a sequence ending in a letter (CSI or SS3).
std::optional<KeyCode> letter_key(char final) {
  switch (final) {
    case 'A':
      return Type::kUp;
    case 'B':
      return Type::kDown;
    case 'C':
      return Type::kRight;
    case 'D':
      return Type::kLeft;
    case 'H':
      return Type::kHome;
    case 'F':
      return Type::kEnd;
    case 'E':
      return Type::kKeypadBegin;
    case 'P':
      return KeyCode::function(1);
    case 'Q':
      return KeyCode::function(2);
    case 'R':
      return KeyCode::function(3);
    case 'S':
      return KeyCode::function(4);
    default:
      return std::nullopt;
  }
}

// Parameters of a control sequence: up to 8, each with up to 3 ':'-separated parts. A missing
// part is 0 and counts as absent.
struct Params {
  struct Param {
    std::array<std::uint32_t, 3> part{};
    std::uint8_t parts = 0;  // parts written, including empty ones
  };
  std::array<Param, 8> list{};
  std::size_t count = 0;

  std::uint32_t get(std::size_t i, std::size_t part = 0, std::uint32_t fallback = 0) const {
    // A part of 0 counts as absent, so an explicit 0 and a missing part both return the fallback.
    if (i >= count || part >= list[i].parts || list[i].part[part] == 0) return fallback;
    return list[i].part[part];
  }
};

// False for anything but digits, ';' and ':', or too many parameters or parts.
bool parse_params(std::string_view body, Params& out) {
  // Resets first so a failed parse leaves nothing behind; an empty body gives count 0.
  out = Params{};
  if (body.empty()) return true;
  out.count = 1;
  Params::Param* p = &out.list[0];
  p->parts = 1;
  for (const char ch : body) {
    if (ch >= '0' && ch <= '9') {
      std::uint32_t& v = p->part[p->parts - 1];
      // Once a part passes 100000000 further digits are ignored, so it stays at most 1000000009
      // and never wraps a u32.
      v = v > 100000000 ? v : v * 10 + static_cast<std::uint32_t>(ch - '0');  // saturates
    } else if (ch == ';') {
      // A ninth parameter fails the whole body.
      if (out.count == out.list.size()) return false;
      p = &out.list[out.count++];
      p->parts = 1;
    } else if (ch == ':') {
      // A fourth part fails the whole body.
      if (p->parts == p->part.size()) return false;
      ++p->parts;
    } else {
      return false;
    }
  }
  return true;
}

// Reports are 1-based; 0 maps to 0 instead of wrapping, and large values clamp to 65535.
std::uint16_t mouse_coordinate(std::uint32_t one_based) {
  if (one_based == 0) return 0;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(one_based - 1, 65535));
}

// A mouse report's button byte (without the legacy offset of 32). `release`: the SGR form's
// 'm'; `legacy`: a form whose release carries no button.
std::optional<MouseEvent> mouse_event(std::uint32_t b, std::uint32_t x, std::uint32_t y,
                                      bool release, bool legacy) {
  // Button byte: bits 0-1 button, 4 Shift, 8 Alt, 16 Ctrl, 32 motion, 64 wheel, 128 extra buttons.
  MouseEvent e{};
  e.column = mouse_coordinate(x);
  e.row = mouse_coordinate(y);
  std::uint8_t m = 0;
  if (b & 4) m |= KeyModifiers::kShift;
  if (b & 8) m |= KeyModifiers::kAlt;
  if (b & 16) m |= KeyModifiers::kCtrl;
  e.modifiers.bits = m;
  if (b & 128) return std::nullopt;  // buttons 8 and up
  const std::uint32_t low = b & 3;
  static constexpr MouseButton kButtons[] = {MouseButton::kLeft, MouseButton::kMiddle,
                                             MouseButton::kRight};
  if (b & 64) {
    static constexpr MouseKind kWheel[] = {MouseKind::kScrollUp, MouseKind::kScrollDown,
                                           MouseKind::kScrollLeft, MouseKind::kScrollRight};
    // With bit 64 the low bits pick the direction: 64 is scroll up, 65 scroll down.
    e.kind = kWheel[low];
    return e;
  }
  if (b & 32) {
    // Motion with low bits 3 means no button is held: 35 is a plain move, 32 a left drag.
    if (low == 3) {
      e.kind = MouseKind::kMoved;
    } else {
      e.kind = MouseKind::kDrag;
      e.button = kButtons[low];
    }
    return e;
  }
  // Low bits 3 without motion is the legacy release; the SGR form marks a release with 'm'
  // instead, so there it is dropped.
  if (low == 3) {
    if (!legacy) return std::nullopt;
    e.kind = MouseKind::kUp;
    e.button = MouseButton::kLeft;  // the legacy release does not say which
    return e;
  }
  e.kind = release ? MouseKind::kUp : MouseKind::kDown;
  e.button = kButtons[low];
  return e;
}

}  // namespace

// ---- KeyCode --------------------------------------------------------------------------------

std::string KeyCode::name() const {
  // Media and Modifier index their tables with value_, which functional_key keeps within the
  // tables.
  const std::string type = kTypeNames[static_cast<std::size_t>(type_)];
  switch (type_) {
    case Type::kF:
      return "F(" + std::to_string(function()) + ")";
    case Type::kChar:
      return "Char(" + quoted(character()) + ")";
    case Type::kMedia:
      return "Media(" + std::string(kMediaNames[value_]) + ")";
    case Type::kModifier:
      return "Modifier(" + std::string(kModifierNames[value_]) + ")";
    default:
      return type;
  }
}

// Invalid bytes become U+FFFD, one per step decode_utf8 takes; control characters other than tab,
// newline and CR are dropped.
std::string sanitize_paste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    if (!step.valid) {
      base::append_utf8(out, 0xfffd);
    } else if (!base::is_control_character(step.scalar) || step.scalar == '\t' ||
               step.scalar == '\n' || step.scalar == '\r') {
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

// ---- Decoder --------------------------------------------------------------------------------

void Decoder::feed(std::string_view bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  // Every feed moves the ESC deadline, so a sequence arriving in pieces is not cut while bytes
  // keep coming.
  last_byte_ = now;
  pending_.append(bytes);
  // run(false) leaves unfinished sequences pending for the next feed or expire().
  run(false);
}

std::optional<Decoder::Clock::time_point> Decoder::deadline() const {
  // No deadline inside a paste: it waits for its end marker however long that takes.
  if (in_paste_) return std::nullopt;
  if (pending_.empty() && discard_ == Discard::kNone) return std::nullopt;
  return last_byte_ + kEscTimeout;
}

void Decoder::expire(Clock::time_point now) {
  const std::optional<Clock::time_point> due = deadline();
  if (!due || now < *due) return;
  // Discarding ends before run(true), so leftover bytes are parsed, and anything still unfinished
  // is then cleared.
  discard_ = Discard::kNone;
  run(true);
  pending_.clear();
}

std::optional<Event> Decoder::next() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<Reply> Decoder::next_reply() {
  if (replies_.empty()) return std::nullopt;
  const Reply r = replies_.front();
  replies_.pop_front();
  return r;
}

void Decoder::push_reply(Reply reply) {
  // Bounded at kMaxReplies: a seventeenth reply pushes out the first.
  if (replies_.size() == kMaxReplies) replies_.pop_front();
  replies_.push_back(reply);
}

void Decoder::push_key(KeyCode code, std::uint8_t modifiers, KeyKind kind) {
  events_.push_back(
      KeyEvent{code, KeyModifiers{static_cast<std::uint8_t>(modifiers | extra_modifiers_)}, kind});
}

void Decoder::push_mouse(std::optional<MouseEvent> event) {
  if (event) events_.push_back(*event);
}

void Decoder::run(bool at_deadline) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    const std::string_view in(pending_.data() + pos, pending_.size() - pos);
    // Inside a paste every byte goes to feed_paste until the end marker; the marker's bytes are
    // consumed with it.
    if (in_paste_) {
      const std::size_t end = in.find(kPasteEnd);
      if (end != std::string_view::npos) {
        feed_paste(in.substr(0, end));
        finish_paste();
        pos += end + kPasteEnd.size();
        continue;
      }
      // Keep a tail that may be the start of the end marker.
      std::size_t keep = std::min(in.size(), kPasteEnd.size() - 1);
      while (keep > 0 && in.substr(in.size() - keep) != kPasteEnd.substr(0, keep))
        --keep;
      feed_paste(in.substr(0, in.size() - keep));
      pos += in.size() - keep;
      break;
    }
    // Skips the rest of an overlong sequence as it arrives: a CSI up to its final byte (0x40 to
    // 0x7e), a string up to BEL or ESC \. An ESC ends a CSI discard unconsumed, so it starts a new
    // sequence.
    if (discard_ != Discard::kNone) {
      std::size_t i = 0;
      if (discard_ == Discard::kCsi) {
        while (i < in.size() && in[i] != kEsc && !(in[i] >= 0x40 && in[i] <= 0x7e))
          ++i;
        if (i < in.size()) {
          if (in[i] != kEsc) ++i;
          discard_ = Discard::kNone;
        }
      } else {
        while (i < in.size() && in[i] != 0x07 && in[i] != kEsc)
          ++i;
        if (i < in.size()) {
          if (in[i] == 0x07) {
            ++i;
          } else if (i + 1 < in.size()) {
            // ESC followed by another byte ends the discard without consuming it, so that ESC is
            // parsed anew.
            if (in[i + 1] == '\\') i += 2;
          } else {
            pos += i;
            break;  // ESC at the end: wait for the byte after it
          }
          discard_ = Discard::kNone;
        }
      }
      pos += i;
      continue;
    }
    std::size_t used = 0;
    if (parse_one(in, at_deadline, used) == Parse::kIncomplete) {
      // Only at the deadline is an unfinished sequence thrown away; otherwise it waits at the
      // front of pending_.
      if (at_deadline) pos = pending_.size();  // an unfinished sequence is dropped
      break;
    }
    pos += used;
  }
  // Erases just the consumed bytes; whatever stays is the start of an unfinished sequence or paste
  // marker.
  pending_.erase(0, pos);
}

Decoder::Parse Decoder::parse_one(std::string_view in, bool at_deadline, std::size_t& used) {
  if (in[0] == kEsc) return parse_escape(in, at_deadline, used);
  return parse_key(in, used);
}

// A legacy key: a control byte or a UTF-8 character.
Decoder::Parse Decoder::parse_key(std::string_view in, std::size_t& used) {
  const auto b = static_cast<unsigned char>(in[0]);
  used = 1;
  if (b < 0x20 || b == 0x7f) {
    switch (b) {
      case 0x00:
        // NUL is what Ctrl+Space sends.
        push_key(KeyCode::character(' '), KeyModifiers::kCtrl);
        break;
      case 0x08:
      case 0x7f:
        push_key(Type::kBackspace, 0);
        break;
      case 0x09:
        push_key(Type::kTab, 0);
        break;
      case 0x0d:
        push_key(Type::kEnter, 0);
        break;
      default:
        // 0x01 to 0x1a are Ctrl+a to Ctrl+z, 0x01 giving 'a'; 0x08, 0x09 and 0x0d are taken above.
        if (b <= 0x1a) {
          push_key(KeyCode::character(U'a' + (b - 1)), KeyModifiers::kCtrl);
        } else if (b >= 0x1c) {
          push_key(KeyCode::character(U'4' + (b - 0x1c)), KeyModifiers::kCtrl);
        }
        break;  // 0x1b never comes here
    }
    return Parse::kDone;
  }
  if (b < 0x80) {
    // Capital ASCII letters carry Shift; other printable ASCII carries none.
    const bool capital = b >= 'A' && b <= 'Z';
    push_key(KeyCode::character(b), capital ? KeyModifiers::kShift : 0);
    return Parse::kDone;
  }
  const base::Utf8Step step = base::decode_utf8(in, 0);
  used = step.length;
  if (step.valid) {
    push_key(KeyCode::character(step.scalar), 0);
    return Parse::kDone;
  }
  // A valid start that ran out of bytes waits for the rest; anything else is dropped.
  const std::size_t need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
  // "\xe4\xb8" alone waits, since decode_utf8 took every byte there and 2 < 3; a bad lead byte or
  // a broken sequence is dropped.
  if (step.length == in.size() && in.size() < need && b >= 0xc2 && b <= 0xf4)
    return Parse::kIncomplete;
  return Parse::kDone;
}

Decoder::Parse Decoder::parse_escape(std::string_view in, bool at_deadline, std::size_t& used) {
  if (in.size() == 1) {
    // A lone ESC waits for more bytes until the deadline; only then is it Esc.
    if (!at_deadline) return Parse::kIncomplete;
    push_key(Type::kEsc, 0);
    used = 1;
    return Parse::kDone;
  }
  const char c = in[1];
  // ESC [ or ESC O alone cannot yet be told from the start of a sequence, so it also waits for the
  // deadline.
  if (c == '[' || c == 'O') {
    if (in.size() == 2) {
      if (!at_deadline) return Parse::kIncomplete;
      // Alt with '[' or 'O' typed alone (a capital O comes with Shift, as always).
      push_key(KeyCode::character(static_cast<unsigned char>(c)),
               KeyModifiers::kAlt | (c == 'O' ? KeyModifiers::kShift : 0));
      used = 2;
      return Parse::kDone;
    }
    return parse_csi(in, used);
  }
  // OSC, DCS, SOS, PM and APC strings.
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
    // A string the terminal sent unasked: dropped up to BEL or ESC \.
    for (std::size_t i = 2; i < in.size(); ++i) {
      // Past kMaxSequence the rest is skipped by run()'s discard mode instead of being kept in
      // pending_.
      if (i >= kMaxSequence) {
        discard_ = Discard::kString;
        used = i;
        return Parse::kDone;
      }
      if (in[i] == 0x07) {
        used = i + 1;
        return Parse::kDone;
      }
      if (in[i] == kEsc) {
        // ESC last: the next byte decides whether it is the terminator ESC \.
        if (i + 1 == in.size()) return Parse::kIncomplete;
        // ESC followed by another byte ends the string before that ESC, which starts anew.
        used = in[i + 1] == '\\' ? i + 2 : i;
        return Parse::kDone;
      }
    }
    return Parse::kIncomplete;
  }
  // Set only inside the nested call below, so a third ESC is dropped and the outer prefix applies
  // to the rest.
  if (extra_modifiers_ != 0) {
    // ESC ESC ESC: the first ESC prefix stands for nothing.
    used = 1;
    return Parse::kDone;
  }
  // ESC before a key (or before a sequence, as in ESC ESC [ A) adds Alt to it.
  extra_modifiers_ = KeyModifiers::kAlt;
  const Parse r =
      c == kEsc ? parse_escape(in.substr(1), at_deadline, used) : parse_key(in.substr(1), used);
  extra_modifiers_ = 0;
  // Unfinished after the prefix: nothing is used and the whole sequence waits.
  if (r == Parse::kIncomplete) return r;
  // Counts the prefix ESC.
  ++used;
  return Parse::kDone;
}

Decoder::Parse Decoder::parse_csi(std::string_view in, std::size_t& used) {
  // in starts with ESC [ or ESC O and has at least 3 bytes.
  const bool ss3 = in[1] == 'O';
  // The X10 mouse report: ESC [ M and three raw bytes, 6 in all.
  if (!ss3 && in[2] == 'M') {
    // The legacy mouse report: three raw bytes follow, each offset by 32.
    if (in.size() < 6) return Parse::kIncomplete;
    used = 6;
    const auto cb = static_cast<unsigned char>(in[3]);
    const auto cx = static_cast<unsigned char>(in[4]);
    const auto cy = static_cast<unsigned char>(in[5]);
    // Bytes below 32 cannot carry the offset; the report is used up but dropped.
    if (cb >= 32 && cx >= 32 && cy >= 32)
      push_mouse(mouse_event(cb - 32u, cx - 32u, cy - 32u, false, true));
    return Parse::kDone;
  }
  std::size_t i = 2;
  char prefix = 0;
  // A private prefix only for CSI; finish_csi uses '?' and '<' and drops the other two.
  if (!ss3 && (in[2] == '<' || in[2] == '=' || in[2] == '>' || in[2] == '?')) {
    prefix = in[2];
    i = 3;
  }
  const std::size_t body_start = i;
  // Parameter bytes 0x30 to 0x3f, then intermediate bytes 0x20 to 0x2f.
  while (i < in.size() && in[i] >= 0x30 && in[i] <= 0x3f)
    ++i;
  const std::size_t body_end = i;
  while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x2f)
    ++i;
  if (i >= in.size()) {
    // With no final byte yet, an overlong sequence switches to discard mode and gives up what it
    // has.
    if (in.size() > kMaxSequence) {
      discard_ = Discard::kCsi;
      used = in.size();
      return Parse::kDone;
    }
    return Parse::kIncomplete;
  }
  const char final = in[i];
  if (final < 0x40 || final > 0x7e) {
    used = i;  // malformed: dropped up to the byte that broke it, which starts anew
    return Parse::kDone;
  }
  used = i + 1;
  // ESC [ [ followed by one more letter.
  if (!ss3 && final == '[' && i == 2) {
    // The Linux console's function keys, ESC [ [ A to E: one more byte belongs to it.
    if (in.size() < 4) return Parse::kIncomplete;
    used = 4;
    return Parse::kDone;
  }
  // Sequences with intermediate bytes, or longer than kMaxSequence, are used up and dropped.
  if (used > kMaxSequence || body_end != i) return Parse::kDone;  // too long, or intermediates
  const std::string_view body = in.substr(body_start, body_end - body_start);
  if (ss3) {
    Params params;
    if (!parse_params(body, params)) return Parse::kDone;
    if (auto key = letter_key(final)) {
      // SS3 keys carry modifiers in the second parameter: ESC O 1;5A gives Ctrl+Up. The fallback 1
      // gives no modifiers, and since 0 counts as absent the subtraction cannot wrap.
      const std::uint32_t mods = params.get(1, 0, 1);
      push_key(*key, modifiers_from_protocol(mods - 1));
    }
    return Parse::kDone;
  }
  finish_csi(body, final, prefix);
  return Parse::kDone;
}

void Decoder::finish_csi(std::string_view body, char final, char prefix) {
  Params p;
  if (!parse_params(body, p)) return;
  if (prefix == '?') {
    // Answers to queries become replies, not events, whatever their parameters.
    if (final == 'u') push_reply(Reply::kKeyboardFlags);
    if (final == 'c') push_reply(Reply::kDeviceAttributes);
    return;
  }
  if (prefix == '<') {
    // SGR mouse: CSI < b;x;y M or m, with exactly three parameters.
    if ((final == 'M' || final == 'm') && p.count == 3) {
      push_mouse(mouse_event(p.get(0), p.get(1), p.get(2), final == 'm', false));
    }
    return;
  }
  if (prefix != 0) return;

  // Modifiers and event type, in the second parameter of every key form.
  const std::uint32_t mods_param = p.get(1, 0, 1);
  const std::uint8_t mods = modifiers_from_protocol(mods_param - 1);
  KeyKind kind;
  // The event type is the second part of that parameter: CSI 1;5:3A is a Ctrl+Up release; an
  // unknown type drops the sequence.
  switch (p.get(1, 1, 1)) {
    case 1:
      kind = KeyKind::kPress;
      break;
    case 2:
      kind = KeyKind::kRepeat;
      break;
    case 3:
      kind = KeyKind::kRelease;
      break;
    default:
      return;
  }

  switch (final) {
    case 'u': {
      const std::uint32_t code = p.get(0);
      // A bare CSI u has no key code and is dropped.
      if (p.count == 0) return;
      std::optional<KeyCode> key;
      switch (code) {
        case 9:
          // Tab with Shift becomes BackTab, still carrying Shift.
          key = (mods & KeyModifiers::kShift) ? Type::kBackTab : Type::kTab;
          break;
        case 13:
          key = Type::kEnter;
          break;
        case 27:
          key = Type::kEsc;
          break;
        case 8:
        case 127:
          key = Type::kBackspace;
          break;
        default:
          if (code >= kFunctionalFirst && code <= kFunctionalLast) {
            key = functional_key(code);  // nothing for the codes the protocol leaves unused
          } else if (!base::is_control_character(code) && valid_scalar(code)) {
            char32_t ch = code;
            if (mods & KeyModifiers::kShift) {
              // The protocol's shifted key in the first parameter's second part wins: CSI 97:65;2u
              // gives 'A'. Without it only ASCII a to z are raised.
              const std::uint32_t shifted = p.get(0, 1);
              if (shifted != 0 && valid_scalar(shifted) && !base::is_control_character(shifted)) {
                ch = shifted;
              } else if (ch >= 'a' && ch <= 'z') {
                ch = ch - 'a' + 'A';
              }
            }
            key = KeyCode::character(ch);
          }
      }
      if (key) push_key(*key, mods, kind);
      return;
    }
    case '~': {
      const std::uint32_t n = p.get(0);
      // CSI 200~ alone starts a paste; run() sees in_paste_ on its next pass and collects the
      // bytes that follow.
      if (n == 200 && p.count == 1) {
        in_paste_ = true;
        return;
      }
      if (n == 201) return;  // an end marker without a paste
      if (auto key = tilde_key(n)) push_key(*key, mods, kind);
      return;
    }
    case 'M':
      // The 1015 form subtracts the offset here; button values below 32 are dropped.
      if (p.count == 3 && p.get(0) >= 32) {  // the 1015 form: decimal, with the legacy offset
        push_mouse(mouse_event(p.get(0) - 32, p.get(1), p.get(2), false, true));
      }
      return;
    case 'I':
    case 'O':
      // Focus in (I) or out (O), only with no parameters.
      if (p.count == 0) events_.push_back(FocusEvent{final == 'I'});
      return;
    case 'Z':
      // CSI Z always carries Shift on top of any modifiers sent.
      push_key(Type::kBackTab, mods | KeyModifiers::kShift, kind);
      return;
    default:
      // Cursor keys with modifiers come as CSI 1;5A; a first parameter other than 1, as in CSI 2A,
      // drops the key.
      if (p.count > 0 && p.get(0, 0, 1) != 1) return;
      if (auto key = letter_key(final)) push_key(*key, mods, kind);
      return;
  }
}

void Decoder::feed_paste(std::string_view bytes) {
  // Counts every byte, also after the limit, so PasteTooLargeEvent reports the whole size.
  paste_bytes_ += bytes.size();
  if (paste_too_large_) return;
  if (paste_.size() + bytes.size() > kMaxPaste) {
    paste_too_large_ = true;
    // Swapping with an empty string gives back the memory, not just the length.
    std::string().swap(paste_);
    return;
  }
  paste_.append(bytes);
}

void Decoder::finish_paste() {
  if (paste_too_large_) {
    events_.push_back(PasteTooLargeEvent{paste_bytes_});
  } else if (base::is_valid_utf8(paste_)) {
    events_.push_back(PasteEvent{std::move(paste_)});
  } else {
    events_.push_back(PasteEvent{base::to_utf8_lossy(paste_)});
  }
  // Resets all paste state so the next paste starts from zero.
  in_paste_ = false;
  paste_.clear();
  paste_bytes_ = 0;
  paste_too_large_ = false;
}

}  // namespace tolvo::tui
