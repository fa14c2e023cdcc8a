#pragma once

// The JSON field tables of the manifest records: include this only where a manifest is
// written or read.

#include "base/json/codec.hpp"
#include "proto/split_tree_json.hpp"
#include "session_files/manifest.hpp"

namespace tolvo::json {

// Working directories are texts in the file; one that is not UTF-8 cannot be written.
struct ManifestPathCodec {
  static std::filesystem::path decode(ValueRef v);
  static void encode(Writer& w, const std::filesystem::path& path);
};

TOLVO_JSON_RECORD(persistence::PersistedPane, "PersistedPane", field<&R::id>("id"),
                  field<&R::title>("title"),
                  field<&R::working_dir, ManifestPathCodec>("working_dir"));

TOLVO_JSON_RECORD(persistence::PersistedTab, "PersistedTab", field<&R::id>("id"),
                  field<&R::name>("name"), field<&R::panes>("panes"), field<&R::layout>("layout"),
                  field<&R::split_tree>("split_tree", Presence::Optional, Emit::OmitIfNone),
                  field<&R::focused_pane>("focused_pane"));

TOLVO_JSON_RECORD(persistence::PersistedWorkspace, "PersistedWorkspace", field<&R::id>("id"),
                  field<&R::name>("name"), field<&R::branch>("branch"), field<&R::tabs>("tabs"),
                  field<&R::active_tab>("active_tab", Presence::Optional));

TOLVO_JSON_RECORD(persistence::PersistedSession, "PersistedSession", field<&R::id>("id"),
                  field<&R::workspaces>("workspaces"),
                  field<&R::active_workspace>("active_workspace", Presence::Optional));

TOLVO_JSON_RECORD(persistence::SessionManifest, "SessionManifest", field<&R::version>("version"),
                  field<&R::session>("session"));

// The manifest's records are read strictly: a member the record does not list is refused
// (naming it and the members expected), and a key given twice keeps its last value.
template <RecordType T>
T decode_record_strict(ValueRef v) {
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
  static T decode(ValueRef v) { return decode_record_strict<T>(v); }
  static void encode(Writer& w, const T& value) { encode_record(w, value); }
};

template <>
struct Codec<persistence::PersistedPane> : StrictRecordCodec<persistence::PersistedPane> {};
template <>
struct Codec<persistence::PersistedTab> : StrictRecordCodec<persistence::PersistedTab> {};
template <>
struct Codec<persistence::PersistedWorkspace> : StrictRecordCodec<persistence::PersistedWorkspace> {
};
template <>
struct Codec<persistence::PersistedSession> : StrictRecordCodec<persistence::PersistedSession> {};
template <>
struct Codec<persistence::SessionManifest> : StrictRecordCodec<persistence::SessionManifest> {};

}  // namespace tolvo::json
