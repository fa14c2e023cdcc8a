/*
 * Keeps one process-wide filter, a list of target-prefix directives, and one spdlog logger, both
 * behind g_mutex. write() first asks enabled() whether the longest matching directive lets the
 * level through. It then builds "target: message name=value ..." with control characters stripped,
 * maps the level to spdlog's and logs through the current logger. set_filter() replaces the
 * directives only when the whole text parses. init() installs a stdout logger that shows the level
 * and may use colour; set_sink() swaps in a function-backed logger, or with an empty function
 * drops the logger so logger() rebuilds a plain stdout one.
 */
#include "supervisor/core/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/text.hpp"

namespace tolvo::supervisor::log {

namespace {

// One filter entry: target is matched as a plain byte prefix of an event's target.
struct Directive {
  std::string target;  // empty: every target
  Level level;
};

// Guards g_directives and g_logger; it is held only to read or swap them, never while a line is
// written.
std::mutex g_mutex;
// Before init() or set_filter() runs, only targets starting with "tolvo" pass, at info and above;
// any other target matches nothing and is dropped.
std::vector<Directive> g_directives = {{"tolvo", Level::Info}};
std::shared_ptr<spdlog::logger> g_logger;

// Lowers ASCII letters first, so "WARN" and "Warn" give Level::Warn, while "warning" gives
// nullopt.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

// Above every Level enumerator, so level >= kOff never holds and a directive with it silences its
// targets.
constexpr Level kOff = static_cast<Level>(99);

// Gives each formatted line to a function.
class FunctionSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FunctionSink(std::function<void(std::string_view)> f) : f_(std::move(f)) {}

 protected:
  // base_sink<std::mutex> takes its own lock around this call, so f_ receives one line at a time
  // even when several threads log.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string_view line(formatted.data(), formatted.size());
    if (line.ends_with('\n')) line.remove_suffix(1);
    f_(line);
  }
  // Each line has already gone to f_, so there is nothing left to flush.
  void flush_() override {}

 private:
  std::function<void(std::string_view)> f_;
};

// The logger of a program that did not call init(): no level, no colour.
std::shared_ptr<spdlog::logger> plain_logger(std::shared_ptr<spdlog::sinks::sink> sink) {
  // The logger's level is trace because enabled() has already filtered; flush_on(trace) flushes
  // after every line.
  auto logger = std::make_shared<spdlog::logger>("tolvod", std::move(sink));
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// Callers must hold g_mutex; the first call after set_sink({}) or without init() builds the plain
// stdout logger.
std::shared_ptr<spdlog::logger> logger() {
  if (!g_logger) g_logger = plain_logger(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  return g_logger;
}

}  // namespace

void set_sink(std::function<void(std::string_view line)> sink) {
  std::lock_guard lock(g_mutex);
  g_logger = sink ? plain_logger(std::make_shared<FunctionSink>(std::move(sink))) : nullptr;
}

// Example: "tolvo=debug, warn" gives [{"tolvo",Debug},{"",Warn}]. A bare word that is not a level,
// like "tolvo_supervisor::pane", passes that prefix at trace. An empty filter gives no directives,
// so enabled() rejects every event.
bool set_filter(std::string_view filter) {
  std::vector<Directive> parsed;
  std::size_t start = 0;
  // Using <= lets the empty piece after a trailing comma be visited; it is skipped as empty.
  while (start <= filter.size()) {
    std::size_t comma = filter.find(',', start);
    std::string_view part = filter.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    part = base::trim_unicode_whitespace(part);
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        // "off" is compared case-sensitively, unlike level names.
        if (part == "off") {
          parsed.push_back({"", kOff});
        } else if (auto level = parse_level(part)) {
          parsed.push_back({"", *level});
        } else {
          parsed.push_back({std::string(part), Level::Trace});
        }
      } else {
        std::string_view target = part.substr(0, eq);
        std::string_view level_text = part.substr(eq + 1);
        // "=info" is refused, not read as a catch-all.
        if (target.empty()) return false;
        if (level_text == "off") {
          parsed.push_back({std::string(target), kOff});
        } else if (auto level = parse_level(level_text)) {
          parsed.push_back({std::string(target), *level});
        } else {
          return false;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Taking the lock only after parsing means a text that fails leaves the old directives in place.
  std::lock_guard lock(g_mutex);
  g_directives = std::move(parsed);
  return true;
}

void init() {
  const char* filter = std::getenv("TOLVO_LOG");
  bool unreadable = false;
  // Invalid UTF-8 is not parsed, so the directives stay as they were, the default unless
  // set_filter() ran earlier.
  if (filter && base::is_valid_utf8(filter)) {
    if (!set_filter(filter)) {
      set_filter("tolvo=info");
      unreadable = true;
    }
  } else if (filter) {
    unreadable = true;
  }
  const char* no_color = std::getenv("NO_COLOR");
  // NO_COLOR set to an empty string still leaves colour on.
  bool color = !(no_color && *no_color);
  {
    std::lock_guard lock(g_mutex);
    std::shared_ptr<spdlog::sinks::sink> sink;
    if (color) {
      sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    } else {
      sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    }
    g_logger = std::make_shared<spdlog::logger>("tolvod", sink);
    // %^ and %$ mark the colour range around the level, padded to five columns.
    g_logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
    g_logger->set_level(spdlog::level::trace);
    g_logger->flush_on(spdlog::level::trace);
  }
  // The value itself stays out of the log: it is the user's environment, not ours to repeat.
  if (unreadable) {
    // Logged after the lock scope ends, because write() takes g_mutex itself and std::mutex is not
    // recursive.
    warn(kTargetLog, "TOLVO_LOG is not a filter the daemon can read; using the default",
         {{"filter", "tolvo=info"}});
  }
}

bool enabled(Level level, std::string_view target) {
  std::lock_guard lock(g_mutex);
  // The most specific (longest) matching directive decides.
  const Directive* best = nullptr;
  for (const auto& d : g_directives) {
    // Matching is by raw prefix: a "tolvo_supervisor::socket" directive also covers
    // "tolvo_supervisor::socket_bind".
    bool matches = d.target.empty() || target.substr(0, d.target.size()) == d.target;
    if (!matches) continue;
    // With >=, the later of two equally long matches wins: "info,warn" leaves warn in force for
    // every target.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  if (!best) return false;
  return level >= best->level;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  // The check comes first, so a filtered-out event costs no string building.
  if (!enabled(level, target)) return;
  std::string line;
  line.append(target);
  line += ": ";
  line += base::strip_control_characters(message);
  for (const auto& [name, value] : fields) {
    line += ' ';
    line.append(name);
    line += '=';
    line += base::strip_control_characters(value);
  }
  // Every enumerator is handled below; this initial value only covers a value outside the enum.
  spdlog::level::level_enum l = spdlog::level::info;
  switch (level) {
    case Level::Trace:
      l = spdlog::level::trace;
      break;
    case Level::Debug:
      l = spdlog::level::debug;
      break;
    case Level::Info:
      l = spdlog::level::info;
      break;
    case Level::Warn:
      l = spdlog::level::warn;
      break;
    case Level::Error:
      l = spdlog::level::err;
      break;
  }
  std::shared_ptr<spdlog::logger> out;
  {
    std::lock_guard lock(g_mutex);
    // A copy of the pointer keeps this logger alive even if set_sink() replaces it meanwhile, and
    // the line is written outside the lock.
    out = logger();
  }
  out->log(l, "{}", line);
}

}  // namespace tolvo::supervisor::log
