#pragma once

// Lookups in what a test reads back (a JSON record, a screen, a table) that fail the case that
// asked when nothing is there. Dereferencing the null or empty result of a `find` ends the
// whole test program with a crash: every later case goes unreported and what the test started
// is left behind. These throw instead, and gtest reports an exception thrown by a test body as
// that case's failure alone, with the message saying what was missing and where.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/generic.hpp"

namespace tolvo::testing {

// What a failed lookup throws.
class NotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member `key` of the JSON object `record`.
inline const base::json::Value& member(const base::json::Value& record, std::string_view key) {
  if (const base::json::Value* found = record.find(key)) return *found;
  constexpr std::size_t kShown = 2000;
  std::string shown = record.dump();
  if (shown.size() > kShown) shown = shown.substr(0, kShown) + "...";
  throw NotFound("no member \"" + std::string(key) + "\" in " + shown);
}

// What a lookup that may find nothing (a pointer, an optional) found; `what` names it.
template <class Result>
decltype(auto) found(Result&& result, std::string_view what) {
  if (!result) throw NotFound("not found: " + std::string(what));
  return *std::forward<Result>(result);
}

}  // namespace tolvo::testing
