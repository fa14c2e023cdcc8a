/*
 * Checks identity::file_sha256 against two fixed digests and against base::sha256_hex of the same
 * bytes written to temporary files. It then checks that OS failures surface as OsError carrying
 * the original errno and the matching os_error_text message.
 */
#include "proto/identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/digest.hpp"
#include "base/os_error.hpp"
#include "testing/testing.hpp"

namespace {

using tolvo::base::OsError;
using tolvo::testing::TempDir;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// Fills a buffer whose bytes change with position; for example, i = 2 gives 262 & 0xff = 6. The i
// / 251 term keeps each 64 KiB block different from the one before, so a read loop that repeated
// or dropped a block would change the digest.
std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST(FileIdentityTest, DigestOfTheWholeFile) {
  TempDir dir;
  put(dir / "empty", "");
  put(dir / "abc", "abc");
  EXPECT_EQ(tolvo::proto::identity::file_sha256(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(tolvo::proto::identity::file_sha256(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Sizes around and at multiples of the 64 KiB read buffer.
  const std::regex form("^[0-9a-f]{64}$");
  // 65535 stops one byte short of a buffer, 65537 goes one byte past, and 300000 is four full
  // buffers plus 37856 bytes.
  for (std::size_t size : {65535u, 65536u, 65537u, 131072u, 300000u}) {
    std::string content = patterned(size);
    fs::path p = dir / std::to_string(size);
    put(p, content);
    std::string digest = tolvo::proto::identity::file_sha256(p);
    EXPECT_EQ(digest, tolvo::base::sha256_hex(content)) << size;
    EXPECT_TRUE(std::regex_match(digest, form)) << digest;
  }
}

TEST(FileIdentityTest, SystemErrorsPassThrough) {
  TempDir dir;
  put(dir / "secret", "x");
  ::chmod((dir / "secret").c_str(), 0);
  struct Case {
    fs::path path;
    int code;
  } cases[] = {
      {dir / "missing", ENOENT},
      {dir.path(), EISDIR},
      {dir / "secret", EACCES},
  };
  for (const auto& c : cases) {
    if (c.code == EACCES && ::geteuid() == 0) continue;  // root reads anything
    try {
      tolvo::proto::identity::file_sha256(c.path);
      // Reached only when no exception was thrown, since every case here must fail.
      ADD_FAILURE() << c.path;
    } catch (const OsError& e) {
      EXPECT_EQ(e.code(), c.code) << c.path;
      EXPECT_EQ(std::string(e.what()), tolvo::base::os_error_text(c.code));
    }
  }
}

}  // namespace
