#pragma once

// Texts chosen by the language flag: every user text of the client is a base::Text written where
// it is used, and the caller passes the language in.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "ui/config/i18n.hpp"

namespace tolvo::ui::i18n {

// The Korean text when `korean` is set, else the English one.
inline std::string_view pick(bool korean, base::Text text) {
  return korean ? text.ko : text.en;
}

// The link's notice while it reconnects, followed by the socket path. The link writes it in the
// language it was started in; applying it to the state picks it again in the language shown.
inline constexpr base::Text kReconnecting = {.ko = "재연결 중 · ", .en = "Reconnecting · "};

// The picked text as a format, filled with the values. Both languages of a text take the same
// values in the same order.
template <class... Args>
std::string format(bool korean, base::Text text, const Args&... args) {
  return fmt::vformat(pick(korean, text), fmt::make_format_args(args...));
}

}  // namespace tolvo::ui::i18n
