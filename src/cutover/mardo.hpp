#pragma once

// The session file of Mardo, the earlier session tool: read, never written. Every record is
// an object (unknown keys skipped) or an array of its values in field order.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cutover/paths.hpp"

namespace tolvo::cutover {

// Largest Mardo session read; a file of exactly this size is read.
inline constexpr std::size_t kMardoSizeLimit = 4 * 1024 * 1024;

enum class MardoSplitDirection : std::uint8_t { Horizontal, Vertical };

struct MardoSplit;

// A leaf (a pane number) or a split owning its two halves.
struct MardoLayout {
  std::uint64_t pane = 0;  // the leaf's pane number, when `split` is empty
  std::unique_ptr<MardoSplit> split;
};

struct MardoSplit {
  MardoSplitDirection direction = MardoSplitDirection::Horizontal;
  double ratio = 0.5;
  MardoLayout first;
  MardoLayout second;
};

struct MardoPane {
  std::filesystem::path cwd;
};

struct MardoTab {
  std::optional<std::string> custom_name;
  std::uint64_t focused = 0;
  std::map<std::string, MardoPane>
      panes;  // by pane number as written; a repeated key keeps the later
  MardoLayout layout;
};

struct MardoWorkspace {
  std::string id;
  std::optional<std::string> custom_name;
  std::filesystem::path identity_cwd;
  std::vector<std::uint64_t> public_tab_numbers;
  std::uint64_t active_tab = 0;
  std::vector<MardoTab> tabs;
};

struct MardoSession {
  std::uint16_t version = 0;
  std::uint64_t active = 0;
  std::optional<std::uint64_t> selected;
  std::vector<MardoWorkspace> workspaces;
};

// The bytes of a Mardo session file and their SHA-256, the generation id.
struct MardoSource {
  std::string bytes;
  std::string sha256;
};

// The checks before the read, then the read: "cannot read Mardo session {}" (caused by the
// system's error), "Mardo session source is not a regular file", "Mardo session exceeds 4 MiB";
// a read failure is the system's error as it is.
MardoSource read_source_bytes(const std::filesystem::path& source);

// The paths of the generation the source's current bytes belong to. Parses nothing.
CutoverGenerationPaths read_mardo_source(const std::filesystem::path& source,
                                         const std::filesystem::path& state_dir,
                                         const std::filesystem::path& default_session);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Reads the text as a MardoSession; throws json::Error with the reader's message.
MardoSession parse_mardo_session(std::string_view text);

}  // namespace tolvo::cutover
