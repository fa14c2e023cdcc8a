#include "vt/style.hpp"

namespace tolvo::vt {

namespace {
constexpr std::size_t kInitialSlots = 64;
}

StyleTable::StyleTable() {
  clear();
}

void StyleTable::clear() {
  styles_.assign(1, Style{});
  slots_.assign(kInitialSlots, 0);
  slots_[hash(Style{}) & (slots_.size() - 1)] = 1;
}

std::uint64_t StyleTable::hash(const Style& style) {
  std::uint64_t h = (std::uint64_t{style.fg.bits()} << 32) ^ style.bg.bits();
  h ^= std::uint64_t{style.attrs} << 27;
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

std::uint32_t StyleTable::intern(const Style& style) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(style) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) {
      const auto index = static_cast<std::uint32_t>(styles_.size());
      styles_.push_back(style);
      slots_[i] = index + 1;
      // Keep the load at or below one half so probes stay short.
      if (styles_.size() * 2 > slots_.size()) grow();
      return index;
    }
    if (styles_[slot - 1] == style) return slot - 1;
  }
}

void StyleTable::fit(std::size_t room) {
  room = std::max(room, styles_.size());
  // Storage more than twice what is asked for is what one flood of colours left behind.
  if (styles_.capacity() < room || styles_.capacity() / 2 > room) {
    std::vector<Style> resized;
    resized.reserve(room);
    resized.assign(styles_.begin(), styles_.end());
    styles_.swap(resized);
  }
  std::size_t slots = kInitialSlots;
  while (slots < 2 * room)
    slots *= 2;
  if (slots_.size() != slots) {
    // The old index is of no use any more: give it back before taking the new one.
    std::vector<std::uint32_t>().swap(slots_);
    slots_.resize(slots);
  } else {
    std::fill(slots_.begin(), slots_.end(), 0);
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = 0; index < styles_.size(); ++index) {
    std::size_t i = hash(styles_[index]) & mask;
    while (slots_[i] != 0)
      i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(index + 1);
  }
}

void StyleTable::grow() {
  slots_.assign(slots_.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = 0; index < styles_.size(); ++index) {
    std::size_t i = hash(styles_[index]) & mask;
    while (slots_[i] != 0)
      i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(index + 1);
  }
}

}  // namespace tolvo::vt
