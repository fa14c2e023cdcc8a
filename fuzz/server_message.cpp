// Fuzzes the client's reader of daemon lines. Whatever decodes is written again by the
// daemon's writer, compact and pretty; each form must decode to the same message, and the
// compact line must come out again byte for byte.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/codec.hpp"
#include "proto/server_message_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvo;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  proto::ServerMessage message;
  try {
    message = link::parse_server_message(line);
  } catch (const json::Error&) {
    return 0;
  }

  const std::string written = proto::serialize_server_message(message);
  if (written.find('\n') != std::string::npos) std::abort();
  const proto::ServerMessage back = link::parse_server_message(written + "\n");
  if (!(back == message)) std::abort();
  if (proto::serialize_server_message(back) != written) std::abort();

  json::Writer pretty(true);
  proto::serialize_server_message(pretty, message);
  if (!(link::parse_server_message(pretty.view()) == message)) std::abort();
  return 0;
}
