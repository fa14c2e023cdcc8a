#pragma once

// The daemon's structured log: one line per event on standard output with the time, the
// level, the target, the message and named fields. The filter "tolvo=info" passes events of
// level info and above whose target begins with "tolvo"; TOLVO_LOG overrides it with a list
// of directives such as "tolvo=debug" or "tolvo_supervisor::socket=trace,warn".

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tolvo::supervisor::log {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr std::string_view kTargetSocket = "tolvo_supervisor::socket";
inline constexpr std::string_view kTargetSocketBind = "tolvo_supervisor::socket_bind";
inline constexpr std::string_view kTargetSupervisor = "tolvo_supervisor::supervisor";
inline constexpr std::string_view kTargetPersistence = "tolvo_supervisor::persistence";
inline constexpr std::string_view kTargetPane = "tolvo_supervisor::pane";
inline constexpr std::string_view kTargetDispatch = "tolvo_supervisor::dispatch";
inline constexpr std::string_view kTargetAgents = "tolvo_supervisor::agents";
inline constexpr std::string_view kTargetLog = "tolvo_supervisor::log";

using Field = std::pair<std::string_view, std::string>;

// Sets up the output and the filter (from TOLVO_LOG when it is set, valid UTF-8 and parses,
// else "tolvo=info", with one warning that names the variable); colours unless NO_COLOR is
// set to a non-empty value. Safe to call once before any event; events logged before it use
// the default filter without colour.
void init();

// Hands every line, as it would be printed and without its line feed, to `sink` instead of
// standard output; an empty function puts them back. For a program that keeps the log itself
// (the tests, which show it only for a case that failed). The sink is called from any thread
// that logs, one line at a time.
void set_sink(std::function<void(std::string_view line)> sink);

// Parses a filter text; false when it does not parse.
bool set_filter(std::string_view filter);

bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Error, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Debug, target, message, fields);
}

}  // namespace tolvo::supervisor::log
