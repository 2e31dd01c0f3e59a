// The card cipher: key records, the two text forms the back office reads, the cipher calls'
// length rules, the public AES vector, and the round trip through the server's reading.
#include "app/payments/AESExtention.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <vector>

#include "platform/foundation/Paths.h"
#include "testing/app/LoginTestSupport.h"
#include "testing/backoffice/PaymentOperations.h"

namespace orvo {
namespace {

using foundation::Bytes;

// The prefix is the low 16 bits of the number as four upper-case hex digits and a blank: 300 is 1
// * 256 + 2 * 16 + 12, hence "012C ". The trailing blank matters, since the cipher bytes are
// appended straight after it.
TEST(CardCipherText, RandomNumberPrefixAndCipherBytes) {
  struct Case { int n; const char* prefix; };
  for (const Case& c : {Case{0, "0000 "}, Case{255, "00FF "}, Case{300, "012C "}, Case{500, "01F4 "}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(hexEncodeRndCnt(c.n), c.prefix);
  }
  EXPECT_EQ(hexEncodeCardCipher({0x00, 0x7F, 0xFF}), "0000 007F 00FF ");
  EXPECT_EQ(hexEncodeCardCipher({}), "");
  EXPECT_EQ(AESExtention::hexEncode({0x00, 0x7F, 0xFF}), "007fff");
  // Both letter cases decode alike because only the low four bits of each digit's value are kept:
  // 'F' gives 70 - 55 = 15, and 'f' gives 102 - 55 = 47, whose low four bits are also 15.
  EXPECT_EQ(AESExtention::decodeHexString("7fFF"), (Bytes{0x7F, 0xFF}));
  // Five characters make two pairs; the loop stops when no partner is left for the last "0".
  EXPECT_EQ(AESExtention::decodeHexString("7fFF0").size(), 2u);
}

TEST(CardCipherText, KeyTextIsAlways16Characters) {
  // The numbers sit on both sides of each change in digit count. An 11-letter word with one to
  // three digits makes 12 to 14 characters, so the key text repeats its first four, three or two
  // characters to reach 16.
  for (int n : {0, 9, 10, 99, 100, 500}) {
    SCOPED_TRACE(n);
    const std::string key = cardKeyText("Samplewords", n);
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.rfind("Samplewords" + std::to_string(n), 0), 0u);
  }
  EXPECT_EQ(cardKeyText("Samplewords", 7), "Samplewords7Samp");
  EXPECT_EQ(cardKeyText("Samplewords", 500), "Samplewords500Sa");
}

// Without padding the output is as long as the input, so the published vector can be compared
// directly. Its key is built with an explicit length because its first byte is zero, which would
// otherwise end the string at once.
TEST(CardCipher, BlockRulesAndPublicVector) {
  AESExtention aes;
  // FIPS-197 appendix C.1.
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  Bytes plain;
  // Gives 0x00, 0x11, 0x22 and so on up to 0xFF, the vector's plain text.
  for (int i = 0; i < 16; ++i) plain.push_back(uint8_t(i * 0x11));
  auto c = aes.AES128EncryptEcmWithKey(key, plain);
  ASSERT_TRUE(c);
  EXPECT_EQ(AESExtention::hexEncode(*c), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(aes.AES128DecryptEcmWithKey(key, *c), plain);

  // A key text of exactly 16 characters is the longest accepted. The data must fill whole blocks
  // here, so 15 and 17 bytes are both refused before the cipher is called.
  EXPECT_EQ(aes.AES128EncryptEcmWithKey("Samplewords7Samp", Bytes(16, 'x'))->size(), 16u);
  EXPECT_FALSE(aes.AES128EncryptEcmWithKey("Samplewords7Samp", Bytes(15, 'x')));
  EXPECT_FALSE(aes.AES128EncryptEcmWithKey("Samplewords7Samp", Bytes(17, 'x')));
  // PKCS#7 adds 1 to 16 bytes even when the data already ends on a block: nothing becomes one
  // block, and 16 bytes become two.
  EXPECT_EQ(aes.AES128EncryptWithKey("Samplewords7Samp", Bytes())->size(), 16u);
  EXPECT_EQ(aes.AES128EncryptWithKey("Samplewords7Samp", Bytes(16, 'x'))->size(), 32u);
  // A key text longer than the key is refused, not cut.
  EXPECT_FALSE(aes.AES128EncryptWithKey("Samplewords7Sampl", Bytes(16, 'x')));
}

TEST(CardCipher, RandomNumbersStayInRangeAndVary) {
  std::set<int> seen;
  for (int i = 0; i < 400; ++i) {
    auto n = cardRandomNumber();
    ASSERT_TRUE(n);
    ASSERT_GE(*n, 0);
    ASSERT_LE(*n, 500);
    seen.insert(*n);
  }
  // 400 even draws from 501 values hit about 501 * (1 - (500/501)^400), or 275, different ones.
  // The bound of 200 lies far enough below that for chance not to fail the test, yet a stuck or
  // narrow source would.
  EXPECT_GT(seen.size(), 200u);
}

TEST(CardCipher, FieldsTakeTheConfiguredOrBuiltInWordAndDecipherOnTheServer) {
  test_support::FreshDefaults fresh;
  // Nothing configured: the built-in word, which the back office reads by default.
  auto plain = encipherCardField("4111111111111111", false);
  ASSERT_TRUE(plain) << "no word configured";
  EXPECT_EQ(backoffice::decipherCardValue(*plain, kBuiltInCardCipherWord, false), "4111111111111111");
  // The word is read from the file again for each field, so a rewritten file counts from the next
  // call on. "Short" has 5 letters instead of 11, and the result is nothing rather than a field
  // under the built-in word.
  ASSERT_TRUE(backoffice::writeCardCipherConfig(foundation::Paths::configDir(), "Short"));
  EXPECT_FALSE(encipherCardField("4111111111111111", false)) << "a word of the wrong length";
  ASSERT_TRUE(backoffice::writeCardCipherConfig(foundation::Paths::configDir(), "Otherwordsx"));
  auto other = encipherCardField("4111111111111111", false);
  ASSERT_TRUE(other);
  EXPECT_EQ(backoffice::decipherCardValue(*other, "Otherwordsx", false), "4111111111111111");
  ASSERT_TRUE(backoffice::writeCardCipherConfig(foundation::Paths::configDir()));

  int next = 0;
  // The first field draws 300 and the second 9, which makes both prefixes predictable. The source
  // is shared by the whole process and refers to the local `next`, so it must be taken out before
  // this test returns.
  setCardRandomSource([&] { return std::optional<int>(next++ == 0 ? 300 : 9); });
  auto number = encipherCardField("4111111111111111", false);
  auto track = encipherCardField("%B4111111111111111^DOE/JOHN^2711101", true);
  // Restored ahead of the assertions below, since a failing ASSERT leaves the test at once and
  // would keep a source that refers to a dead variable.
  setCardRandomSource(nullptr);
  ASSERT_TRUE(number);
  ASSERT_TRUE(track);
  // 5 characters of prefix and 5 for each of the block's 16 cipher bytes: 5 + 16 * 5 = 85.
  EXPECT_EQ(number->size(), 85u);
  EXPECT_EQ(number->substr(0, 5), "012C ");
  EXPECT_EQ(track->substr(0, 5), "0009 ");
  EXPECT_EQ(backoffice::decipherCardValue(*number, backoffice::kSampleCardCipherWord, false), "4111111111111111");
  EXPECT_EQ(backoffice::decipherCardValue(*track, backoffice::kSampleCardCipherWord, true),
            "%B4111111111111111^DOE/JOHN^2711101");
  // Compares the text instead of expecting nothing: unpadded decryption has no check of its own,
  // so a wrong key still yields 16 bytes, just not these.
  EXPECT_FALSE(backoffice::decipherCardValue(*number, "Otherwordsx", false) == "4111111111111111");
  // A number that is not one whole block is never enciphered half.
  EXPECT_FALSE(encipherCardField("4111111111111111111", false));
}

// A configuration file that is there sets exactly one valid word or none is taken: each
// wrong form is named by what is wrong and where, never by its text (which may hold the word).
TEST(CardCipher, AFileThatIsThereSetsExactlyOneValidWord) {
  test_support::FreshDefaults fresh;
  const std::filesystem::path file = foundation::Paths::configDir() / kCardCipherConfigFile;
  struct Case {
    const char* what;
    std::string text;
    const char* why;  // nullptr: valid, it sets "Otherwordsx"
  };
  // Two rows are subtle. The NUL row passes its length, 18, so that the string does not end at the
  // NUL, which then counts as a twelfth character of the word. "Otherwörds" is 11 bytes in UTF-8,
  // so it passes the length check and is refused by the letter check alone.
  const std::vector<Case> cases = {
      {"empty", "", "sets no word"},
      {"comments and blank lines only", "# a deployment sets its word here\n\n  \n", "sets no word"},
      {"a byte-order mark", "\xEF\xBB\xBFword=Otherwordsx\n", "begins with a byte-order mark"},
      {"blanks around the sign", "word = Otherwordsx\n", "(line 1) that is not \"word=<11 letters>\""},
      {"a capital", "Word=Otherwordsx\n", "(line 1) that is not"},
      {"a leading blank", " word=Otherwordsx\n", "(line 1) that is not"},
      {"a leading blank before a comment", " # ours\nword=Otherwordsx\n", "(line 1) that is not"},
      {"other text", "# the word\nOtherwordsx\n", "(line 2) that is not"},
      {"a NUL in the line", std::string("word=Otherwordsx\0\n", 18), "not 11 ASCII letters (line 1)"},
      {"a word too short", "word=Short\n", "not 11 ASCII letters (line 1)"},
      {"a word not of letters", "word=Otherword5x\n", "not 11 ASCII letters (line 1)"},
      {"a word of letters beyond ASCII", "word=Otherwörds\n", "not 11 ASCII letters (line 1)"},
      {"two words", "word=Otherwordsx\nword=Otherwordsy\n", "twice (lines 1 and 2)"},
      {"a valid line, then an invalid one", "word=Otherwordsx\nword = Otherwordsy\n", "(line 2) that is not"},
      {"a valid line, then other text", "word=Otherwordsx\nOtherwordsy", "(line 2) that is not"},
      {"one line without its end", "word=Otherwordsx", nullptr},
      {"comments, blank lines and CRLF", "# ours\r\n\r\nword=Otherwordsx \t\r\n# end\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Truncating replaces the previous row's text, and the inner block closes the file before it
      // is read.
      std::ofstream out(file, std::ios::trunc | std::ios::binary);
      out << c.text;
      ASSERT_TRUE(out.flush());
    }
    std::string problem;
    const auto word = cardCipherWord(&problem);
    if (!c.why) {
      EXPECT_EQ(word, "Otherwordsx") << problem;
      continue;
    }
    EXPECT_FALSE(word) << "the built-in word stands in for a file that sets none";
    EXPECT_EQ(problem.rfind("The file " + file.string() + " ", 0), 0u) << problem;
    EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
    // "Otherword" begins the table's long ASCII words, so finding it would mean that the message
    // quotes the file.
    EXPECT_EQ(problem.find("Otherword"), std::string::npos) << problem;
    EXPECT_FALSE(encipherCardField("4111111111111111", false));
  }
  // With the path empty, lstat reports ENOENT, the one case that leads to the built-in word.
  std::filesystem::remove(file);
  EXPECT_EQ(cardCipherWord(), kBuiltInCardCipherWord) << "nothing there at all";
}

}  // namespace
}  // namespace orvo
