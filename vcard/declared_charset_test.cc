#include "vcard/declared_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using vcard2xml::ClassifyCharset;
using vcard2xml::DeclaredCharset;
using vcard2xml::DecodeDeclared;

TEST(DeclaredCharsetTest, Classify) {
  struct Case {
    const char* name;
    DeclaredCharset expected;
  };
  const Case cases[] = {
      {"", DeclaredCharset::kOther},          {"utf-8", DeclaredCharset::kUtf8},
      {"UTF8", DeclaredCharset::kUtf8},       {"Windows-1252", DeclaredCharset::kWindows1252},
      {"iso-8859-1", DeclaredCharset::kWindows1252}, {"Latin1", DeclaredCharset::kWindows1252},
      {"US-ASCII", DeclaredCharset::kWindows1252},   {"ISO-8859-15", DeclaredCharset::kOther},
      {"SHIFT_JIS", DeclaredCharset::kOther},        {"UTF-16", DeclaredCharset::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyCharset(c.name), c.expected) << c.name;
}

TEST(DeclaredCharsetTest, Decode) {
  struct Case {
    const char* name;
    std::string bytes;
    bool known;
    const char* utf8;  // when known
  };
  const Case cases[] = {
      {"ISO-8859-15", "\xA4 \xBD", true, "\xE2\x82\xAC \xC5\x93"},
      {"koi8-r", "\xE9\xD7\xC1\xCE", true, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
      {"CP1251", "\xC8\xE2\xE0\xED", true, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
      // Shift_JIS is read as Windows-31J: ASCII stays ASCII, NEC signs decode.
      {"Shift_JIS", "a\\b~\x87\x40", true, "a\\b~\xE2\x91\xA0"},
      // Each byte that starts no character, and an unfinished one at the end,
      // is a Windows-1252 character.
      {"EUC-JP", "\xBB\xB3\xFF\xA1 \xC5", true, "\xE5\xB1\xB1\xC3\xBF\xC2\xA1 \xC3\x85"},
      {"ISO-2022-JP", "\x1B$B;3\x1B(Bx", true, "\xE5\xB1\xB1x"},
      {"ISO-8859-7", "", true, ""},
      {"X-NO-SUCH-SET", "a", false, ""},
      {"UTF-16", "ab", false, ""},
      {"EBCDIC-US", "\xC1", false, ""},
      {"SJIS//TRANSLIT", "a", false, ""},
      {"KOI8 R", "a", false, ""},
      {"ISO-8859-15-AND-A-NAME-TOO-LONG-FOR-ICONV", "a", false, ""},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {  // the second from the pool
      std::string utf8 = "old";
      EXPECT_EQ(DecodeDeclared(c.name, c.bytes, utf8), c.known) << c.name;
      EXPECT_EQ(utf8, c.known ? c.utf8 : "old") << c.name;
    }
  }
}

TEST(DeclaredCharsetTest, EachValueWholeAndFromTheInitialState) {
  // A value longer than one round of iconv's output comes out whole; a value
  // that ends shifted into JIS X 0208 leaves the next value in ASCII.
  std::string bytes, expected;
  for (int i = 0; i < 1500; ++i) {
    bytes += "\xA4\xA2";
    expected += "\xE3\x81\x82";
  }
  std::string utf8;
  ASSERT_TRUE(DecodeDeclared("EUC-JP", bytes, utf8));
  EXPECT_EQ(utf8, expected);
  ASSERT_TRUE(DecodeDeclared("ISO-2022-JP", "\x1B$B;3", utf8));
  EXPECT_EQ(utf8, "\xE5\xB1\xB1");
  ASSERT_TRUE(DecodeDeclared("ISO-2022-JP", "ab", utf8));
  EXPECT_EQ(utf8, "ab");
}

TEST(DeclaredCharsetTest, SeveralThreadsAtOnce) {
  // Each descriptor serves one conversion at a time: no value takes the
  // shift state or the output of another.
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      const bool jis = t % 2 == 0;
      const std::string bytes = jis ? "\x1B$B;3ED\x1B(B" : "\xE9\xD7\xC1\xCE";
      const std::string expected =
          jis ? "\xE5\xB1\xB1\xE7\x94\xB0" : "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
      for (int i = 0; i < 300; ++i) {
        std::string utf8;
        if (!DecodeDeclared(jis ? "ISO-2022-JP" : "KOI8-R", bytes, utf8) || utf8 != expected) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
