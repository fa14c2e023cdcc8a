#pragma once

// The large protocol values the benchmarks measure: a full-size styled screen and a pane
// output event of about 100 KB, built deterministically.

#include <cstdint>
#include <string>
#include <vector>

#include "proto/server_message.hpp"

namespace proto_bench {

using namespace tolvo::proto;

// A screen of `rows` x `cols` cells whose rows are cut into spans of 6 to 20 cells with a mix of
// default, palette and 24-bit colours and attributes, as an editor or a coloured log shows.
inline TerminalSnapshot styled_screen(int rows, int cols) {
  static const char kWords[] = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do ";
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  TerminalSnapshot s;
  for (int r = 0; r < rows; ++r) {
    TerminalLine line;
    std::string row_text;
    int col = 0;
    while (col < cols) {
      int width = 6 + static_cast<int>(next() % 15);
      if (col + width > cols) width = cols - col;
      std::string text;
      for (int k = 0; k < width; ++k)
        text += kWords[(r * cols + col + k) % (sizeof kWords - 1)];
      TerminalStyle style;
      switch (next() % 4) {
        case 0:
          break;
        case 1:
          style.foreground = TerminalColor::indexed(static_cast<std::uint8_t>(next() % 16));
          break;
        case 2:
          style.foreground = TerminalColor::rgb(static_cast<std::uint8_t>(next()),
                                                static_cast<std::uint8_t>(next()),
                                                static_cast<std::uint8_t>(next()));
          break;
        default:
          style.background = TerminalColor::indexed(static_cast<std::uint8_t>(232 + next() % 24));
          break;
      }
      style.attributes = static_cast<std::uint8_t>((next() % 3 == 0) ? kAttrBold : 0);
      row_text += text;
      line.spans.push_back(TerminalSpan{std::move(text), style});
      col += width;
    }
    while (!row_text.empty() && row_text.back() == ' ')
      row_text.pop_back();
    if (r) s.contents += '\n';
    s.contents += row_text;
    s.lines.push_back(std::move(line));
  }
  s.cursor_row = static_cast<std::uint16_t>(rows - 1);
  s.cursor_col = 0;
  return s;
}

// Output bytes as a program writes them: text with colour sequences and line ends.
inline std::vector<std::uint8_t> output_bytes(std::size_t n) {
  static const char kChunk[] = "\x1b[32mok\x1b[0m  test_case_name ... passed in 0.12s\r\n";
  std::vector<std::uint8_t> out;
  out.reserve(n);
  while (out.size() < n)
    out.push_back(static_cast<std::uint8_t>(kChunk[out.size() % (sizeof kChunk - 1)]));
  return out;
}

// A pane_output event line: `data_bytes` of output and a `rows` x `cols` screen. The two
// shapes of about 100 KB that the benchmarks use: a full screen after a little output (8 KiB
// and 160 x 48), and a burst of output with a small screen (23 KiB and 80 x 24).
inline std::string pane_output_line(std::size_t data_bytes = 8 * 1024, int rows = 48,
                                    int cols = 160) {
  ServerMessage m = server::EventMessage{
      event::PaneOutput{"pane-12", output_bytes(data_bytes), styled_screen(rows, cols)}};
  return serialize_server_message(m);
}
inline std::string output_heavy_line() {
  return pane_output_line(23 * 1024, 24, 80);
}

}  // namespace proto_bench
