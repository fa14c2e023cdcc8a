#include "remote/saved_transcript/saved_transcript.hpp"

#include "remote/remote_error.hpp"

namespace tolvo::remote::saved_transcript {

// The transcript readers are not part of this build yet.
json::Value read_saved_transcript(const std::filesystem::path&, std::string_view,
                                  const std::optional<std::string>&) {
  throw remote_error::msg("saved conversations are not available yet");
}

}  // namespace tolvo::remote::saved_transcript
