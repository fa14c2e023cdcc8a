// Fuzzes the daemon's reader of client lines. Whatever decodes is written again by the
// client's encoder, which must agree with the shared writer, and the line written must decode
// to the same message and be written again byte for byte.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/client_message_json.hpp"
#include "link/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvo;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  proto::ClientMessage message;
  try {
    message = proto::deserialize_client_message(line);
  } catch (const json::Error&) {
    return 0;
  }

  const std::string written = link::serialize_client_message(message);
  if (written != proto::serialize_client_message(message)) std::abort();
  if (written.find('\n') != std::string::npos) std::abort();
  const proto::ClientMessage back = proto::deserialize_client_message(written);
  if (!(back == message)) std::abort();
  if (link::serialize_client_message(back) != written) std::abort();
  return 0;
}
