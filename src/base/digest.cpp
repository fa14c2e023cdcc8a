#include "base/digest.hpp"

// OpenSSL's one-algorithm SHA-256 context: unlike the EVP interface it needs no library context,
// which OpenSSL frees at exit while detached threads may still be hashing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/error.hpp"
#include "base/os_error.hpp"

namespace tolvo::base {

namespace {

void init_ctx(SHA256_CTX* ctx) {
  if (SHA256_Init(ctx) != 1) throw Error("cannot start SHA-256");
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<SHA256_CTX>()) {
  init_ctx(ctx_.get());
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (SHA256_Update(ctx_.get(), bytes.data(), bytes.size()) != 1) {
    throw Error("SHA-256 update failed");
  }
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  if (SHA256_Final(out.data(), ctx_.get()) != 1) {
    throw Error("SHA-256 finish failed");
  }
  init_ctx(ctx_.get());
  return out;
}

std::string Sha256::finish_hex() {
  return to_hex(finish());
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) {
  return to_hex(sha256(bytes));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// Straight from the kernel's generator, which also seeds OpenSSL's: calling RAND_bytes would
// link OpenSSL's whole provider machinery into every program, and relocating and paging in
// that costs each start more than the rest of the program (the connector, which needs it for
// TLS anyway, is the exception). getrandom waits only until the kernel's pool is first seeded.
void random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      try {
        throw_last_os_error();
      } catch (const OsError&) {
        rethrow_with_context("cannot get random bytes from the system");
      }
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
}

std::string random_alphanumeric(std::size_t count) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof(kAlphabet) - 1;  // 62
  // Bytes at or above the largest multiple of 62 are dropped so every character is equally
  // likely.
  constexpr unsigned kLimit = 256 - 256 % kSize;
  std::string out;
  out.reserve(count);
  std::vector<std::uint8_t> buf(count + 16);
  while (out.size() < count) {
    random_bytes(buf);
    for (std::uint8_t b : buf) {
      if (b >= kLimit) continue;
      out.push_back(kAlphabet[b % kSize]);
      if (out.size() == count) break;
    }
  }
  return out;
}

std::string uuid_v4() {
  Uuid b{};
  random_bytes(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return format_uuid(b);
}

std::string format_uuid(const Uuid& uuid) {
  std::string hex = to_hex(uuid);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Uuid out{};
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = nibble(text[i]);
    if (v < 0) return std::nullopt;
    out[digits / 2] = static_cast<std::uint8_t>(out[digits / 2] | (digits % 2 ? v : v << 4));
    ++digits;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  constexpr std::size_t kBlock = 3 * 1024;  // whole groups of three bytes per call
  for (std::size_t pos = 0; pos < bytes.size(); pos += kBlock) {
    const std::size_t n = std::min(kBlock, bytes.size() - pos);
    const std::size_t start = out.size();
    out.resize(start + 4 * ((n + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                        reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                                        static_cast<int>(n));
    out.resize(start + static_cast<std::size_t>(written));
  }
  return out;
}

}  // namespace tolvo::base
