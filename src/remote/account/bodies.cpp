/*
 * Builds the request bodies of the account calls, each a fresh generic JSON object; only
 * verify_body adds a field the caller does not pass, the fixed set-up device name.
 */
#include "remote/account/bodies.hpp"

namespace tolvo::remote::account {

json::Value request_code_body(std::string_view email) {
  return json::Value::empty_object().set("email", email);
}

json::Value verify_body(std::string_view challenge_id, std::string_view code) {
  json::Value v = json::Value::empty_object();
  v.set("challengeId", challenge_id);
  v.set("code", code);
  v.set("deviceName", kSetupDeviceName);
  return v;
}

json::Value register_body(std::string_view name) {
  return json::Value::empty_object().set("name", name);
}

json::Value empty_body() {
  return json::Value::empty_object();
}

}  // namespace tolvo::remote::account
