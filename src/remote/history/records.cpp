/*
 * Builds the JSON values for a history reply's scan status and source list, and orders folder
 * entries by their lower-cased location.
 */
#include "remote/history/records.hpp"

#include <algorithm>

#include "base/lowercase.hpp"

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

std::string to_lower(std::string_view text) {
  return base::to_lowercase(text);
}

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
    // Each location is lower-cased once up front rather than in every comparison. The key keeps
    // the entry's index, so the entries themselves stay in place while the keys sort.
    keys.push_back({to_lower(text(folders[i], "location")), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    // Equal lower-cased locations, such as "/Work" and "/work", fall back to `id`.
    return text(folders[a.index], "id") < text(folders[b.index], "id");
  });
  std::vector<json::Value> sorted;
  sorted.reserve(folders.size());
  // Entries are moved only after sorting, since the comparator reads `id` from them.
  for (const Keyed& k : keys)
    sorted.push_back(std::move(folders[k.index]));
  folders = std::move(sorted);
}

}  // namespace tolvo::remote::history
