#include "ui/state/text_viewer.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui::text_viewer {

namespace {

// The byte length of the first `chars` characters (each invalid sequence one character).
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n)
    pos += base::decode_utf8(text, pos).length;
  return pos;
}

}  // namespace

void open(App& app, std::string title, std::string_view text) {
  const bool korean = app.look.language_korean;
  // A viewer opened over another returns to the view under both: remembering the viewer itself
  // would leave Esc nowhere to go.
  if (app.view_mode != ViewMode::kTextViewer) app.previous_view_mode = app.view_mode;
  std::string content;
  if (base::count_scalar_values(text) > kMaxChars) {
    content = text.substr(0, prefix_bytes(text, kMaxChars));
    content += i18n::pick(korean, {.ko = "\n… 출력이 잘렸습니다", .en = "\n… output truncated"});
  } else {
    content = text;
  }
  app.text_viewer = TextViewer{std::move(title), std::move(content), 0};
  app.view_mode = ViewMode::kTextViewer;
}

void scroll(TextViewer& viewer, bool up, std::uint16_t lines) {
  auto& first = viewer.scroll;
  first = up ? static_cast<std::uint16_t>(first > lines ? first - lines : 0)
             : static_cast<std::uint16_t>(std::min<unsigned>(unsigned{first} + lines, 65535u));
}

}  // namespace tolvo::ui::text_viewer
