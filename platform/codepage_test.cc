/*
 * Checks the code page conversions against fixed values, in both directions where the mapping can
 * be reversed, and with lone surrogates and malformed UTF-8. The tests share no state, so their
 * order does not matter.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePageTest, BytesToCodePoints) {
  struct Case {
    unsigned char byte;
    char16_t wide;
  } cases[] = {
      {0x41, u'A'},    {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F},
      {0x90, 0x0090},  {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
      {0xFF, 0x00FF},  {0x00, 0x0000}, {0x96, 0x2013},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codepage::ByteToWide(c.byte), c.wide) << int(c.byte);
    // Without the cast, a signed char would make 0xE9 compare as -23 against 233.
    EXPECT_EQ(static_cast<unsigned char>(codepage::WideToByte(c.wide)), c.byte) << int(c.byte);
  }
}

TEST(CodePageTest, EveryByteSurvivesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(codepage::WideToAnsi(codepage::AnsiToWide(all)), all);
  EXPECT_EQ(codepage::Utf8ToAnsi(codepage::AnsiToUtf8(all)), all);
}

TEST(CodePageTest, MissingCharactersBecomeQuestionMark) {
  EXPECT_EQ(codepage::WideToAnsi(u"a\u0416b"), "a?b");
  EXPECT_EQ(codepage::WideToAnsi(u"\U0001F600"), "?");   // a pair is one character
  EXPECT_EQ(codepage::WideToAnsi(std::u16string(1, char16_t(0xD800))), "?");
}

TEST(CodePageTest, Utf8Conversions) {
  EXPECT_EQ(codepage::AnsiToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(codepage::Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(codepage::WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(codepage::Utf8ToWide("a\xC3"), u"a\uFFFD");
  // C0 fails the minimum check, then 80 matches no lead byte pattern, hence two replacements.
  EXPECT_EQ(codepage::Utf8ToWide("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_FALSE(codepage::IsMultiByte());
  EXPECT_FALSE(codepage::IsLeadByte(0x81));
}

}  // namespace
