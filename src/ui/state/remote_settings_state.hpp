#pragma once

// What the remote settings screen holds: the set-up state last answered, the fields being
// typed, the request queued for the helper or in flight, focus and dialog.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "proto/setup.hpp"

namespace tolvo::ui {

// One step for the helper; its variant index is the request kind: 0 status, 1 request_code,
// 2 verify_code, 3 register, 4 start, 5 stop, 6 revoke, 7 cancel.
using RemoteSetupAction = proto::setup::Action;
using RemoteRequestKind = std::size_t;

inline constexpr RemoteRequestKind kRequestStatus = 0;
inline constexpr RemoteRequestKind kRequestCode = 1;
inline constexpr RemoteRequestKind kRequestVerify = 2;
inline constexpr RemoteRequestKind kRequestRegister = 3;
inline constexpr RemoteRequestKind kRequestStart = 4;
inline constexpr RemoteRequestKind kRequestStop = 5;
inline constexpr RemoteRequestKind kRequestRevoke = 6;
inline constexpr RemoteRequestKind kRequestCancel = 7;

// The focusable rows; the numbers are stable.
enum class RemoteItem : std::uint8_t {
  kServerField = 0,
  kEmailField = 1,
  kSendCode = 2,
  kCodeField = 3,
  kVerify = 4,
  kResend = 5,
  kMacNameField = 6,
  kReviewRegistration = 7,
  kRefresh = 8,
  kStart = 9,
  kStop = 10,
  kRemove = 11,
  kClose = 12,
};

// The confirmation dialogs; the numbers are stable.
enum class RemoteDialog : std::uint8_t { kRegister = 0, kStart = 1, kStop = 2, kRemove = 3 };

struct RemoteQueuedRequest {
  RemoteSetupAction action;
  std::uint64_t id = 0;
};

struct RemotePendingRequest {
  std::uint64_t id = 0;
  RemoteRequestKind kind = kRequestStatus;
};

struct RemoteSettingsState {
  proto::setup::Snapshot snapshot = initial_snapshot();
  std::string server;
  std::string email;
  std::string mac_name = "My Mac";
  std::string code;  // ASCII digits only
  std::optional<std::string> notice;
  std::optional<RemoteQueuedRequest> queued_request;
  std::optional<RemotePendingRequest> pending_request;
  std::uint64_t next_request_id = 1;
  std::size_t focus = 0;
  std::int16_t scroll = 0;
  std::optional<RemoteDialog> dialog;
  bool dialog_confirm = false;  // the action button, not Cancel, is selected
  bool removal_flow = false;
  bool closing = false;  // a cancel ended: the main loop closes the screen on its next pass

  // Stage "unauthenticated", connector "unknown", nothing else known.
  static proto::setup::Snapshot initial_snapshot();
};

}  // namespace tolvo::ui
