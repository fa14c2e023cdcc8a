/*
 * Turns parsed escape and control sequences into screen calls through one constant table,
 * kCommands, which is sorted by a packed key and checked as sorted at compile time. Plain control
 * sequences, with no leader or intermediate, are found through a byte index keyed by their final
 * character; all others are found by binary search. A match is refused when the sequence has more
 * parameters than the command accepts. ScreenReceiver passes printed text straight on and, after
 * any control or sequence, tells the screen to forget its last printed character so that REP
 * cannot repeat across it.
 */
#include "vt/dispatch.hpp"

#include <algorithm>
#include <array>

namespace tolvo::vt {

namespace {

using K = SequenceKind;

// Parameter i as a count (absent or 0 means 1).
std::size_t count(const Sequence& s, std::size_t i = 0) {
  return s.param(i, 1);
}
// Parameter i as a 1-based position turned 0-based.
std::size_t position(const Sequence& s, std::size_t i) {
  // Parameter 5 becomes row or column 4; an absent parameter or 0 reads as 1 and so becomes 0.
  return s.param(i, 1) - 1u;
}
unsigned raw(const Sequence& s, std::size_t i = 0) {
  // Unlike count, a missing parameter reads 0 here and 0 stays 0, so ED with no parameter is mode
  // 0.
  return i < s.count ? s.params[i] : 0;
}

// Escape sequences.
void decsc(Screen& s, const Sequence&) {
  s.save_cursor();
}
void decrc(Screen& s, const Sequence&) {
  s.restore_cursor();
}
void ind(Screen& s, const Sequence&) {
  s.index();
}
void nel(Screen& s, const Sequence&) {
  s.next_line();
}
void hts(Screen& s, const Sequence&) {
  s.set_tab_stop();
}
void ri(Screen& s, const Sequence&) {
  s.reverse_index();
}
void ris(Screen& s, const Sequence&) {
  s.full_reset();
}
void decaln(Screen& s, const Sequence&) {
  s.alignment_fill();
}
void g0_graphics(Screen& s, const Sequence&) {
  s.designate_charset(0, Charset::kDecGraphics);
}
void g0_ascii(Screen& s, const Sequence&) {
  s.designate_charset(0, Charset::kAscii);
}
void g1_graphics(Screen& s, const Sequence&) {
  s.designate_charset(1, Charset::kDecGraphics);
}
void g1_ascii(Screen& s, const Sequence&) {
  s.designate_charset(1, Charset::kAscii);
}

// Control sequences.
void ich(Screen& s, const Sequence& q) {
  s.insert_chars(count(q));
}
void cuu(Screen& s, const Sequence& q) {
  s.cursor_up(count(q));
}
void cud(Screen& s, const Sequence& q) {
  s.cursor_down(count(q));
}
void cuf(Screen& s, const Sequence& q) {
  s.cursor_forward(count(q));
}
void cub(Screen& s, const Sequence& q) {
  s.cursor_backward(count(q));
}
void cnl(Screen& s, const Sequence& q) {
  s.cursor_next_line(count(q));
}
void cpl(Screen& s, const Sequence& q) {
  s.cursor_previous_line(count(q));
}
void cha(Screen& s, const Sequence& q) {
  s.set_column(position(q, 0));
}
void cup(Screen& s, const Sequence& q) {
  s.set_position(position(q, 0), position(q, 1));
}
void cht(Screen& s, const Sequence& q) {
  s.tab_forward(count(q));
}
void ed(Screen& s, const Sequence& q) {
  s.erase_in_display(raw(q));
}
void el(Screen& s, const Sequence& q) {
  s.erase_in_line(raw(q));
}
void il(Screen& s, const Sequence& q) {
  s.insert_lines(count(q));
}
void dl(Screen& s, const Sequence& q) {
  s.delete_lines(count(q));
}
void dch(Screen& s, const Sequence& q) {
  s.delete_chars(count(q));
}
void su(Screen& s, const Sequence& q) {
  s.scroll_up(count(q));
}
void sd(Screen& s, const Sequence& q) {
  s.scroll_down(count(q));
}
void ech(Screen& s, const Sequence& q) {
  s.erase_chars(count(q));
}
void cbt(Screen& s, const Sequence& q) {
  s.tab_backward(count(q));
}
void rep(Screen& s, const Sequence& q) {
  s.repeat_last(count(q));
}
void da1(Screen& s, const Sequence& q) {
  // Only the plain request (parameter 0 or none) gets a reply; other values are ignored.
  if (raw(q) == 0) s.primary_device_attributes();
}
void vpa(Screen& s, const Sequence& q) {
  s.set_row(position(q, 0));
}
void vpr(Screen& s, const Sequence& q) {
  s.cursor_down(count(q));
}
void tbc(Screen& s, const Sequence& q) {
  s.clear_tab_stops(raw(q));
}
void sm(Screen& s, const Sequence& q) {
  // Every parameter is a separate mode, so CSI 4;20h sets two; the table allows up to kMany.
  for (std::size_t i = 0; i < q.count; ++i)
    s.set_ansi_mode(q.params[i], true);
}
void rm(Screen& s, const Sequence& q) {
  for (std::size_t i = 0; i < q.count; ++i)
    s.set_ansi_mode(q.params[i], false);
}
void sgr(Screen& s, const Sequence& q) {
  s.select_graphic_rendition(q);
}
void dsr(Screen& s, const Sequence& q) {
  s.device_status_report(raw(q));
}
void decstbm(Screen& s, const Sequence& q) {
  // Raw values are passed, so an absent top or bottom reaches set_scroll_region as 0 rather than
  // 1.
  s.set_scroll_region(raw(q, 0), raw(q, 1));
}
void scosc(Screen& s, const Sequence&) {
  s.save_cursor();
}
void scorc(Screen& s, const Sequence&) {
  s.restore_cursor();
}
void decset(Screen& s, const Sequence& q) {
  for (std::size_t i = 0; i < q.count; ++i)
    s.set_private_mode(q.params[i], true);
}
void decrst(Screen& s, const Sequence& q) {
  for (std::size_t i = 0; i < q.count; ++i)
    s.set_private_mode(q.params[i], false);
}
void da2(Screen& s, const Sequence& q) {
  if (raw(q) == 0) s.secondary_device_attributes();
}
void decstr(Screen& s, const Sequence&) {
  s.soft_reset();
}

// Sequences that take a list of modes or attributes accept as many parameters as a Sequence can
// hold.
constexpr std::uint8_t kMany = Sequence::kMaxParams;

constexpr Command esc(std::uint8_t intermediate, std::uint8_t final,
                      void (*run)(Screen&, const Sequence&)) {
  // Escape sequences are given a limit of 0, so any parameter rules them out.
  return Command{sequence_key(K::kEsc, 0, intermediate, final), 0, run};
}
constexpr Command csi(std::uint8_t leader, std::uint8_t intermediate, std::uint8_t final,
                      std::uint8_t max_params, void (*run)(Screen&, const Sequence&)) {
  return Command{sequence_key(K::kCsi, leader, intermediate, final), max_params, run};
}

// Sorted by key (kind, leader, intermediate, final); checked below.
constexpr std::array kCommands = {
    esc(0, '7', decsc),
    esc(0, '8', decrc),
    esc(0, 'D', ind),
    esc(0, 'E', nel),
    esc(0, 'H', hts),
    esc(0, 'M', ri),
    esc(0, 'c', ris),
    esc('#', '8', decaln),
    esc('(', '0', g0_graphics),
    esc('(', 'A', g0_ascii),
    esc('(', 'B', g0_ascii),
    esc(')', '0', g1_graphics),
    esc(')', 'A', g1_ascii),
    esc(')', 'B', g1_ascii),
    csi(0, 0, '@', 1, ich),
    csi(0, 0, 'A', 1, cuu),
    csi(0, 0, 'B', 1, cud),
    csi(0, 0, 'C', 1, cuf),
    csi(0, 0, 'D', 1, cub),
    csi(0, 0, 'E', 1, cnl),
    csi(0, 0, 'F', 1, cpl),
    csi(0, 0, 'G', 1, cha),
    csi(0, 0, 'H', 2, cup),
    csi(0, 0, 'I', 1, cht),
    csi(0, 0, 'J', 1, ed),
    csi(0, 0, 'K', 1, el),
    csi(0, 0, 'L', 1, il),
    csi(0, 0, 'M', 1, dl),
    csi(0, 0, 'P', 1, dch),
    csi(0, 0, 'S', 1, su),
    csi(0, 0, 'T', 1, sd),  // with more parameters it is mouse highlight tracking
    csi(0, 0, 'X', 1, ech),
    csi(0, 0, 'Z', 1, cbt),
    csi(0, 0, '`', 1, cha),  // HPA
    csi(0, 0, 'a', 1, cuf),  // HPR
    csi(0, 0, 'b', 1, rep),
    csi(0, 0, 'c', 1, da1),
    csi(0, 0, 'd', 1, vpa),
    csi(0, 0, 'e', 1, vpr),
    csi(0, 0, 'f', 2, cup),  // HVP
    csi(0, 0, 'g', 1, tbc),
    csi(0, 0, 'h', kMany, sm),
    csi(0, 0, 'l', kMany, rm),
    csi(0, 0, 'm', kMany, sgr),
    csi(0, 0, 'n', 1, dsr),
    csi(0, 0, 'r', 2, decstbm),
    csi(0, 0, 's', 0, scosc),
    csi(0, 0, 'u', 0, scorc),
    csi(0, '!', 'p', 0, decstr),
    csi('>', 0, 'c', 1, da2),
    csi('?', 0, 'h', kMany, decset),
    csi('?', 0, 'l', kMany, decrst),
};

constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < kCommands.size(); ++i)
    if (kCommands[i - 1].key >= kCommands[i].key) return false;
  return true;
}
static_assert(sorted_and_unique(), "kCommands must be sorted by key without duplicates");

// Control sequences without a leader or intermediate (nearly all that programs send) by final
// byte, 0x40-0x7F: one plus the command's place in kCommands, or 0 for none. They need no
// search.
constexpr std::array<std::uint8_t, 0x40> build_plain_csi() {
  // Zero-initialised, so every final byte without a plain entry reads 0, meaning no command.
  std::array<std::uint8_t, 0x40> t{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const std::uint32_t key = kCommands[i].key;
    const std::uint32_t final = key & 0xFF;
    // Clearing the final byte and comparing with the key of a plain CSI whose final is 0 keeps
    // only CSI entries with no leader or intermediate; the '?'-led h entry is skipped, while plain
    // h stores its place plus one.
    if ((key & ~0xFFu) == sequence_key(K::kCsi, 0, 0, 0) && final >= 0x40 && final < 0x80)
      t[final - 0x40] = static_cast<std::uint8_t>(i + 1);
  }
  return t;
}
// The place plus one must fit in a byte, so 0 stays free to mean none.
static_assert(kCommands.size() < 0xFF, "a place in kCommands must fit in a byte");
constexpr std::array<std::uint8_t, 0x40> kPlainCsi = build_plain_csi();
// Checks at compile time that the index leads 'm' to sgr.
static_assert(kPlainCsi['m' - 0x40] != 0 && kCommands[kPlainCsi['m' - 0x40] - 1].run == sgr);

}  // namespace

const Command* find_command(SequenceKind kind, const Sequence& seq) {
  // The fast path covers only finals 0x40-0x7F; other finals and any sequence with a leader or
  // intermediate go to the binary search below.
  if (kind == K::kCsi && seq.leader == 0 && seq.intermediate == 0 && seq.final >= 0x40 &&
      seq.final < 0x80) {
    const std::uint8_t place = kPlainCsi[seq.final - 0x40];
    if (place == 0) return nullptr;
    const Command& c = kCommands[place - 1u];
    // A parameter count over the command's limit means no command: CSI 1;2;3T against a limit of 1
    // returns nullptr and does nothing.
    return seq.count > c.max_params ? nullptr : &c;
  }
  const std::uint32_t key = sequence_key(kind, seq.leader, seq.intermediate, seq.final);
  // lower_bound gives the first entry whose key is not below the search key; ESC ( C lands on the
  // ESC ) 0 entry, whose key differs, so it is not found.
  const auto it = std::lower_bound(kCommands.begin(), kCommands.end(), key,
                                   [](const Command& c, std::uint32_t k) { return c.key < k; });
  if (it == kCommands.end() || it->key != key || seq.count > it->max_params) return nullptr;
  return &*it;
}

// A control or a sequence is not a printed character: a REP after it repeats nothing. (REP
// itself repeats first and then forgets.)
void ScreenReceiver::execute(std::uint8_t control) {
  // Forgetting happens before the switch, so even controls that the switch ignores, such as BEL,
  // end what REP could repeat.
  screen_.forget_last_char();
  switch (control) {
    case 0x08:
      screen_.backspace();
      break;
    case 0x09:
      screen_.tab_forward(1);
      break;
    // LF, VT and FF all act as a line feed.
    case 0x0A:
    case 0x0B:
    case 0x0C:
      screen_.line_feed();
      break;
    case 0x0D:
      screen_.carriage_return();
      break;
    case 0x0E:
      screen_.shift_out();
      break;
    case 0x0F:
      screen_.shift_in();
      break;
    default:
      break;  // BEL and the rest: nothing on the screen
  }
}

void ScreenReceiver::esc_dispatch(const Sequence& seq) {
  if (const Command* c = find_command(SequenceKind::kEsc, seq)) c->run(screen_, seq);
  // This also runs when no command matched, so an unknown sequence likewise ends what REP could
  // repeat.
  screen_.forget_last_char();
}

void ScreenReceiver::csi_dispatch(const Sequence& seq) {
  if (const Command* c = find_command(SequenceKind::kCsi, seq)) c->run(screen_, seq);
  // Same order as esc_dispatch: the command, REP included, sees the last character before it is
  // forgotten.
  screen_.forget_last_char();
}

}  // namespace tolvo::vt
