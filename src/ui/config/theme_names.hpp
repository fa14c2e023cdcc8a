/*
 * Declares the theme and colour-slot enums with their name arrays; each enum value is a position
 * in its array.
 */
#pragma once

// The names of the built-in themes and of the twenty palette slots.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvo::ui::theme {

// The value indexes kThemeNames and the rows of the palette table, so all three keep one order.
enum class ThemeName : std::uint8_t { kTokyoNight, kNocturne, kPorcelain, kTide, kEmber, kPaper };
inline constexpr std::array<std::string_view, 6> kThemeNames = {
    "tokyo-night", "nocturne", "porcelain", "tide", "ember", "paper"};

// kCount gives the slot count, twenty; each slot's value indexes kColorKeyNames and the palette
// columns.
enum class ThemeColorKey : std::uint8_t {
  kBackground,
  kBackdrop,
  kPanel,
  kRaised,
  kSelection,
  kBorder,
  kText,
  kTextStrong,
  kDim,
  kDivider,
  kInk,
  kAccent,
  kAccentSoft,
  kAccentSecondary,
  kWorking,
  kBlocked,
  kReview,
  kVerified,
  kFailed,
  kException,
  kCount,
};
inline constexpr std::size_t kColorKeyCount = static_cast<std::size_t>(ThemeColorKey::kCount);
inline constexpr std::array<std::string_view, kColorKeyCount> kColorKeyNames = {
    "background",  "backdrop",         "panel",   "raised",  "selection", "border",
    "text",        "text_strong",      "dim",     "divider", "ink",       "accent",
    "accent_soft", "accent_secondary", "working", "blocked", "review",    "verified",
    "failed",      "exception"};

// Expects one of the six enumerators; there is no range check.
constexpr std::string_view theme_name(ThemeName name) {
  return kThemeNames[static_cast<std::size_t>(name)];
}
std::optional<ThemeName> theme_from_name(std::string_view name);

// What --list-themes prints: one line per theme, in theme order.
extern const std::string_view kThemeListText;

}  // namespace tolvo::ui::theme
