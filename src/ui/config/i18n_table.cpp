/*
 * Looks up the English text for a Korean text. The rows come from the included table and are
 * sorted at compile time by key length, then by bytes. kStart marks where each length begins, so a
 * lookup searches only the rows whose keys have the input's length. The static_assert refuses
 * duplicate keys and keys outside the length range.
 */
#include <algorithm>
#include <array>
#include <cstdint>

#include "ui/config/i18n.hpp"

namespace tolvo::ui::i18n {

namespace {

constexpr TextPair kRows[] = {
#include "ui/config/i18n_table.inc"
};
constexpr std::size_t kRowCount = std::size(kRows);

// No key is shorter or longer; inputs outside the range are never looked up.
constexpr std::size_t kMinKey = 3;
constexpr std::size_t kMaxKey = 187;

constexpr bool key_before(const TextPair& a, const TextPair& b) {
  return a.korean.size() != b.korean.size() ? a.korean.size() < b.korean.size()
                                            : a.korean < b.korean;
}

// The rows ordered by key length, then by key bytes.
constexpr std::array<TextPair, kRowCount> kSorted = [] {
  std::array<TextPair, kRowCount> rows{};
  std::copy(std::begin(kRows), std::end(kRows), rows.begin());
  std::sort(rows.begin(), rows.end(), key_before);
  return rows;
}();

// kStart[n] .. kStart[n + 1]: the sorted rows whose key is n bytes long.
constexpr std::array<std::uint16_t, kMaxKey + 2> kStart = [] {
  std::array<std::uint16_t, kMaxKey + 2> start{};
  std::size_t row = 0;
  for (std::size_t n = 0; n <= kMaxKey + 1; ++n) {
    while (row < kRowCount && kSorted[row].korean.size() < n)
      ++row;
    start[n] = static_cast<std::uint16_t>(row);
  }
  return start;
}();

static_assert(
    [] {
      for (std::size_t i = 0; i < kRowCount; ++i) {
        if (kSorted[i].korean.size() < kMinKey || kSorted[i].korean.size() > kMaxKey) return false;
        if (i > 0 && kSorted[i - 1].korean == kSorted[i].korean) return false;
      }
      return true;
    }(),
    "translation keys are unique and 3 to 187 bytes long");

}  // namespace

// Korean texts are returned as they are. Within one length bucket the rows are in byte order, so
// lower_bound can compare keys alone. A text with no row is returned unchanged.
std::string_view tr(bool korean, std::string_view text) {
  if (korean) return text;
  std::size_t n = text.size();
  if (n < kMinKey || n > kMaxKey) return text;
  const TextPair* first = kSorted.data() + kStart[n];
  const TextPair* last = kSorted.data() + kStart[n + 1];
  const TextPair* at =
      std::lower_bound(first, last, text,
                       [](const TextPair& row, std::string_view key) { return row.korean < key; });
  if (at != last && at->korean == text) return at->english;
  return text;
}

std::size_t text_table_size() {
  return kRowCount;
}

// Returns rows in their order in the source table, not the sorted order. `index` must be below
// text_table_size().
TextPair text_table_row(std::size_t index) {
  return kRows[index];
}

}  // namespace tolvo::ui::i18n
