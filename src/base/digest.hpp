#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct SHA256state_st;

namespace tolvo::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. After finish() the hasher starts over with empty input. It uses no
// process-wide state that is torn down at exit, so a detached thread may still hash while the
// process ends.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256Digest finish();
  std::string finish_hex();

 private:
  std::unique_ptr<SHA256state_st> ctx_;
};

Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal, most significant nibble of each byte first, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Standard base64 (RFC 4648) with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Fills the buffer from the system's cryptographically secure generator.
void random_bytes(std::span<std::uint8_t> out);

// `count` characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_alphanumeric(std::size_t count);

// A random (version 4) UUID in the hyphenated lower-case form
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v4();

using Uuid = std::array<std::uint8_t, 16>;

// Reads a UUID in any of its four text forms, hexadecimal digits in either case: 32 digits,
// hyphenated (8-4-4-4-12), hyphenated in braces, or hyphenated after "urn:uuid:".
std::optional<Uuid> parse_uuid(std::string_view text);

// The hyphenated lower-case form.
std::string format_uuid(const Uuid& uuid);

}  // namespace tolvo::base
