/*
 * Frames a file into lines for the JSON-lines scans and parses single lines as objects. read_lines
 * pulls fixed blocks through a line framer until the byte budget or end of file, dropping overlong
 * frames. The member helpers then look up keys on the parsed objects.
 */
#include "remote/history/json_lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/line_framer.hpp"
#include "base/os_error.hpp"

namespace tolvo::remote::history {

namespace {
constexpr std::size_t kBlockSize = 8192;
}  // namespace

void read_lines(int fd, std::uint64_t budget,
                const std::function<LineAction(std::string_view line)>& on_line) {
  // The framer's limit excludes the newline.
  base::LineFramer framer(kJsonLineLimit - 1);
  std::array<char, kBlockSize> block;
  bool done = false;
  // Hands over every complete frame; it answers false once the callback says stop, which ends
  // read_lines at once.
  auto drain = [&] {
    while (auto frame = framer.next()) {
      if (frame->too_long()) continue;
      if (on_line(frame->text) == LineAction::kStop) return false;
    }
    return true;
  };
  while (!done) {
    // A budget of 10000 reads 8192 bytes and then at most 1808; at zero no read happens and n
    // stays 0, so a spent budget ends input like end of file and flushes a last partial line.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(budget, block.size()));
    ssize_t n = 0;
    if (want > 0) {
      n = ::read(fd, block.data(), want);
      if (n < 0) {
        // An interrupted read is retried without touching the budget.
        if (errno == EINTR) continue;
        base::throw_last_os_error();
      }
    }
    if (n == 0) {
      framer.end_of_input();
      done = true;
    } else {
      budget -= static_cast<std::uint64_t>(n);
      framer.feed(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    if (!drain()) return;
  }
}

std::optional<json::ValueRef> parse_object_line(std::string_view line, json::Document& doc) {
  try {
    json::parse_into(doc, line);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  if (!doc.root().is_object()) return std::nullopt;
  return doc.root();
}

std::optional<json::ValueRef> member(json::ValueRef object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  // The whole member list is walked so that of a repeated key the last value wins.
  std::optional<json::ValueRef> found;
  for (auto m : object.members()) {
    if (m.key == key) found = m.value;
  }
  return found;
}

std::optional<std::string_view> string_member(json::ValueRef object, std::string_view key) {
  auto value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

bool is_true_member(json::ValueRef object, std::string_view key) {
  auto value = member(object, key);
  return value && value->is_bool() && value->as_bool();
}

}  // namespace tolvo::remote::history
