/*
 * Turns one daemon or session line into its mirror record: each of the six wire functions hands
 * the whole line to json::from_json for its own type. Which keys are required, skipped or refused
 * comes from the record declarations in the headers, and a parse failure leaves as json::Error.
 */
#include "remote/local/records/catalog.hpp"
#include "remote/local/records/creation_mirror.hpp"
#include "remote/local/records/daemon_hello.hpp"
#include "remote/local/records/live_session.hpp"

namespace tolvo::remote::wire {

Hello parse_hello(std::string_view line) {
  return json::from_json<Hello>(line);
}

creation::Frame deserialize_creation_frame(std::string_view line) {
  return json::from_json<creation::Frame>(line);
}

catalog::Envelope deserialize_catalog_envelope(std::string_view line) {
  return json::from_json<catalog::Envelope>(line);
}

MuxHello parse_mux_hello(std::string_view line) {
  return json::from_json<MuxHello>(line);
}

MuxSnapshot parse_mux_snapshot(std::string_view line) {
  return json::from_json<MuxSnapshot>(line);
}

ZepHello parse_zep_hello(std::string_view line) {
  return json::from_json<ZepHello>(line);
}

}  // namespace tolvo::remote::wire
