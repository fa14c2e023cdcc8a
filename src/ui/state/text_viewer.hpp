#pragma once

// The full-screen text viewer (view mode 3): diffs, evidence, proof bundles, pane history and
// the launch queue.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo::ui {

struct App;

struct TextViewer {
  std::string title;
  std::string content;
  std::uint16_t scroll = 0;  // the first line shown
  friend bool operator==(const TextViewer&, const TextViewer&) = default;
};

namespace text_viewer {

inline constexpr std::size_t kMaxChars = 16000;

// Shows the title and text (replacing an open viewer), remembering the view it came from. A
// text of more than 16000 characters is cut there and marked "\n… 출력이 잘렸습니다".
void open(App& app, std::string title, std::string_view text);

// Moves the first line shown `lines` up (towards 0) or down (up to 65535).
void scroll(TextViewer& viewer, bool up, std::uint16_t lines);

}  // namespace text_viewer
}  // namespace tolvo::ui
