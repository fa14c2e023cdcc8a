/*
 * Checks the SHA-256 helpers against fixed digests and against each other, then the hex, UUID and
 * random-text helpers declared with them. The incremental Sha256 object must give the same digest
 * as the one-shot sha256_hex whether it is fed whole or in pieces. It must also start over after
 * finish_hex, so one object can hash several inputs in turn. UUID generation is checked for the
 * version 4 layout and for no repeats over 64 draws. UUID parsing is checked to map several text
 * forms to one lower-case, hyphenated form.
 */
#include "base/digest.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using namespace tolvo::base;

// Each case pairs an input with its expected 64-digit lower-case digest; the million-byte input
// spans many 64-byte blocks in one call.
TEST(DigestTest, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // A source fingerprint text: HEAD bytes "abc\n" and an empty status.
      {"[[97,98,99,10],[]]", "9eccbcb8938dfbaccd7e90495b6ba5815d3ffb118f46a9a1e2ffd916a0e46bd9"},
  };
  for (const auto& c : cases) {
    // Only the first 20 bytes of the input are printed on failure, so the million-byte case stays
    // readable.
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.substr(0, 20);
  }
}

TEST(DigestTest, IncrementalEqualsOneShotAndRestartsAfterFinish) {
  std::string data;
  for (int i = 0; i < 200000; ++i)
    data.push_back(static_cast<char>(i * 7 + i / 13));
  Sha256 h;
  // Uneven pieces, an empty one among them.
  std::size_t pos = 0;
  // Pieces of 63, 64 and 65 bytes sit around the 64-byte block size; the pieces total 69825 bytes,
  // leaving 130175 for the final update.
  for (std::size_t piece : {1u, 0u, 63u, 64u, 65u, 4096u, 65536u}) {
    h.update(std::string_view(data).substr(pos, piece));
    pos += piece;
  }
  h.update(std::string_view(data).substr(pos));
  EXPECT_EQ(h.finish_hex(), sha256_hex(data));
  // The hasher starts over with empty input.
  h.update("abc");
  EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
}

TEST(DigestTest, HexIsLowerCaseMostSignificantNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte becomes two digits, high nibble first, so 0x0f gives "0f" and 0xa0 gives "a0".
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

TEST(DigestTest, UuidV4Form) {
  // The third group must start with 4 and the fourth with 8, 9, a or b, the version and variant
  // bits of a version 4 UUID.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set of 64 distinct strings from 64 draws shows the generator does not repeat itself within
  // the run.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DigestTest, UuidTextForms) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Bare hex, upper case, braces and the urn:uuid: prefix all parse to one value, which formats
  // back as the canonical lower-case text.
  for (const char* text :
       {"67e5504410b1426f9247bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto uuid = parse_uuid(text);
    ASSERT_TRUE(uuid) << text;
    EXPECT_EQ(format_uuid(*uuid), canonical) << text;
  }
  // Rejected: empty, one digit short, a trailing space, a wrong separator, a non-hex digit, braces
  // around the unhyphenated form, parentheses, and a misplaced hyphen with an extra digit.
  for (const char* text :
       {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
        "67e55044+10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0cg",
        "{67e5504410b1426f9247bb680e5fe0c8}", "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
        "67e55044-10b1426f-9247-bb680e5fe0c8a"}) {
    EXPECT_FALSE(parse_uuid(text)) << text;
  }
}

TEST(DigestTest, RandomAlphanumericUsesTheWholeAlphabetOnly) {
  std::string s = random_alphanumeric(20000);
  ASSERT_EQ(s.size(), 20000u);
  std::set<char> seen(s.begin(), s.end());
  for (char c : seen)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << int(c);
  // 62 symbols, 20000 draws: every one shows up unless the draw is broken.
  EXPECT_EQ(seen.size(), 62u);
  // A zero length yields an empty string rather than an error.
  EXPECT_EQ(random_alphanumeric(0), "");
}

}  // namespace
