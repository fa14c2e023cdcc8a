/*
 * Streams the file through a SHA-256 hasher in fixed-size chunks until a read returns zero bytes,
 * then returns the digest as hex.
 */
#include "proto/identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/digest.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace tolvo::proto::identity {

namespace {
constexpr std::size_t kBufferSize = 65536;
}

std::string file_sha256(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) base::throw_last_os_error();

  base::Sha256 hasher;
  std::vector<std::uint8_t> buffer(kBufferSize);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) base::throw_last_os_error();
    if (n == 0) break;
    // Only the n bytes just read are hashed, because a short read leaves bytes from an earlier
    // read in the rest of the buffer.
    hasher.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finish_hex();
}

}  // namespace tolvo::proto::identity
