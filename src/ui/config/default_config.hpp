#pragma once

#include <string_view>

namespace tolvo::ui::config {

// The built-in configuration: used when no file exists, printed by --print-default-config, and
// written (with its language replaced) when the language saver has to create the file.
extern const std::string_view kDefaultConfig;

}  // namespace tolvo::ui::config
