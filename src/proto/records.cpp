/*
 * Maps each review selection failure to its message text, and appends the offending check id only
 * for duplicate and unknown checks.
 */
#include "proto/records.hpp"

namespace tolvo::proto {

std::string review_selection_message(ReviewSelectionError error, std::string_view check_id) {
  switch (error) {
    case ReviewSelectionError::EmptySelection:
      return "select at least one verification check";
    case ReviewSelectionError::DuplicateCheck:
      return "duplicate verification check id: " + std::string(check_id);
    case ReviewSelectionError::UnknownCheck:
      return "unknown verification check id: " + std::string(check_id);
    case ReviewSelectionError::MissingPacketDigest:
      return "review packet digest is required";
    case ReviewSelectionError::StalePacket:
      return "stale review packet";
    case ReviewSelectionError::WaiverRequired:
      return "unproven verification requires a waiver reason";
  }
  // Reached only for a value outside the six enumerators, such as one made by a cast; it yields an
  // empty message.
  return {};
}

}  // namespace tolvo::proto
