/*
 * Checks the line list and the case folding through their public functions, with small lists whose
 * order matters: the expected indexes are the positions at which the lines were added. Bytes above
 * 0x7F are written as escapes, so the results do not depend on the source file's encoding.
 */
#include "platform/string_list.h"

#include <gtest/gtest.h>

namespace {

TEST(StringListTest, NameValueLookUpIgnoresCaseFirstMatchWins) {
  TStringList list;
  list.Add("user=first");
  list.Add("USER=second");
  list.Add("plain");
  list.Add("empty=");
  list.Add("=nameless");
  EXPECT_EQ(list.Values("User"), "first");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.Values("plain"), "");
  EXPECT_EQ(list.IndexOfName("plain"), -1);
  EXPECT_EQ(list.IndexOfName("EMPTY"), 3);
  // The '=' of "=nameless" stands at position 0, the length of the empty name, so that line
  // matches while "plain" does not.
  EXPECT_EQ(list.IndexOfName(""), 4);
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Names(4), "");
  EXPECT_EQ(list.ValueFromIndex(4), "nameless");
  EXPECT_EQ(list.IndexOf("PLAIN"), 2);
}

TEST(StringListTest, SetValueReplacesAddsAndDeletes) {
  TStringList list;
  list.Add("a=1");
  list.Add("b=2");
  list.SetValue("A", "9");
  list.SetValue("c", "3");
  list.SetValue("b", "");
  EXPECT_EQ(list.Text(), "A=9\r\nc=3\r\n");
}

TEST(StringListTest, TextSplitsAtEveryKindOfLineBreak) {
  TStringList list;
  list.SetText("one\r\ntwo\rthree\nfour\n\nsix");
  ASSERT_EQ(list.Count(), 6);
  EXPECT_EQ(list[0], "one");
  EXPECT_EQ(list[1], "two");
  EXPECT_EQ(list[2], "three");
  EXPECT_EQ(list[3], "four");
  EXPECT_EQ(list[4], "");
  EXPECT_EQ(list[5], "six");
  list.SetText("x\r\n");
  EXPECT_EQ(list.Count(), 1);
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringListTest, CaseFoldingCoversCodePageLetters) {
  EXPECT_TRUE(SameText("\xC9t\xE9", "\xE9T\xC9"));  // Été / éTÉ
  EXPECT_TRUE(SameText("\x8A", "\x9A"));            // Š / š
  // Subtracting 0x20 from 0xF7 gives 0xD7, so folding it like a letter would make these two equal.
  EXPECT_FALSE(SameText("\xD7", "\xF7"));           // × and ÷ are no letters
  EXPECT_EQ(LowerCase("AbC\xC4"), "abc\xE4");
  EXPECT_EQ(UpperCase("abc\xFF"), "ABC\x9F");
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
}

}  // namespace
