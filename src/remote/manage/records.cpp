/*
 * Turns one set-up request line into a Request, and one Response into its bounded reply line.
 */
#include "remote/manage/records.hpp"

namespace tolvo::remote::manage {

Request parse_request(std::string_view line) {
  return json::from_json<Request>(line);
}

std::string response_line(const Response& response) {
  json::Writer w;
  json::encode_record(w, response);
  // Checked before the line feed is added, so a whole reply line is at most 16384 bytes.
  if (w.size() > kMaxResponseText) throw tolvo::Error("setup response exceeds bounded frame");
  w.put_newline();
  return w.str();
}

}  // namespace tolvo::remote::manage
