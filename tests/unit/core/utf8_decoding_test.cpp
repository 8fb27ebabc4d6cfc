/*
 * Checks that decodeUTF8Replacing turns ill-formed bytes into U+FFFD and leaves valid text as it
 * is. A table fixes how many replacements each kind of broken input gives, and a seeded random run
 * compares the result with decodedByICU, which goes to UTF-16 and back.
 */
#include "audio_scan/utf8_decoding.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <vector>

namespace micwho {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// ICU's own converter, which follows the same Unicode practice, as the oracle.
std::string decodedByICU(const std::string& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16Length = 0;
  // One byte gives at most one UTF-16 unit; the extra unit is for the terminator.
  std::vector<UChar> utf16(bytes.size() + 1);
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16Length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  // A UTF-16 unit takes at most three UTF-8 bytes, as a surrogate pair needs only four for its two
  // units.
  std::string utf8(static_cast<std::size_t>(utf16Length) * 3 + 1, '\0');
  int32_t utf8Length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, utf16.data(),
              utf16Length, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  utf8.resize(static_cast<std::size_t>(utf8Length));
  return utf8;
}

TEST(UTF8Decoding, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
  // A subpart runs as long as its bytes could still begin a valid sequence. E2 82 could, so it
  // gives one replacement. ED allows only 80..9F next, so in ED A0 80 it stands alone, and A0 and
  // 80, which cannot lead, count singly: three in all.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"/usr/bin/arecord", "/usr/bin/arecord"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x80", kFFFD},
      {"\xC0\xAF", kFFFD + kFFFD},              // overlong: no valid lead
      {"\xE0\x80\x80", kFFFD + kFFFD + kFFFD},  // E0 needs A0..BF next
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},  // a surrogate
      {"\xE2\x82", kFFFD},                      // truncated: one subpart
      {"\xE2\x82x", kFFFD + "x"},
      {"\xF0\x9F\x8E", kFFFD},
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xF5", kFFFD},
      {"\xFF\xFE", kFFFD + kFFFD},
      {"\xF0\x9F\x8E\xA4", "\xF0\x9F\x8E\xA4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUTF8Replacing(c.bytes), c.text);
  }
}

TEST(UTF8Decoding, AgreesWithICUOnRandomBytes) {
  std::mt19937 random(7);
  // Weighted towards bytes that start, continue or break sequences.
  const std::vector<unsigned char> interesting = {
      0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
      0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const int length = std::uniform_int_distribution<int>(0, 16)(random);
    for (int i = 0; i < length; ++i) {
      const auto byte = random() % 2 == 0 ? interesting[random() % interesting.size()]
                                          : static_cast<unsigned char>(random() % 256);
      bytes += static_cast<char>(byte);
    }
    ASSERT_EQ(decodeUTF8Replacing(bytes), decodedByICU(bytes)) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace micwho
