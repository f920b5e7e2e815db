#include "vcard/quoted_printable.h"

#include <gtest/gtest.h>

namespace vcard2xml {
namespace {

TEST(QuotedPrintableTest, DecodesByTheRules) {
  struct Case {
    const char* input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"caf=E9", "caf\xE9"},
      {"caf=e9 =3d=3D", "caf\xE9 =="},            // lower-case digits too
      {"one=\r\ntwo", "onetwo"},                  // soft line break
      {"one\r\ntwo", "one\r\ntwo"},               // hard line break stays
      {"a=G1b", "a=G1b"},                         // not hexadecimal: kept
      {"a=4Xb", "a=4Xb"},                         // only one digit: kept
      {"a= \r\nb", "a= \r\nb"},                   // "= " is no soft break
      {"a=\rXb", "a=\rXb"},                       // CR without LF: kept
      {"==41", "==41"},                           // scan goes on after the kept three
      {"=3D41", "=41"},                           // a decoded "=" is not decoded again
      {"end=", "end"},                            // lone "=" at the end dropped
      {"end=4", "end4"},                          // "=" and one last byte
      {"=", ""},
      {"=00x", std::string("\0x", 2)},
      {"=C3=BC", "\xC3\xBC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeQuotedPrintable(c.input), c.expected) << c.input;
  }
}

TEST(QuotedPrintableTest, LongValueDecodesAlike) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    input += "ab=3D=\r\n";
    expected += "ab=";
  }
  input += "=";
  EXPECT_EQ(DecodeQuotedPrintable(input), expected);
}

}  // namespace
}  // namespace vcard2xml
