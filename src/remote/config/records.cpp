/*
 * Serialises the connector's records to JSON text and back, using the strict record codecs
 * declared with the types. Encoding writes one record and a trailing line feed, indented for
 * configurations and compact for the status file. The relay configuration is decoded into a record
 * that already holds the default runtime directory, so a missing key leaves that default in place.
 */
#include "remote/config/records.hpp"

#include <array>

namespace tolvo::remote::wire {

namespace {

template <class T>
std::string encode_line(const T& record, bool pretty) {
  json::Writer w(pretty);
  json::Codec<T>::encode(w, record);
  w.put_newline();
  return w.str();
}

}  // namespace

Config decode_config(std::string_view text, const std::filesystem::path& default_runtime_dir) {
  json::Document doc;
  json::parse_into(doc, text);
  Config config;
  // Set before decoding so that a document without runtimeDir keeps this value rather than an
  // empty path.
  config.runtime_dir = default_runtime_dir;
  json::decode_record_into(doc.root(), config);
  return config;
}

AccountConfig decode_account_config(std::string_view text) {
  return json::from_json<AccountConfig>(text);
}

Observation decode_observation(std::string_view text) {
  return json::from_json<Observation>(text);
}

std::string encode_config(const Config& config) {
  return encode_line(config, true);
}

std::string encode_account_config(const AccountConfig& config) {
  return encode_line(config, true);
}

std::string encode_observation(const Observation& observation) {
  return encode_line(observation, false);
}

Language parse_language_value(std::string_view value) {
  // The array order must match the enumerators Auto, En and Ko, because the index is cast directly
  // to Language.
  static constexpr std::array<std::string_view, 3> kNames = {"auto", "en", "ko"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == value) return static_cast<Language>(i);
  }
  json::fail_unknown_variant(value, kNames.data(), kNames.size());
}

}  // namespace tolvo::remote::wire
