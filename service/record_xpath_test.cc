#include "service/record_xpath.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(RecordXPathTest, AcceptsTheSitesExpressionsAndSimpleConditions) {
  struct Case {
    const char* xpath;
    bool removal_independent;
  } cases[] = {
      // What the site's pages post.
      {"", true},
      {"/*/vCard[ID='36526500000000']", true},
      {"/*/vCard[ID=\"O'Neil\"]", true},
      {"/xUser/User[USER='bob']", true},
      {"/xConfig/ServiceProviderPort", true},
      {"/xConfig/SiteName", true},
      // What a person types for work on many entries.
      {"/*/vCard", true},
      {"/xBase/vCard", true},
      {"/*/vCard[N/FAMILY='Roe']", true},
      {"/*/vCard[OWNER[last()]='ann']", true},
      {"/*/vCard[contains(NOTE,'x') and not(TEL)]", true},
      {"/*/vCard[N/GIVEN='Anne;Marie']", true},
      {"/*/vCard[EMAIL/USERID='eleni@example.gr']", true},
      {"  / xBase / vCard [ FN = 'a b' ]  ", true},
      {"/*/vCard[starts-with(normalize-space(FN), 'A') or string-length(NOTE) > 100]", true},
      {"/*/vCard[count(TEL) >= 2][not(TEL[2]/NUMBER = '1')]", true},
      {"/*/vCard[. = 'x' and string(ID) != '' and (true() or false())]", true},
      {"/*/vCard[TEL/*[CELL]]", true},
      {"/*/vCard[FN='Jos\xE9 \x80']", true},
      {"/*/vCard/TEL", true},
      {"/xUser", true},
      {"/*", true},
      // Conditions whose value moves with the entries beside.
      {"/xBase/vCard[1]", false},
      {"/*/vCard[last()]", false},
      {"/*/vCard[position() > 2]", false},
      {"/*/vCard[FN='a'][1]", false},
      {"/*/vCard[count(TEL)]", false},
      {"/*/vCard[string-length(FN)]", false},
      {"/*/vCard[(2)]", false},
      // A condition above the matches sees what their removal changes.
      {"/*/vCard[ID='1']/TEL", false},
  };
  for (const Case& c : cases) {
    const TRecordXPathCheck check = CheckRecordXPath(c.xpath);
    EXPECT_EQ("", check.refusal) << c.xpath;
    EXPECT_TRUE(check.Accepted()) << c.xpath;
    EXPECT_EQ(c.removal_independent, check.removal_independent) << c.xpath;
  }
}

TEST(RecordXPathTest, RefusesWhatIsNotBounded) {
  struct Case {
    std::string xpath;
    const char* refusal;
  } cases[] = {
      {"//namespace::*|//namespace::*", "'//' (a search of the whole document)"},
      {"//*/following::*", "'//' (a search of the whole document)"},
      {"//* = //namespace::*", "'//' (a search of the whole document)"},
      {"//*|//*|//*", "'//' (a search of the whole document)"},
      {"/*/vCard[FN='mine'][//vCard[OWNER='alice']/N[FAMILY='Klein']]", "'//' (a search of the whole document)"},
      {"/*/vCard[FN='mine'][/*/vCard[OWNER='alice']]",
       "a path in a condition that starts at the root"},
      {"/*/vCard | /*/vCard", "a union ('|')"},
      {"/*/vCard[TEL | EMAIL]", "a union ('|')"},
      {"/*/vCard/following::*", "an axis"},
      {"/*/vCard[ancestor::*]", "an axis"},
      {"/*/vCard[..//vCard]", "'..' (a step upward)"},
      {"/*/vCard[N = FN]", "a comparison without a literal or a number on either side"},
      {"/*/vCard[count(TEL) = count(EMAIL)]", "a comparison without a literal or a number on either side"},
      {"/*/vCard[FN = 'a' = 'b']", "a chain of comparisons"},
      {"/*[vCard]", "a condition on the document element"},
      {"/*[1]/vCard", "a condition on the document element"},
      {"/*/vCard[concat(FN, FN) = 'x']", "the function concat()"},
      {"/*/vCard[translate(FN, 'a', 'b') = 'x']", "the function translate()"},
      {"/*/vCard[substring-before(FN, 'a') = 'x']", "the function substring-before()"},
      {"/*/vCard[contains(NOTE, FN)]", "contains() without a literal as its second argument"},
      {"/*/vCard[count('x') > 1]", "count() of something other than a path"},
      {"/*/vCard[not()]", "not() with 0 arguments"},
      {"/*/vCard[position() + 1 = 2]", "arithmetic"},
      {"/*/vCard[ID div 2 = 1]", "arithmetic"},
      {"/*/vCard[@ID]", "an attribute"},
      {"/*/vCard[ID=$x]", "a variable"},
      {"/*/text()", "text() as a step"},
      {"/*/v:vCard", "a prefixed name"},
      {"/*/vCard/.", "'.' or '..' in the path"},
      {"*/vCard", "no '/' at its start"},
      {"/", "an unexpected end"},
      {"/*/vCard[FN='x", "a literal that is not closed"},
      {"/*/vCard[FN='x'", "an unexpected end"},
      {"/*/vCard)", "unexpected text at character 9"},
      {"/*/v\xE9", "unexpected text at character 5"},
      {std::string("/*/vCard[FN='\0']", 16), "a control character"},
      {"/*/vCard[" + std::string(33, '(') + "1" + std::string(33, ')') + "]",
       "nesting deeper than 32 levels"},
      {"/*/vCard[FN='" + std::string(1010, 'x') + "']",
       "more than 1024 characters"},
  };
  for (const Case& c : cases) {
    const TRecordXPathCheck check = CheckRecordXPath(c.xpath);
    EXPECT_EQ(c.refusal, check.refusal) << c.xpath;
    EXPECT_FALSE(check.Accepted()) << c.xpath;
  }
  // The bounds themselves are accepted.
  EXPECT_TRUE(CheckRecordXPath("/*/vCard[FN='" + std::string(1009, 'x') + "']").Accepted());
  EXPECT_TRUE(CheckRecordXPath("/*/vCard[" + std::string(31, '(') + "1" + std::string(31, ')') + "]")
                  .Accepted());
}

}  // namespace
