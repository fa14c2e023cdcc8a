#pragma once

// Terminal input: the events the client receives and the decoder that turns the bytes a
// terminal sends into them.
//
//   Decoder decoder;
//   decoder.feed(bytes, Decoder::Clock::now());
//   while (auto event = decoder.next()) { ... }
//   if (auto when = decoder.deadline()) { /* wait at most until then, then */
//     decoder.expire(Decoder::Clock::now()); }
//
// What is understood:
// - Legacy input: UTF-8 characters (an ASCII capital comes with Shift); 0x0D Enter, 0x09 Tab,
//   0x7F and 0x08 Backspace, 0x00 Ctrl+Space, 0x01-0x1A Ctrl+letter, 0x1C-0x1F Ctrl+4..7;
//   ESC before a key adds Alt; CSI and SS3 cursor keys, Home/End, `n~` keys and F-keys with the
//   `;m` modifier parameter; CSI Z BackTab.
// - Enhanced keys (`CSI code[:shifted[:base]] ; mods[:event] u` and the `~` and letter forms
//   with `:event`): press, repeat and release; the shifted key is the character when Shift is
//   held (an ASCII letter is upper-cased when no shifted key came); the functional codes
//   57358-57454 (CapsLock ... Menu, F13-F35, keypad keys as their characters, Enter and the
//   arrows, media keys, modifier keys). Tab with Shift is BackTab.
// - Mouse: SGR (`CSI < b;x;y M/m`), the 1015 decimal form and the legacy 3-byte form;
//   coordinates become 0-based and are clamped to u16.
// - Bracketed paste: everything between ESC[200~ and the first ESC[201~ is one Paste, never
//   keys, its controls kept and invalid UTF-8 replaced. A paste over 4 MiB is dropped whole
//   and reported as PasteTooLarge: a paste cut short could run a different command.
// - Focus in and out.
// - The replies to the keyboard-enhancement query (`CSI ? flags u`) and to the device
//   attributes query (`CSI ? ... c`) are kept aside as replies, never delivered as keys.
//
// Bad input: an unknown or malformed sequence, or any sequence longer than 256 bytes, is dropped
// whole (its bytes never come out as keys); a stray paste end marker is dropped; invalid UTF-8
// is dropped outside pastes. A lone ESC becomes Esc once 25 ms pass without a further byte; an
// unfinished sequence at that point is dropped (ESC [ and ESC O alone are Alt+[ and Alt+O).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvo::tui {

// ---- Keys -----------------------------------------------------------------------------------

enum class MediaKey : std::uint8_t {
  kPlay,
  kPause,
  kPlayPause,
  kReverse,
  kStop,
  kFastForward,
  kRewind,
  kTrackNext,
  kTrackPrevious,
  kRecord,
  kLowerVolume,
  kRaiseVolume,
  kMuteVolume,
  kCount,
};

enum class ModifierKey : std::uint8_t {
  kLeftShift,
  kLeftControl,
  kLeftAlt,
  kLeftSuper,
  kLeftHyper,
  kLeftMeta,
  kRightShift,
  kRightControl,
  kRightAlt,
  kRightSuper,
  kRightHyper,
  kRightMeta,
  kIsoLevel3Shift,
  kIsoLevel5Shift,
  kCount,
};

// A key code with its payload: the character, the F-key number, the media or modifier key.
class KeyCode {
 public:
  enum class Type : std::uint8_t {
    kBackspace,
    kEnter,
    kLeft,
    kRight,
    kUp,
    kDown,
    kHome,
    kEnd,
    kPageUp,
    kPageDown,
    kTab,
    kBackTab,
    kDelete,
    kInsert,
    kF,
    kChar,
    kNull,
    kEsc,
    kCapsLock,
    kScrollLock,
    kNumLock,
    kPrintScreen,
    kPause,
    kMenu,
    kKeypadBegin,
    kMedia,
    kModifier,
    kCount,
  };

  constexpr KeyCode() = default;
  // A key without payload (not kF, kChar, kMedia, kModifier).
  constexpr KeyCode(Type type) : type_(type) {}  // NOLINT: implicit on purpose
  static constexpr KeyCode character(char32_t c) { return KeyCode(Type::kChar, c); }
  static constexpr KeyCode function(std::uint8_t n) { return KeyCode(Type::kF, n); }
  static constexpr KeyCode media(MediaKey m) {
    return KeyCode(Type::kMedia, static_cast<std::uint32_t>(m));
  }
  static constexpr KeyCode modifier(ModifierKey m) {
    return KeyCode(Type::kModifier, static_cast<std::uint32_t>(m));
  }

  constexpr Type type() const { return type_; }
  constexpr char32_t character() const { return static_cast<char32_t>(value_); }         // kChar
  constexpr std::uint8_t function() const { return static_cast<std::uint8_t>(value_); }  // kF
  constexpr MediaKey media() const { return static_cast<MediaKey>(value_); }
  constexpr ModifierKey modifier_key() const { return static_cast<ModifierKey>(value_); }

  // The variant name with its payload, as notices show it: Char('x'), F(5), Up, Media(Play),
  // Modifier(LeftShift).
  std::string name() const;

  friend constexpr bool operator==(KeyCode, KeyCode) = default;

 private:
  constexpr KeyCode(Type type, std::uint32_t value) : type_(type), value_(value) {}
  Type type_ = Type::kNull;
  std::uint32_t value_ = 0;
};

// Modifier bits: Shift 1, Ctrl 2, Alt 4, Super 8, Hyper 16, Meta 32.
struct KeyModifiers {
  static constexpr std::uint8_t kShift = 1;
  static constexpr std::uint8_t kCtrl = 2;
  static constexpr std::uint8_t kAlt = 4;
  static constexpr std::uint8_t kSuper = 8;
  static constexpr std::uint8_t kHyper = 16;
  static constexpr std::uint8_t kMeta = 32;

  std::uint8_t bits = 0;

  constexpr bool has(std::uint8_t m) const { return (bits & m) == m; }
  constexpr bool empty() const { return bits == 0; }
  friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
};

enum class KeyKind : std::uint8_t { kPress, kRepeat, kRelease };

struct KeyEvent {
  KeyCode code;
  KeyModifiers modifiers;
  KeyKind kind = KeyKind::kPress;
  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// ---- Other events ---------------------------------------------------------------------------

enum class MouseKind : std::uint8_t {
  kDown,
  kUp,
  kDrag,
  kMoved,
  kScrollUp,
  kScrollDown,
  kScrollLeft,
  kScrollRight,
};

// kNone for moves and the wheel.
enum class MouseButton : std::uint8_t { kNone, kLeft, kMiddle, kRight };

struct MouseEvent {
  MouseKind kind;
  MouseButton button = MouseButton::kNone;
  std::uint16_t column = 0;  // 0-based cells
  std::uint16_t row = 0;
  KeyModifiers modifiers;  // Shift, Alt and Ctrl as the terminal reports them
  friend constexpr bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct PasteEvent {
  std::string text;  // valid UTF-8, controls kept
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

// A paste over the limit, dropped whole.
struct PasteTooLargeEvent {
  std::size_t bytes;  // how long it was
  friend constexpr bool operator==(const PasteTooLargeEvent&, const PasteTooLargeEvent&) = default;
};

struct ResizeEvent {
  std::uint16_t cols;
  std::uint16_t rows;
  friend constexpr bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

struct FocusEvent {
  bool gained;
  friend constexpr bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

using Event =
    std::variant<KeyEvent, MouseEvent, PasteEvent, PasteTooLargeEvent, ResizeEvent, FocusEvent>;

// What reaches a pane of a paste: every control character but tab, line feed and carriage
// return removed (so no paste can carry an end-of-paste marker into the pane), invalid UTF-8
// replaced.
std::string sanitize_paste(std::string_view text);

// ---- Decoder --------------------------------------------------------------------------------

// The terminal's answers to the start-up queries.
enum class Reply : std::uint8_t {
  kKeyboardFlags,     // CSI ? flags u: the keyboard enhancement protocol is understood
  kDeviceAttributes,  // CSI ? ... c: the primary device attributes
};

// A pure byte-to-event state machine; the caller supplies the time.
class Decoder {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kEscTimeout{25};
  static constexpr std::size_t kMaxPaste = 4 * 1024 * 1024;
  static constexpr std::size_t kMaxSequence = 256;

  // Decodes a piece of input that arrived at `now`; events and replies are queued.
  void feed(std::string_view bytes, Clock::time_point now);

  // When an unfinished sequence (a lone ESC most often) is to be resolved; nothing when no
  // bytes wait. Inside a paste there is no deadline.
  std::optional<Clock::time_point> deadline() const;

  // Resolves what waits when its deadline has passed by `now`: a lone ESC becomes Esc.
  void expire(Clock::time_point now);

  // The oldest decoded event.
  std::optional<Event> next();
  bool has_events() const { return !events_.empty(); }

  // The oldest reply to a query. Replies nobody takes are kept up to a small number.
  std::optional<Reply> next_reply();

 private:
  enum class Parse : std::uint8_t { kDone, kIncomplete };

  void run(bool at_deadline);
  Parse parse_one(std::string_view in, bool at_deadline, std::size_t& used);
  Parse parse_key(std::string_view in, std::size_t& used);
  Parse parse_escape(std::string_view in, bool at_deadline, std::size_t& used);
  Parse parse_csi(std::string_view in, std::size_t& used);
  void finish_csi(std::string_view body, char final, char prefix);
  void feed_paste(std::string_view bytes);
  void finish_paste();
  void push_key(KeyCode code, std::uint8_t modifiers, KeyKind kind = KeyKind::kPress);
  void push_mouse(std::optional<MouseEvent> event);
  void push_reply(Reply reply);

  std::deque<Event> events_;
  std::deque<Reply> replies_;
  std::string pending_;  // bytes of an unfinished sequence or character
  Clock::time_point last_byte_{};
  // A sequence passed the length limit: its remaining bytes up to its end are dropped.
  enum class Discard : std::uint8_t { kNone, kCsi, kString } discard_ = Discard::kNone;
  std::uint8_t extra_modifiers_ = 0;  // Alt while the key after an ESC prefix is decoded
  // Inside a bracketed paste.
  bool in_paste_ = false;
  std::string paste_;
  std::size_t paste_bytes_ = 0;  // all bytes of the paste so far, also past the limit
  bool paste_too_large_ = false;
};

}  // namespace tolvo::tui
