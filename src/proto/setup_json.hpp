/*
 * Gives each set-up line type its JSON form. Requests, responses and the action payloads that
 * carry members use strict records, in keeping with the client's refusal of keys a record does not
 * list. The member-less actions use plain records. An Action is a tagged union whose tag, under
 * the key "type", picks the alternative.
 */
#pragma once

// The JSON field tables of the account set-up lines: include this only where they are encoded or
// decoded.

#include "base/json/codec.hpp"
#include "proto/setup.hpp"

namespace tolvo::proto::setup::action {

// Status, Start, Stop and Cancel carry no members, so their tables are empty and only the union's
// tag tells them apart.
TOLVO_JSON_RECORD(proto::setup::action::Status, "Action::Status");
TOLVO_JSON_STRICT_RECORD(proto::setup::action::RequestCode, "Action::RequestCode",
                         field<&R::origin>("origin"), field<&R::email>("email"));
TOLVO_JSON_STRICT_RECORD(proto::setup::action::VerifyCode, "Action::VerifyCode",
                         field<&R::code>("code"));
// confirmed has no Presence option here, unlike the Snapshot fields below that take
// Presence::Optional.
TOLVO_JSON_STRICT_RECORD(proto::setup::action::Register, "Action::Register",
                         field<&R::name>("name"), field<&R::confirmed>("confirmed"));
TOLVO_JSON_RECORD(proto::setup::action::Start, "Action::Start");
TOLVO_JSON_RECORD(proto::setup::action::Stop, "Action::Stop");
TOLVO_JSON_STRICT_RECORD(proto::setup::action::Revoke, "Action::Revoke",
                         field<&R::confirmed>("confirmed"));
TOLVO_JSON_RECORD(proto::setup::action::Cancel, "Action::Cancel");

// The tag strings pair in order with the variant's alternatives: "status" is action::Status,
// "request_code" is RequestCode, and so on to "cancel" for Cancel; reordering one list without the
// other would swap actions on the wire.
TOLVO_JSON_TAGGED_UNION(proto::setup::Action, "Action", "type", "status", "request_code",
                        "verify_code", "register", "start", "stop", "revoke", "cancel");

}  // namespace tolvo::proto::setup::action

namespace tolvo::proto::setup {

TOLVO_JSON_STRICT_RECORD(proto::setup::Request, "Request", field<&R::id>("id"),
                         field<&R::action>("action"));

TOLVO_JSON_STRICT_RECORD(proto::setup::RegisteredMac, "RegisteredMac", field<&R::id>("id"),
                         field<&R::name>("name"));
TOLVO_JSON_STRICT_RECORD(proto::setup::ServiceState, "ServiceState", field<&R::checked>("checked"),
                         field<&R::supported>("supported"), field<&R::installed>("installed"),
                         field<&R::loaded>("loaded"));
TOLVO_JSON_STRICT_RECORD(
    proto::setup::Snapshot, "Snapshot", field<&R::stage>("stage"),
    field<&R::origin>("origin", Presence::Optional), field<&R::email>("email", Presence::Optional),
    field<&R::expires_at>("expires_at", Presence::Optional),
    field<&R::resend_after_seconds>("resend_after_seconds", Presence::Optional),
    field<&R::local_test>("local_test"), field<&R::authenticated>("authenticated"),
    field<&R::registered>("registered", Presence::Optional), field<&R::service>("service"),
    field<&R::connector>("connector"), field<&R::warning>("warning", Presence::Optional));
TOLVO_JSON_STRICT_RECORD(proto::setup::Response, "Response", field<&R::id>("id"),
                         field<&R::ok>("ok"), field<&R::snapshot>("snapshot"),
                         field<&R::error>("error", Presence::Optional));

}  // namespace tolvo::proto::setup
