// Fuzzes the terminal emulator: random byte streams fed in random pieces, with resizes,
// alternate-screen switches, viewport reads, full screen walks and model copies in between.
// Besides the sanitizers it checks the model's invariants after every step.
//
// A second terminal is fed the same steps without the viewport reads and copies in between:
// both must show the same cells in the same styles, so a read or a copy that changes the
// model shows up.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "vt/terminal.hpp"

namespace {

using tolvo::vt::Cell;
using tolvo::vt::RowView;
using tolvo::vt::ScreenView;
using tolvo::vt::Style;
using tolvo::vt::Terminal;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The two terminals show the same text in the same styles at the given scrollback offset.
void check_same(const Terminal& a, const Terminal& b, std::size_t offset) {
  const ScreenView va = a.view(offset);
  const ScreenView vb = b.view(offset);
  check(va.rows() == vb.rows() && va.cols() == vb.cols() && va.offset() == vb.offset());
  for (std::size_t r = 0; r < va.rows(); ++r) {
    const RowView ra = va.row(r);
    const RowView rb = vb.row(r);
    for (std::size_t c = 0; c < ra.size(); ++c) {
      const auto ca = ra.cell(c);
      const auto cb = rb.cell(c);
      check(ca.text() == cb.text() && ca.style() == cb.style() &&
            ca.continuation() == cb.continuation());
    }
  }
  check(a.cursor_row() == b.cursor_row() && a.cursor_col() == b.cursor_col());
  check(a.modes() == b.modes());
}

// Walks every row of a view the three ways a reader can, checking what they must agree on.
void walk(const Terminal& term, std::size_t offset) {
  const ScreenView view = term.view(offset);
  check(view.rows() == term.rows());
  check(view.cols() == term.cols());
  check(view.offset() <= term.history_size());
  check(view.offset() <= offset);
  for (std::size_t r = 0; r < view.rows(); ++r) {
    const RowView row = view.row(r);
    check(row.size() == view.cols());
    std::size_t cells_with_text_or_blank = 0;
    std::string from_cells;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const auto cell = row.cell(c);
      check(cell.attributes() < 32);
      check((cell.attributes() & 3) != 3);
      if (cell.continuation()) {
        check(c > 0 && !row.cell(c - 1).continuation() && !row.cell(c - 1).text().empty());
        check(cell.text().empty());
        continue;
      }
      ++cells_with_text_or_blank;
      from_cells += cell.text().empty() ? std::string_view(" ") : cell.text();
    }
    std::string from_runs;
    std::size_t runs = 0;
    Style previous;
    row.for_each_run([&](std::string_view text, const Style& style) {
      check(!text.empty());
      check(runs == 0 || !(style == previous));
      previous = style;
      ++runs;
      from_runs += text;
    });
    check(from_runs == from_cells);
    check((runs == 0) == (cells_with_text_or_blank == 0));
    // The plain text is the runs' text without its trailing blanks (as a prefix).
    const std::string text = row.text();
    check(from_cells.compare(0, text.size(), text) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto rows = in.ConsumeIntegralInRange<std::size_t>(0, 30);
  const auto cols = in.ConsumeIntegralInRange<std::size_t>(0, 90);
  const auto history = in.ConsumeIntegralInRange<std::size_t>(0, 200);
  Terminal term(rows, cols, history);
  Terminal reference(rows, cols, history);
  auto feed = [&](std::string_view bytes) {
    term.feed(bytes);
    reference.feed(bytes);
  };
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0: {
        const auto r = in.ConsumeIntegralInRange<std::size_t>(0, 40);
        const auto c = in.ConsumeIntegralInRange<std::size_t>(0, 120);
        term.resize(r, c);
        reference.resize(r, c);
        break;
      }
      case 1: {
        static constexpr std::string_view kSwitches[] = {
            "\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h", "\x1b[?47l", "\x1b[?1047h", "\x1b[?1047l"};
        feed(kSwitches[in.ConsumeIntegralInRange<std::size_t>(0, 5)]);
        break;
      }
      case 2: {
        const auto offset = in.ConsumeIntegralInRange<std::size_t>(0, 300);
        walk(term, offset);
        check_same(term, reference, offset);
        break;
      }
      case 3: {
        const Terminal copy = term;
        walk(copy, in.ConsumeIntegralInRange<std::size_t>(0, 300));
        if (copy.line_count() > 0)
          (void)copy.line_text(in.ConsumeIntegralInRange<std::size_t>(0, copy.line_count() - 1));
        break;
      }
      case 4:
        (void)term.last_lines(in.ConsumeIntegralInRange<std::size_t>(0, 50));
        check(term.take_replies() == reference.take_replies());
        break;
      default: {
        const std::string piece = in.ConsumeRandomLengthString(256);
        feed(piece);
        break;
      }
    }
    check(term.rows() == 0 || term.cursor_row() < term.rows());
    check(term.cols() == 0 || term.cursor_col() < term.cols());
    check(term.line_count() == term.history_size() + term.rows());
  }
  walk(term, 0);
  check_same(term, reference, 0);
  return 0;
}
