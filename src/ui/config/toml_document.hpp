#pragma once

// toml++ for the few sources that read config.toml; kept out of every other header.

#include <toml++/toml.h>

#include <string_view>

#include "ui/config/toml_report.hpp"

namespace tolvo::ui::config {

inline SourcePoint point_of(const toml::source_position& p) {
  return SourcePoint{static_cast<std::uint32_t>(p.line), static_cast<std::uint32_t>(p.column)};
}

// Parses a TOML text; a syntax fault throws TomlError with the reader's report.
inline toml::table parse_document(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    throw TomlError(
        toml_report(text, point_of(e.source().begin), point_of(e.source().end), e.description()));
  }
}

}  // namespace tolvo::ui::config
