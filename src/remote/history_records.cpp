#include "remote/history_records.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "base/text.hpp"

namespace tolvo::remote::history {

json::Value scan_status_value(const ScanStatus& status) {
  json::Value v = json::Value::empty_object();
  v.set("partial", status.partial);
  v.set("pending", status.pending);
  v.set("scanned", status.scanned);
  v.set("total", status.total);
  v.set("unreadable", status.unreadable);
  return v;
}

json::Value sources_value(const std::vector<Source>& sources) {
  json::Value list = json::Value::empty_array();
  for (const Source& s : sources) {
    json::Value entry = json::Value::empty_object();
    entry.set("name", s.name);
    entry.set("available", s.available);
    entry.set("count", s.count);
    list.push(std::move(entry));
  }
  return list;
}

namespace {

// Cased here means the letter categories Lu, Ll and Lt only.
bool is_cased(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return false;
  }
}

// A fixed set of punctuation code points, plus five general categories, counts as case-ignorable.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x27:
    case 0x2e:
    case 0x3a:
    case 0xb7:
    case 0x387:
    case 0x5f4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xfe13:
    case 0xfe52:
    case 0xfe55:
    case 0xff07:
    case 0xff0e:
    case 0xff1a:
      return true;
    default:
      break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

void append_utf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  // utf8proc_encode_char writes up to four bytes and returns how many it wrote.
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string to_lower(std::string_view text) {
  // Decoded to scalars first so final_sigma can look at neighbours on both sides.
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) {
    auto step = base::decode_utf8(text, i);
    chars.push_back(step.scalar);
    i += step.length;
  }
  // A capital sigma is final when a cased letter comes before it and none after it, case-
  // ignorable characters (apostrophes, marks) skipped on both sides.
  auto final_sigma = [&](std::size_t i) {
    std::size_t k = i;
    while (k > 0 && is_case_ignorable(chars[k - 1]))
      --k;
    if (k == 0 || !is_cased(chars[k - 1])) return false;
    k = i + 1;
    while (k < chars.size() && is_case_ignorable(chars[k]))
      ++k;
    return k == chars.size() || !is_cased(chars[k]);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (c < 0x80) {
      // ASCII maps by adding 32 to 'A' through 'Z' only, without a library call.
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == 0x130) {  // the one full mapping longer than a character
      out += "i\xcc\x87";
    } else if (c == 0x3a3) {
      // Example: in "ΟΔΟΣ" the last Σ has a cased letter before it and none after, so it becomes
      // ς; a Σ followed by a letter becomes σ.
      append_utf8(out, final_sigma(i) ? 0x3c2 : 0x3c3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

// Keys are lower-cased once per folder, not in the comparator; a missing or non-string field
// counts as empty text.
void sort_folders(std::vector<json::Value>& folders) {
  auto text = [](const json::Value& entry, std::string_view key) -> std::string_view {
    const json::Value* v = entry.find(key);
    return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
  };
  struct Keyed {
    std::string lower;
    std::size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    keys.push_back({to_lower(text(folders[i], "location")), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    // Orders by the bytes of the lower-cased UTF-8, then by id bytes; stable_sort keeps the input
    // order where both are equal.
    if (a.lower != b.lower) return a.lower < b.lower;
    return text(folders[a.index], "id") < text(folders[b.index], "id");
  });
  std::vector<json::Value> sorted;
  sorted.reserve(folders.size());
  for (const Keyed& k : keys)
    sorted.push_back(std::move(folders[k.index]));
  folders = std::move(sorted);
}

}  // namespace tolvo::remote::history
