#pragma once

// The JSON field tables of the manifest records: include this only where a manifest is
// written or read.

#include "base/json/codec.hpp"
#include "proto/split_tree_json.hpp"
#include "session_files/manifest.hpp"

namespace tolvo::session_files::persistence {

// Working directories are texts in the file; one that is not UTF-8 cannot be written.
struct ManifestPathCodec {
  static std::filesystem::path decode(json::ValueRef v);
  static void encode(json::Writer& w, const std::filesystem::path& path);
};

TOLVO_JSON_RECORD(PersistedPane, "PersistedPane", field<&R::id>("id"), field<&R::title>("title"),
                  field<&R::working_dir, ManifestPathCodec>("working_dir"));

TOLVO_JSON_RECORD(PersistedTab, "PersistedTab", field<&R::id>("id"), field<&R::name>("name"),
                  field<&R::panes>("panes"), field<&R::layout>("layout"),
                  field<&R::split_tree>("split_tree", Presence::Optional, Emit::OmitIfNone),
                  field<&R::focused_pane>("focused_pane"));

TOLVO_JSON_RECORD(PersistedWorkspace, "PersistedWorkspace", field<&R::id>("id"),
                  field<&R::name>("name"), field<&R::branch>("branch"), field<&R::tabs>("tabs"),
                  field<&R::active_tab>("active_tab", Presence::Optional));

TOLVO_JSON_RECORD(PersistedSession, "PersistedSession", field<&R::id>("id"),
                  field<&R::workspaces>("workspaces"),
                  field<&R::active_workspace>("active_workspace", Presence::Optional));

TOLVO_JSON_RECORD(SessionManifest, "SessionManifest", field<&R::version>("version"),
                  field<&R::session>("session"));

// The manifest's records are read strictly: a member the record does not list is refused
// (naming it and the members expected), and a key given twice keeps its last value.
template <json::RecordType T>
T decode_record_strict(json::ValueRef v) {
  using namespace json;
  constexpr std::size_t n = detail::field_count<T>();
  static constexpr auto keys = detail::field_keys<T>();
  if (!v.is_object()) {
    static const std::string expected = "struct " + std::string(Record<T>::name);
    fail_invalid_type(v, expected);
  }
  std::array<std::optional<ValueRef>, n> last{};
  for (auto m : v.members()) {
    std::size_t index = detail::find_field<T>(m.key);
    if (index == n) fail_unknown_field(m.key, keys.data(), keys.size());
    last[index] = m.value;
  }
  T out{};
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        (([&] {
           if (last[i]) {
             f.decode(*last[i], out);
           } else if (f.presence == Presence::Required) {
             fail_missing_field(f.key);
           }
           ++i;
         }()),
         ...);
      },
      Record<T>::fields);
  return out;
}

template <class T>
struct StrictRecordCodec {
  static T decode(json::ValueRef v) { return decode_record_strict<T>(v); }
  static void encode(json::Writer& w, const T& value) { json::encode_record(w, value); }
};

TOLVO_JSON_CODEC(PersistedPane, StrictRecordCodec<PersistedPane>);
TOLVO_JSON_CODEC(PersistedTab, StrictRecordCodec<PersistedTab>);
TOLVO_JSON_CODEC(PersistedWorkspace, StrictRecordCodec<PersistedWorkspace>);
TOLVO_JSON_CODEC(PersistedSession, StrictRecordCodec<PersistedSession>);
TOLVO_JSON_CODEC(SessionManifest, StrictRecordCodec<SessionManifest>);

}  // namespace tolvo::session_files::persistence
