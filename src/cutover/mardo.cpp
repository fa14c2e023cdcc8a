/*
 * Decodes Mardo session JSON into the Mardo structs through the json codec macros. Only decoding
 * matters: the custom codecs' encoders write null. A layout node is decoded recursively, and each
 * Split owns its halves on the heap. read_source_bytes checks the file, reads its exact bytes and
 * hashes them; read_mardo_source turns that hash into a generation's paths, and
 * parse_mardo_session decodes text on its own.
 */
#include "cutover/mardo.hpp"

#include <array>

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/json/codec.hpp"
#include "base/os_error.hpp"
#include "cutover/files.hpp"

namespace tolvo::cutover {

namespace {

// Any JSON number, as a 64-bit float.
struct RatioCodec {
  // Accepts all three numeric kinds, so an integer ratio such as 1 decodes as 1.0; strings,
  // booleans and null fail with an "f64" type error.
  static double decode(json::ValueRef v) {
    switch (v.kind()) {
      case json::Kind::Unsigned:
        return static_cast<double>(v.as_unsigned());
      case json::Kind::Negative:
        return static_cast<double>(v.as_negative());
      case json::Kind::Float:
        return v.as_double();
      default:
        json::fail_invalid_type(v, "f64");
    }
  }
  static void encode(json::Writer& w, double) { w.null(); }  // never written
};

}  // namespace

// Names map to enumerators in declaration order: "Horizontal" to Horizontal, "Vertical" to
// Vertical.
TOLVO_JSON_ENUM_NAMES(MardoSplitDirection, "Horizontal", "Vertical");

struct MardoLayoutCodec {
  static MardoLayout decode(json::ValueRef v);
  static void encode(json::Writer& w, const MardoLayout&) { w.null(); }  // never written
};
TOLVO_JSON_CODEC(MardoLayout, MardoLayoutCodec);

// ratio goes through RatioCodec, so a ratio written as an integer still decodes; the nested
// layouts go through MardoLayoutCodec.
TOLVO_JSON_RECORD(MardoSplit, "MardoSplit", field<&R::direction>("direction"),
                  field<&R::ratio, RatioCodec>("ratio"), field<&R::first>("first"),
                  field<&R::second>("second"));

TOLVO_JSON_RECORD(MardoPane, "MardoPane", field<&R::cwd>("cwd"));

TOLVO_JSON_RECORD(MardoTab, "MardoTab", field<&R::custom_name>("custom_name", Presence::Optional),
                  field<&R::focused>("focused"), field<&R::panes>("panes"),
                  field<&R::layout>("layout"));

TOLVO_JSON_RECORD(MardoWorkspace, "MardoWorkspace", field<&R::id>("id"),
                  field<&R::custom_name>("custom_name", Presence::Optional),
                  field<&R::identity_cwd>("identity_cwd"),
                  field<&R::public_tab_numbers>("public_tab_numbers", Presence::Default),
                  field<&R::active_tab>("active_tab"), field<&R::tabs>("tabs"));

TOLVO_JSON_RECORD(MardoSession, "MardoSession", field<&R::version>("version"),
                  field<&R::active>("active"), field<&R::selected>("selected", Presence::Optional),
                  field<&R::workspaces>("workspaces"));

// A node is an object with one key naming its kind; both kinds carry a value.
MardoLayout MardoLayoutCodec::decode(json::ValueRef v) {
  using namespace json;
  // Index 0 is the leaf kind and index 1 the split kind; the checks below rely on this order.
  static constexpr std::array<std::string_view, 2> kinds = {"Pane", "Split"};
  // A bare "Pane" or "Split" string gets its own message; any other string is reported as an
  // unknown variant.
  if (v.is_string()) {
    std::string_view name = v.as_string();
    if (name == kinds[0] || name == kinds[1]) {
      fail("invalid type: unit variant, expected newtype variant");
    }
    fail_unknown_variant(name, kinds.data(), kinds.size());
  }
  if (!v.is_object()) fail_invalid_type(v, "enum MardoLayout");
  // Exactly one key is required: an empty object or one with two keys fails before either kind is
  // looked at.
  if (v.size() != 1) fail_invalid_value(v, "map with a single key");
  auto member = *v.members().begin();
  MardoLayout out;
  // A Pane sets only the pane number and leaves split null, which is how a leaf is recognised.
  if (member.key == kinds[0]) {
    out.pane = Codec<std::uint64_t>::decode(member.value);
  } else if (member.key == kinds[1]) {
    // A split's halves are decoded recursively, so nesting depth follows the input.
    out.split = std::make_unique<MardoSplit>(decode_record<MardoSplit>(member.value));
  } else {
    fail_unknown_variant(member.key, kinds.data(), kinds.size());
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  return base::sha256_hex(bytes);
}

MardoSource read_source_bytes(const std::filesystem::path& source) {
  static constexpr CheckedRead kRules{kMardoSizeLimit, "Mardo session source is not a regular file",
                                      "Mardo session exceeds 4 MiB"};
  MardoSource out;
  try {
    // Only base::OsError is wrapped with the source path; anything else raised by the checks
    // propagates as it is.
    check_status(source, kRules);
    out.bytes = read_checked(source, kRules);
  } catch (const base::OsError&) {
    rethrow_with_context("cannot read Mardo session " + base::display_path(source));
  }
  // The digest covers the exact bytes read, so any change to the file, even whitespace, is a
  // different generation.
  out.sha256 = sha256_hex(out.bytes);
  return out;
}

CutoverGenerationPaths read_mardo_source(const std::filesystem::path& source,
                                         const std::filesystem::path& state_dir,
                                         const std::filesystem::path& default_session) {
  return generation_paths(state_dir, default_session, read_source_bytes(source).sha256);
}

MardoSession parse_mardo_session(std::string_view text) {
  return json::from_json<MardoSession>(text);
}

}  // namespace tolvo::cutover
