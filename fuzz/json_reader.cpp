// Fuzzes the JSON reader: arbitrary bytes are parsed; whatever parses is written again, in the
// compact and the pretty form, and each form must parse back to the same value. The tagged
// first stage runs on the same bytes and may only accept what the plain reader accepts. The
// same bytes written as one JSON string must always read back: unchanged when they are valid
// UTF-8, with replacement characters when they are not.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"

namespace {

using namespace tolvo;

std::string compact_text(const json::Document& doc) {
  json::Writer w;
  w.value(doc.root());
  return w.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  {
    json::Writer w;
    w.string(text);
    json::Document doc;
    json::parse_into(doc, w.view());  // a failure here escapes as a crash
    const std::string_view back = doc.root().as_string();
    if (back != base::to_utf8_lossy(text)) std::abort();
  }

  bool tagged_ok = false;
  {
    static constexpr std::array<std::string_view, 3> kTags = {"hello", "command", "error"};
    const json::TagSpec spec{"type", kTags, "internally tagged enum Fuzz"};
    json::Document doc;
    try {
      std::size_t tag = json::parse_tagged_into(doc, text, spec);
      if (tag >= kTags.size()) std::abort();
      tagged_ok = true;
    } catch (const json::Error&) {
    }
  }

  json::Document doc;
  try {
    json::parse_into(doc, text);
  } catch (const json::Error& e) {
    if (tagged_ok) std::abort();      // the first stage accepted a text the reader refuses
    if (!e.position()) std::abort();  // every syntax fault names its place
    return 0;
  }

  const std::string once = compact_text(doc);
  for (bool pretty : {false, true}) {
    json::Writer w(pretty);
    w.value(doc.root());
    json::Document again;
    json::parse_into(again, w.view());  // a failure here escapes as a crash
    if (compact_text(again) != once) std::abort();
  }
  return 0;
}
