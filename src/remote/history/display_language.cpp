/*
 * Keeps the process-wide display language in one atomic that starts as English; relaxed order is
 * enough because the value carries no other data with it.
 */
#include "remote/history/display_language.hpp"

#include <atomic>

namespace tolvo::remote::main {

namespace {
std::atomic<DisplayLanguage> g_language{DisplayLanguage::kEnglish};
}  // namespace

DisplayLanguage display_language() {
  return g_language.load(std::memory_order_relaxed);
}

void set_display_language(DisplayLanguage language) {
  g_language.store(language, std::memory_order_relaxed);
}

}  // namespace tolvo::remote::main
