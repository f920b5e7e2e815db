// TQuickDom: cursor navigation, reading, editing, fragment import, XPath.
#include "xmldoc/quickdom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace {

// The fixture drives one TQuickDom through its public interface, using real files in a temporary
// folder made for the running test. A test usually writes XML text to disk and loads it, places
// the cursor with XPath or navigation calls, acts, and then compares the text at the cursor or the
// exact bytes of a saved copy. Loading leaves no cursor, so a test must select a node before it
// reads or edits. Saving changes neither document nor cursor, so a test can check the saved form
// and then continue on the same document.
class QuickDomTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the template has to be a writable local array and not a
  // pointer to a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/xmldoc_dom_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before LoadFromFile opens it. A failed ASSERT here returns from this helper only; the
  // calling test runs on.
  void Load(const std::string& xml) {
    std::string path = dir_ + "/in.xml";
    std::ofstream(path, std::ios::binary) << xml;
    ASSERT_EQ(dom_.LoadFromFile(path), 0) << xml;
  }

  // This uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns a string. The output name differs from the input name, so the loaded
  // file is never overwritten. Binary mode keeps the CR LF pairs visible to the comparison.
  std::string Saved() {
    std::string path = dir_ + "/out.xml";
    EXPECT_EQ(dom_.SaveToFile(path), 0);
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // The starting value "unset" makes a GetText that leaves its argument alone show up, since the
  // expected result without text or cursor is an empty string.
  std::string Text() {
    std::string value = "unset";
    dom_.GetText(value);
    return value;
  }

  TQuickDom dom_;
  std::string dir_;
};

// ---- Navigation and reading ----

TEST_F(QuickDomTest, GoRootSkipsDeclarationAndComments) {
  Load("<?xml version=\"1.0\"?><!--c--><?pi x?><root>t</root>");
  ASSERT_TRUE(dom_.GoRoot());
  EXPECT_EQ(Text(), "t");
  // The parent of the document element is the document node, which is not an element, so GoUp
  // refuses.
  EXPECT_FALSE(dom_.GoUp());
}

TEST_F(QuickDomTest, GoRootOnAnEmptyDocumentClearsTheCursor) {
  // Nothing has been loaded: the object starts out with an empty document, and navigation has to
  // cope with that as well as with a missing cursor.
  EXPECT_FALSE(dom_.GoRoot());
  EXPECT_EQ(dom_.GetCursor(), nullptr);
  EXPECT_FALSE(dom_.FirstChild());
  EXPECT_FALSE(dom_.FindSibling(""));
}

TEST_F(QuickDomTest, FirstChildPrefersElements) {
  Load("<r><a>only text</a><b>x<!--c--><e>y</e></b></r>");
  ASSERT_TRUE(dom_.GoRoot());
  ASSERT_TRUE(dom_.FirstChild());
  EXPECT_EQ(Text(), "only text");
  ASSERT_TRUE(dom_.FirstChild());  // the text node itself
  EXPECT_EQ(Text(), "");
  EXPECT_FALSE(dom_.FirstChild());
  // From the text node this returns to <a>, and the next step reaches <b>. There FirstChild passes
  // over the text "x" and the comment to land on <e>, whereas <a>, which has no element child,
  // gave its text node.
  ASSERT_TRUE(dom_.GoUp());
  ASSERT_TRUE(dom_.NextSibling(""));
  ASSERT_TRUE(dom_.FirstChild());
  EXPECT_EQ(Text(), "y");
}

TEST_F(QuickDomTest, FindSiblingStartsAtTheFirstChild) {
  Load("<r>lead<ID>1</ID><X/><ID>2</ID></r>");
  // Starting on the second ID shows that FindSibling searches from the parent's first child: it
  // goes back to "1" instead of staying on "2". The lower-case "id" then finds nothing, because
  // names are compared with case, and the cursor stays.
  ASSERT_TRUE(dom_.SelectFirst(u"/r/ID[2]"));
  ASSERT_TRUE(dom_.FindSibling("ID"));
  EXPECT_EQ(Text(), "1");
  TXpNode first = dom_.GetCursor();
  EXPECT_FALSE(dom_.FindSibling("id"));
  EXPECT_EQ(dom_.GetCursor(), first);
  // From a text child, the empty name finds the first element child.
  ASSERT_TRUE(dom_.SelectFirst(u"/r/text()"));
  ASSERT_TRUE(dom_.FindSibling(""));
  EXPECT_EQ(dom_.GetCursor(), first);
}

TEST_F(QuickDomTest, NextSiblingWalksMatchesAndFallsBackToTheFirst) {
  Load("<r><NAME>n</NAME><vCard>1</vCard>t<!--c--><vCard>2</vCard><TEL>9</TEL><vCard>3</vCard></r>");
  ASSERT_TRUE(dom_.SelectFirst(u"/r/vCard"));
  ASSERT_TRUE(dom_.NextSibling("vCard"));
  EXPECT_EQ(Text(), "2");
  ASSERT_TRUE(dom_.NextSibling("vCard"));
  EXPECT_EQ(Text(), "3");
  EXPECT_FALSE(dom_.NextSibling("vCard"));
  EXPECT_EQ(Text(), "3");
  // TEL is not named NAME, so the search restarts at the parent's first child and finds a NAME
  // that stands before the cursor. Continuing forward from TEL would have found none.
  ASSERT_TRUE(dom_.SelectFirst(u"/r/TEL"));
  ASSERT_TRUE(dom_.NextSibling("NAME"));
  EXPECT_EQ(Text(), "n");
  ASSERT_TRUE(dom_.SelectFirst(u"/r/vCard"));
  ASSERT_TRUE(dom_.NextSibling(""));  // skips text and comment
  EXPECT_EQ(Text(), "2");
}

TEST_F(QuickDomTest, GoUpFromAnAttributeReachesItsElement) {
  Load("<r><e a='v'>t</e></r>");
  // An attribute has its element as parent although it is not among that element's children, so
  // GoUp works from it.
  ASSERT_TRUE(dom_.SelectFirst(u"//@a"));
  EXPECT_EQ(Text(), "v");
  EXPECT_FALSE(dom_.NextSibling(""));
  ASSERT_TRUE(dom_.GoUp());
  EXPECT_EQ(Text(), "t");
}

TEST_F(QuickDomTest, TheDocumentNodeHasNoSiblings) {
  Load("<r><a/></r>");
  // The document node has no parent, so whatever works through the parent finds nothing: the moves
  // return false, the count is 0 and the cursor stays.
  ASSERT_TRUE(dom_.SelectFirst(u"/"));
  TXpNode doc = dom_.GetCursor();
  std::string value = "unset";
  EXPECT_FALSE(dom_.FindSibling(""));
  EXPECT_FALSE(dom_.NextSibling(""));
  EXPECT_FALSE(dom_.GoUp());
  dom_.SiblingText("r", value);
  EXPECT_EQ(value, "");
  EXPECT_EQ(dom_.CountSiblings(""), 0);
  EXPECT_EQ(dom_.GetCursor(), doc);
  // From <r> the parent is the document node. CountSiblings accepts it, unlike GoUp, which wants
  // an element there.
  ASSERT_TRUE(dom_.FirstChild());
  EXPECT_EQ(dom_.CountSiblings("r"), 1);
}

TEST_F(QuickDomTest, GetTextJoinsDirectTextChildren) {
  // The result is "ab": the text of <c> is not a direct child of <r>, and a CDATA section does not
  // count as text.
  Load("<r xml:space='preserve'>a<c>c</c><![CDATA[z]]>b</r>");
  ASSERT_TRUE(dom_.GoRoot());
  EXPECT_EQ(Text(), "ab");
  dom_.SetCursor(nullptr);
  EXPECT_EQ(Text(), "");
}

TEST_F(QuickDomTest, TextLeavesInTheCodePage) {
  // The leading EF BB BF makes the reader decode UTF-8; without it these bytes would be read as
  // one character each. The euro sign comes out as 0x80 and the accented letter as 0xE9, while the
  // third character has no place in the code page and becomes '?'.
  Load("\xEF\xBB\xBF<r>\xE2\x82\xAC \xC3\xA9 \xE4\xB8\xAD</r>");  // euro, e acute, a CJK letter
  ASSERT_TRUE(dom_.GoRoot());
  EXPECT_EQ(Text(), "\x80 \xE9 ?");
}

TEST_F(QuickDomTest, SiblingTextMovesOnlyOnSuccess) {
  Load("<vCard><N>Ann</N><TEL>1</TEL></vCard>");
  ASSERT_TRUE(dom_.GoRoot());
  ASSERT_TRUE(dom_.FirstChild());
  TXpNode n = dom_.GetCursor();
  std::string value = "unset";
  // A name that is not found still overwrites the value with an empty string but leaves the cursor
  // where it was.
  dom_.SiblingText("EMAIL", value);
  EXPECT_EQ(value, "");
  EXPECT_EQ(dom_.GetCursor(), n);
  dom_.SiblingText("TEL", value);
  EXPECT_EQ(value, "1");
  EXPECT_NE(dom_.GetCursor(), n);
  EXPECT_EQ(dom_.CountSiblings("TEL"), 1);
}

TEST_F(QuickDomTest, GetInteger) {
  struct Case {
    const char* text;
    int32_t value;
    int32_t status;
  };
  // Hexadecimal input is taken as a 32-bit pattern, so $FFFFFFFF gives -1, while $100000000 needs
  // a 33rd bit and is refused. Decimal input must fit the signed range, so 2147483648 fails by
  // one. A sign cannot be combined with a hexadecimal prefix, and a sign or prefix without digits
  // is not a number.
  const Case cases[] = {
      {"9555", 9555, 0},         {"$2553", 9555, 0},      {"-5", -5, 0},
      {"+7", 7, 0},              {"x1F", 31, 0},          {"0Xff", 255, 0},
      {"$FFFFFFFF", -1, 0},      {"-2147483648", INT32_MIN, 0},
      {"2147483647", INT32_MAX, 0},
      {"12a", 0, -2},            {"2147483648", 0, -2},   {"-$10", 0, -2},
      {"$100000000", 0, -2},     {"-", 0, -2},            {"$", 0, -2},
  };
  for (const Case& c : cases) {
    Load(std::string("<p xml:space='preserve'>") + c.text + "</p>");
    ASSERT_TRUE(dom_.GoRoot());
    int32_t status = 99;
    EXPECT_EQ(dom_.GetInteger(status), c.value) << c.text;
    EXPECT_EQ(status, c.status) << c.text;
  }
  // The attribute keeps the two leading blanks through the load, so it is GetInteger itself that
  // accepts them.
  Load("<p xml:space='preserve'>  42</p>");
  ASSERT_TRUE(dom_.GoRoot());
  int32_t status = 99;
  EXPECT_EQ(dom_.GetInteger(status), 42);
  EXPECT_EQ(status, 0);
  Load("<p><e/></p>");
  ASSERT_TRUE(dom_.GoRoot());
  EXPECT_EQ(dom_.GetInteger(status), 0);
  EXPECT_EQ(status, -1);
  dom_.SetCursor(nullptr);
  EXPECT_EQ(dom_.GetInteger(status), 0);
  EXPECT_EQ(status, -3);
}

TEST_F(QuickDomTest, CountSiblingsCountsElementsOrNames) {
  Load("<r><a/>x<b/><a/><!--c--><c/></r>");
  ASSERT_TRUE(dom_.SelectFirst(u"/r/b"));
  // The empty name counts the four elements a, b, a and c, the cursor's own included, and leaves
  // out the text and the comment.
  EXPECT_EQ(dom_.CountSiblings(""), 4);
  EXPECT_EQ(dom_.CountSiblings("a"), 2);
  EXPECT_EQ(dom_.CountSiblings("A"), 0);
  dom_.SetCursor(nullptr);
  EXPECT_EQ(dom_.CountSiblings(""), 0);
}

TEST_F(QuickDomTest, GetCursorAndSetCursorRestoreThePlace) {
  Load("<r><a>1</a><b>2</b></r>");
  ASSERT_TRUE(dom_.SelectFirst(u"/r/b"));
  // The handle stays usable because nothing is deleted or reloaded before it is set again.
  TXpNode saved = dom_.GetCursor();
  ASSERT_TRUE(dom_.GoRoot());
  ASSERT_TRUE(dom_.FirstChild());
  dom_.SetCursor(saved);
  EXPECT_EQ(Text(), "2");
  dom_.SetCursor(nullptr);
  EXPECT_EQ(dom_.GetCursor(), nullptr);
}

// ---- Editing ----

TEST_F(QuickDomTest, AddChildAndSetText) {
  Load("<r><vCard><N>a</N></vCard></r>");
  ASSERT_TRUE(dom_.SelectFirst(u"//vCard"));
  // AddChild moves the cursor to the new element, so SetText fills OWNER. The GoUp that follows is
  // needed: without it, ID would be added inside OWNER instead of after it.
  ASSERT_TRUE(dom_.AddChild("OWNER"));
  ASSERT_TRUE(dom_.SetText("abc"));
  ASSERT_TRUE(dom_.GoUp());
  ASSERT_TRUE(dom_.AddChild("ID"));
  // Setting an empty text still leaves a text child, which is why the element is saved as
  // <ID></ID> and not as <ID/>.
  ASSERT_TRUE(dom_.SetText(""));
  EXPECT_EQ(Saved(),
            "<r>\r\n  <vCard>\r\n    <N>a</N>\r\n    <OWNER>abc</OWNER>\r\n    <ID></ID>\r\n  </vCard>\r\n</r>");
}

TEST_F(QuickDomTest, TextHoldingTheCdataEndIsSavedReadably) {
  struct Case {
    const char* value;
    const char* saved;
  };
  // Only a '>' that completes "]]>" is escaped, since XML forbids that sequence in character data.
  // In "]]]>>" the first '>' completes it and the second stays plain; in "a]>b] ]>" the brackets
  // are never adjacent, so nothing is escaped.
  const Case cases[] = {
      {"a]]>b", "<r>\r\n  <v>a]]&gt;b</v>\r\n</r>"},
      {"]]]>>", "<r>\r\n  <v>]]]&gt;></v>\r\n</r>"},
      {"a]>b] ]>", "<r>\r\n  <v>a]>b] ]></v>\r\n</r>"},
  };
  for (const Case& c : cases) {
    Load("<r/>");
    ASSERT_TRUE(dom_.GoRoot());
    ASSERT_TRUE(dom_.AddChild("v"));
    ASSERT_TRUE(dom_.SetText(c.value));
    const std::string saved = Saved();
    EXPECT_EQ(saved, c.saved) << c.value;
    Load(saved);
    ASSERT_TRUE(dom_.SelectFirst(u"/r/v")) << c.value;
    EXPECT_EQ(Text(), c.value);
  }
}

TEST_F(QuickDomTest, CdataEndAcrossTwoTextNodesIsSavedReadably) {
  // Deleting <x> leaves the texts "a]]" and ">b" side by side. Neither holds the forbidden
  // sequence alone, so the writer has to notice it across the border between two nodes.
  Load("<r><v>a]]<x/>&gt;b</v></r>");
  ASSERT_TRUE(dom_.SelectFirst(u"//x"));
  ASSERT_TRUE(dom_.DeleteCurrent());
  const std::string saved = Saved();
  EXPECT_EQ(saved, "<r>\r\n  <v>a]]&gt;b</v>\r\n</r>");
  Load(saved);
  ASSERT_TRUE(dom_.SelectFirst(u"/r/v"));
  EXPECT_EQ(Text(), "a]]>b");
}

TEST_F(QuickDomTest, AddChildRefusals) {
  EXPECT_FALSE(dom_.AddChild("x"));
  Load("<r>t</r>");
  ASSERT_TRUE(dom_.GoRoot());
  TXpNode root = dom_.GetCursor();
  // The names are empty, contain a blank, hold a non-ASCII byte, start with a digit, or contain
  // markup. The loop catches the exception by hand because EXPECT_THROW would not give access to
  // the code and message.
  const char* bad_names[] = {"", "a b", "\xDF", "1a", "a<"};
  for (const char* name : bad_names) {
    try {
      dom_.AddChild(name);
      ADD_FAILURE() << "no exception for '" << name << "'";
    } catch (const TXpDOMException& e) {
      EXPECT_EQ(e.Code(), 5) << name;
      EXPECT_STREQ(e.what(), "");
    }
  }
  EXPECT_EQ(dom_.GetCursor(), root);
  ASSERT_TRUE(dom_.FirstChild());  // the text node
  TXpNode text = dom_.GetCursor();
  try {
    dom_.AddChild("x");
    ADD_FAILURE() << "no exception";
  } catch (const TXpDOMException& e) {
    EXPECT_EQ(e.Code(), 3);
  }
  EXPECT_EQ(dom_.GetCursor(), text);
  // A second document element would make a file that cannot be read back.
  ASSERT_TRUE(dom_.SelectFirst(u"/"));
  EXPECT_THROW(dom_.AddChild("x"), TXpDOMException);
  EXPECT_EQ(Saved(), "<r>t</r>");
}

TEST_F(QuickDomTest, AddSiblingAppendsToTheParent) {
  Load("<xUser><User><USER>ann</USER><NAME>Ann</NAME></User></xUser>");
  ASSERT_TRUE(dom_.SelectFirst(u"//User/USER"));
  // The new element goes to the end of the parent's children, after NAME, and not directly behind
  // the cursor's USER.
  ASSERT_TRUE(dom_.AddSibling("LOGOUT"));
  ASSERT_TRUE(dom_.GoUp());
  EXPECT_EQ(dom_.CountSiblings("User"), 1);
  ASSERT_TRUE(dom_.GoRoot());
  // The document element's parent is the document node, so AddSibling returns false here, where
  // AddChild on the document node throws.
  EXPECT_FALSE(dom_.AddSibling("x"));
  dom_.SetCursor(nullptr);
  EXPECT_FALSE(dom_.AddSibling("x"));
  EXPECT_EQ(Saved(),
            "<xUser>\r\n  <User>\r\n    <USER>ann</USER>\r\n    <NAME>Ann</NAME>\r\n    <LOGOUT/>\r\n  </User>\r\n"
            "</xUser>");
}

TEST_F(QuickDomTest, SetTextReplacesAllTextChildren) {
  Load("<r><a>a<c/>b</a><d><![CDATA[z]]></d><e>M\xFC</e></r>");
  ASSERT_TRUE(dom_.SelectFirst(u"/r/a"));
  // The first text child "a" takes the new value and "b" is removed, while <c/> keeps its place
  // after the text.
  ASSERT_TRUE(dom_.SetText("x"));
  ASSERT_TRUE(dom_.SelectFirst(u"/r/d"));
  // The CDATA section is not a text child, so it stays and the new text is appended behind it. In
  // the saved form the CR becomes &#13;, because a parser would fold a bare CR LF into one LF, and
  // the LF is written as a CR LF line break.
  ASSERT_TRUE(dom_.SetText(" a < b & c > \r\n"));
  ASSERT_TRUE(dom_.SelectFirst(u"/r/e"));
  // The bytes are converted through the code page: 0x80 becomes U+20AC, saved as &#8364;, and
  // 0x81, which has no assigned character, becomes U+0081, saved as &#129;. Both convert back to
  // the same bytes when read.
  ASSERT_TRUE(dom_.SetText("\x80\x81"));
  EXPECT_EQ(Text(), "\x80\x81");
  EXPECT_EQ(Saved(),
            "<r>\r\n  <a>x\r\n    <c/>\r\n  </a>\r\n  <d><![CDATA[z]]> a &lt; b &amp; c > &#13;\r\n</d>\r\n"
            "  <e>&#8364;&#129;</e>\r\n</r>");
  dom_.SetCursor(nullptr);
  EXPECT_FALSE(dom_.SetText("x"));
}

TEST_F(QuickDomTest, SetTextOnAnAttributeSetsItsValue) {
  Load("<r a='1'/>");
  ASSERT_TRUE(dom_.SelectFirst(u"/r/@a"));
  ASSERT_TRUE(dom_.SetText("2\""));
  EXPECT_EQ(Saved(), "<r a=\"2&#34;\"/>");
}

TEST_F(QuickDomTest, SetTextBelowATextNodeRaises) {
  Load("<r><!--c--></r>");
  // The cursor's node here is a comment, which cannot hold a text child.
  ASSERT_TRUE(dom_.SelectFirst(u"//comment()"));
  try {
    dom_.SetText("x");
    ADD_FAILURE() << "no exception";
  } catch (const TXpDOMException& e) {
    EXPECT_EQ(e.Code(), 3);
  }
}

TEST_F(QuickDomTest, DeleteCurrent) {
  Load("<r><vCard><N>a</N></vCard><vCard id='2'><N>b</N></vCard></r>");
  // The first refusal is for the missing cursor, the second for a document element, whose parent
  // is not an element; that one leaves the cursor on the root.
  EXPECT_FALSE(dom_.DeleteCurrent());
  ASSERT_TRUE(dom_.GoRoot());
  EXPECT_FALSE(dom_.DeleteCurrent());
  TXpNode root = dom_.GetCursor();
  ASSERT_TRUE(dom_.SelectFirst(u"//vCard"));
  ASSERT_TRUE(dom_.DeleteCurrent());
  EXPECT_EQ(dom_.GetCursor(), root);
  // Refusing an attribute still moves the cursor to its element, so the FirstChild below reaches
  // <N> of the second vCard. The saved text keeps the id.
  ASSERT_TRUE(dom_.SelectFirst(u"//@id"));
  EXPECT_FALSE(dom_.DeleteCurrent());
  ASSERT_TRUE(dom_.FirstChild());
  EXPECT_EQ(Text(), "b");
  EXPECT_EQ(Saved(), "<r>\r\n  <vCard id=\"2\">\r\n    <N>b</N>\r\n  </vCard>\r\n</r>");
}

TEST_F(QuickDomTest, SelectAndDeleteWalkStopsAtAnAttribute) {
  Load("<r><vCard><OWNER>ann</OWNER></vCard><vCard o='x'><OWNER>bob</OWNER></vCard>"
       "<vCard><OWNER>ann</OWNER></vCard></r>");
  // Each round selects afresh because the deletion has changed the document and moved the cursor
  // to the parent. The loop ends when no match is left, here after the first and third vCard.
  int deleted = 0;
  while (dom_.SelectFirst(u"//vCard[OWNER='ann']") && dom_.DeleteCurrent()) ++deleted;
  EXPECT_EQ(deleted, 2);
  // The attribute keeps matching, so only the false result of DeleteCurrent ends this loop. A true
  // result without a removal would make it run forever.
  int refused = 0;
  while (dom_.SelectFirst(u"//vCard/@o") && dom_.DeleteCurrent()) ++refused;
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(Saved(), "<r>\r\n  <vCard o=\"x\">\r\n    <OWNER>bob</OWNER>\r\n  </vCard>\r\n</r>");
}

// ---- Fragment import ----

TEST_F(QuickDomTest, AppendXmlAppendsTheDocumentElement) {
  Load("<r/>");
  std::string errors = "unset";
  EXPECT_EQ(dom_.AppendXml("<x/>", errors), -1);  // no cursor after a load
  ASSERT_TRUE(dom_.GoRoot());
  // The declaration and the comments around the fragment's element are dropped. The cursor then
  // stands on the new vCard, so FirstChild reads its N, and two steps up lead back to <r>.
  EXPECT_EQ(dom_.AppendXml("<?xml version='1.0'?><!--c--><vCard><N>a</N></vCard><!--d-->", errors), 0);
  EXPECT_EQ(errors, "");
  ASSERT_TRUE(dom_.FirstChild());
  EXPECT_EQ(Text(), "a");
  ASSERT_TRUE(dom_.GoUp());
  ASSERT_TRUE(dom_.GoUp());
  // A fragment byte 0x80 becomes U+0080 and is saved as &#128;, while SetText would turn the same
  // byte into the euro sign, because it converts through the code page.
  EXPECT_EQ(dom_.AppendXml("<v>\x80</v>", errors), 0);  // ISO-8859-1: U+0080
  EXPECT_EQ(Saved(), "<r>\r\n  <vCard>\r\n    <N>a</N>\r\n  </vCard>\r\n  <v>&#128;</v>\r\n</r>");
}

TEST_F(QuickDomTest, AppendXmlFailures) {
  std::string errors = "unset";
  EXPECT_EQ(dom_.AppendXml("<x/>", errors), -1);  // no cursor
  EXPECT_EQ(errors, "");
  Load("<r>t</r>");
  ASSERT_TRUE(dom_.GoRoot());
  TXpNode root = dom_.GetCursor();
  // The fragment is ten characters long, and the reported column 11 lies just behind the closing
  // tag. The source name is empty because the text comes from memory.
  EXPECT_EQ(dom_.AppendXml("<a><b></a>", errors), -1);
  EXPECT_EQ(errors, "File: . Line: 1 Col: 11 Error: Opening and ending tag mismatch: b line 1 and a");
  EXPECT_EQ(dom_.AppendXml("", errors), -1);
  EXPECT_EQ(errors, "File: . Line: 1 Col: 1 Error: Document is empty");
  // The literal is split because a hexadecimal escape takes as many digits as follow, so "\xDFe"
  // would be read as one escape. The bad name fails without an error line, and Errors must not
  // keep the line of the previous call.
  EXPECT_EQ(dom_.AppendXml("<Stra\xDF" "e/>", errors), -1);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(dom_.AppendXml("<!--only a comment-->", errors), -1);
  EXPECT_EQ(dom_.GetCursor(), root);
  EXPECT_EQ(dom_.AppendXml("<ok/>", errors), 0);
  ASSERT_TRUE(dom_.GoRoot());
  ASSERT_TRUE(dom_.FirstChild());
  ASSERT_TRUE(dom_.FindSibling(""));
  // A text node cannot hold an element, so a well-formed fragment raises the exception instead of
  // returning -1. The final save shows that only <ok/> was added.
  ASSERT_TRUE(dom_.SelectFirst(u"/r/text()"));
  try {
    dom_.AppendXml("<x/>", errors);
    ADD_FAILURE() << "no exception";
  } catch (const TXpDOMException& e) {
    EXPECT_EQ(e.Code(), 3);
  }
  EXPECT_EQ(Saved(), "<r>t\r\n  <ok/>\r\n</r>");
}

// A fragment that namespace-aware tools could not read ("unbound prefix")
// is malformed: it is refused with the parser's error line and nothing is
// appended; a fragment whose prefixes are declared is appended.
TEST_F(QuickDomTest, AppendXmlRefusesNamespaceErrors) {
  Load("<r/>");
  ASSERT_TRUE(dom_.GoRoot());
  const TXpNode root = dom_.GetCursor();
  // The cases are an unbound prefix on an element, one on an attribute, two prefixes bound to the
  // same URI so that a:t and b:t are one attribute given twice, and a rebinding of the reserved
  // prefix "xml".
  struct Case {
    const char* xml;
    const char* errors;
  } refused[] = {
      {"<p:X/>", "File: . Line: 1 Col: 5 Error: Namespace prefix p on X is not defined"},
      {"<vCard><N p:t='1'>a</N></vCard>",
       "File: . Line: 1 Col: 18 Error: Namespace prefix p for t on N is not defined"},
      {"<X xmlns:a='urn:u' xmlns:b='urn:u' a:t='1' b:t='2'/>",
       "File: . Line: 1 Col: 51 Error: Namespaced Attribute t in 'urn:u' redefined"},
      {"<X xmlns:xml='urn:u'/>", "File: . Line: 1 Col: 21 Error: xml namespace prefix mapped to wrong URI"},
  };
  for (const Case& c : refused) {
    std::string errors = "unset";
    EXPECT_EQ(dom_.AppendXml(c.xml, errors), -1) << c.xml;
    EXPECT_EQ(errors, c.errors) << c.xml;
    EXPECT_EQ(dom_.GetCursor(), root) << c.xml;
  }
  std::string errors = "unset";
  // The declaration on the outer element also covers the inner one, which is saved without a
  // declaration of its own.
  ASSERT_EQ(dom_.AppendXml("<p:X xmlns:p='urn:x' p:t='1'><p:Y/></p:X>", errors), 0);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Saved(), "<r>\r\n  <p:X xmlns:p=\"urn:x\" p:t=\"1\">\r\n    <p:Y/>\r\n  </p:X>\r\n</r>");
}

// ---- XPath ----

TEST_F(QuickDomTest, SelectFirstEvaluatesFromTheDocumentNode) {
  Load("<xConfig><ServiceProviderPort>9555</ServiceProviderPort><deep><x/></deep></xConfig>");
  const char16_t* paths[] = {u"xConfig/ServiceProviderPort", u"/xConfig/ServiceProviderPort",
                             u"//ServiceProviderPort"};
  for (const char16_t* path : paths) {
    // The three starting points are no cursor, the document element and the nested <x>. The
    // relative path would match nothing from the last two if it were evaluated from the cursor.
    for (int start = 0; start < 3; ++start) {
      dom_.SetCursor(nullptr);
      if (start == 1) dom_.GoRoot();
      if (start == 2) dom_.SelectFirst(u"//x");
      ASSERT_TRUE(dom_.SelectFirst(path));
      int32_t status = 1;
      EXPECT_EQ(dom_.GetInteger(status), 9555);
    }
  }
}

TEST_F(QuickDomTest, SelectFirstFailuresLeaveTheCursor) {
  Load("<xUser><User><ID>1</ID></User></xUser>");
  // The list mixes an empty expression, two syntax errors, a name in the wrong case, an expression
  // whose result is a number instead of nodes, and a valid path without a match. All give the same
  // plain false.
  const char16_t* bad[] = {u"", u"/xUser/User[", u"//User[ID='1]", u"//xuser", u"count(//User)", u"//Nothing"};
  for (const char16_t* xpath : bad) {
    dom_.SetCursor(nullptr);
    EXPECT_FALSE(dom_.SelectFirst(xpath));
    EXPECT_EQ(dom_.GetCursor(), nullptr);
    ASSERT_TRUE(dom_.GoRoot());
    TXpNode root = dom_.GetCursor();
    EXPECT_FALSE(dom_.SelectFirst(xpath));
    EXPECT_EQ(dom_.GetCursor(), root);
  }
}

TEST_F(QuickDomTest, FailingEvaluationsWriteNothingOnStderr) {
  Load("<xUser><User><ID>1</ID></User></xUser>");
  // These parse but fail during evaluation: unknown functions, one of them inside a predicate, and
  // unbound prefixes on a variable and a function.
  const char16_t* bad[] = {u"nope()", u"//User[nope(ID)]", u"$p:v", u"p:f()"};
  const std::string log = dir_ + "/stderr.txt";
  for (const char16_t* xpath : bad) {
    ASSERT_TRUE(dom_.GoRoot());
    TXpNode root = dom_.GetCursor();
    fflush(stderr);
    // Output is caught at the level of descriptor 2, so it does not matter how the library writes
    // to it. The flushes keep buffered text on its own side of the switch, and the results are
    // checked only after the real descriptor is back.
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    bool first = dom_.SelectFirst(xpath);
    dom_.SetCursor(nullptr);
    bool next = dom_.SelectNext(xpath);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_FALSE(first);
    EXPECT_FALSE(next);
    EXPECT_EQ(dom_.GetCursor(), nullptr);
    std::ifstream f(log, std::ios::binary);
    std::stringstream written;
    written << f.rdbuf();
    EXPECT_EQ(written.str(), "") << std::string(xpath, xpath + std::char_traits<char16_t>::length(xpath));
    dom_.SetCursor(root);
  }
}

TEST_F(QuickDomTest, SelectNextWalksTheMatches) {
  Load("<r><vCard><ID>1</ID></vCard><vCard><ID>2</ID></vCard><vCard><ID>3</ID></vCard></r>");
  const std::u16string all = u"//vCard";
  std::string seen;
  std::string id;
  ASSERT_TRUE(dom_.SelectNext(all));  // no cursor: as SelectFirst
  do {
    // Reading the ID moves the cursor off the match, so the match is kept and restored before
    // SelectNext. Otherwise each round would start at the first match again and the loop would not
    // end.
    TXpNode match = dom_.GetCursor();
    ASSERT_TRUE(dom_.FirstChild());
    dom_.GetText(id);
    seen += id;
    dom_.SetCursor(match);
  } while (dom_.SelectNext(all));
  EXPECT_EQ(seen, "123");
  TXpNode last = dom_.GetCursor();
  EXPECT_FALSE(dom_.SelectNext(all));
  EXPECT_EQ(dom_.GetCursor(), last);
  // A cursor left on a child of a match starts again at the first match.
  ASSERT_TRUE(dom_.SelectFirst(u"//vCard[2]/ID"));
  ASSERT_TRUE(dom_.SelectNext(all));
  ASSERT_TRUE(dom_.FirstChild());
  dom_.GetText(id);
  EXPECT_EQ(id, "1");
  // A match removed from the result: the walk starts again.
  ASSERT_TRUE(dom_.SelectFirst(u"//vCard[ID='2']"));
  ASSERT_TRUE(dom_.FirstChild());
  ASSERT_TRUE(dom_.SetText("9"));
  ASSERT_TRUE(dom_.GoUp());
  ASSERT_TRUE(dom_.SelectNext(u"//vCard[ID='2' or ID='3']"));
  ASSERT_TRUE(dom_.FirstChild());
  dom_.GetText(id);
  EXPECT_EQ(id, "3");
  ASSERT_TRUE(dom_.GoUp());
  EXPECT_FALSE(dom_.SelectNext(u"//vCard[ID='2']"));
  EXPECT_FALSE(dom_.SelectNext(u"]["));
}

TEST_F(QuickDomTest, SelectsAttributesAndTextNodes) {
  Load("<r><e a='v'>t</e></r>");
  ASSERT_TRUE(dom_.SelectFirst(u"//e/text()"));
  EXPECT_EQ(Text(), "");
  ASSERT_TRUE(dom_.GoUp());
  EXPECT_EQ(Text(), "t");
  ASSERT_TRUE(dom_.SelectFirst(u"//e/@a"));
  EXPECT_EQ(Text(), "v");
  // Namespace nodes do exist here, since the "xml" prefix is always in scope, but a cursor cannot
  // stand on one, so the selection counts as failed.
  EXPECT_FALSE(dom_.SelectFirst(u"//namespace::*"));
}

TEST_F(QuickDomTest, SelectAllListsTheMatchesInOrder) {
  Load("<r xmlns:p='urn:p'><a>1</a><b>2</b><a>3</a></r>");
  ASSERT_TRUE(dom_.SelectFirst(u"/r/b"));
  const TXpNode b = dom_.GetCursor();
  struct Case {
    const char16_t* xpath;
    const char* texts;
  } cases[] = {
      {u"//a | //b", "123"}, {u"/r/a", "13"}, {u"//nothing", ""},
      {u"/r/a[", ""},        {u"", ""},       {u"//namespace::*", ""},
  };
  for (const Case& c : cases) {
    std::string texts;
    // Moving the cursor inside the loop is harmless because the returned list does not depend on
    // it. The union comes in document order, which gives "123" and not the a's before the b.
    for (TXpNode node : dom_.SelectAll(c.xpath)) {
      dom_.SetCursor(node);
      texts += Text();
    }
    EXPECT_EQ(c.texts, texts) << c.texts;
    dom_.SetCursor(b);
  }
  dom_.SelectAll(u"/r/a");
  EXPECT_EQ(dom_.GetCursor(), b);
}

TEST_F(QuickDomTest, XPathBudgetEndsCostlySelections) {
  std::string xml = "<r>";
  for (int i = 0; i < 50; ++i) xml += "<e><f>" + std::to_string(i) + "</f></e>";
  Load(xml + "</r>");
  ASSERT_TRUE(dom_.SelectFirst(u"/r/e[3]"));
  const TXpNode third = dom_.GetCursor();
  // The document has 101 elements, one r with 50 e and 50 f, and the three nested scans visit
  // about 101 x 101 x 101 nodes, over a million, against a budget of 100000.
  const std::u16string costly = u"//*[count(//*[count(//*)>0])>0]";

  dom_.SetXPathBudget(100000);
  EXPECT_EQ(100000u, dom_.XPathBudgetLeft());
  // A cheap selection is charged its steps.
  ASSERT_TRUE(dom_.SelectFirst(u"/r/e[2]"));
  const uint64_t left = dom_.XPathBudgetLeft();
  EXPECT_LT(left, 100000u);
  EXPECT_GT(left, 99000u);
  // From a node outside the matches, SelectNext starts at the first match
  // for the price of one evaluation.
  dom_.SetCursor(third);
  ASSERT_TRUE(dom_.SelectNext(u"/r/e[2]"));
  // Equal charges show that SelectNext falls back to the first match within the result it already
  // has, without evaluating the expression a second time.
  EXPECT_EQ(100000u - left, left - dom_.XPathBudgetLeft());
  dom_.SetCursor(third);
  EXPECT_THROW(dom_.SelectFirst(costly), EXPathTooCostly);
  EXPECT_THROW(dom_.SelectNext(costly), EXPathTooCostly);
  EXPECT_THROW(dom_.SelectAll(costly), EXPathTooCostly);
  EXPECT_EQ(dom_.GetCursor(), third);
  // What is left after a refusal is too little for anything.
  EXPECT_THROW(dom_.SelectFirst(u"/r/e[2]"), EXPathTooCostly);

  // Lifted, the expression runs to its end.
  dom_.SetXPathBudget(0);
  EXPECT_EQ(0u, dom_.XPathBudgetLeft());
  EXPECT_TRUE(dom_.SelectFirst(costly));
  try {
    // Catching by the base class shows that a caller who handles only EQuickDomError also gets the
    // message.
    dom_.SetXPathBudget(1000);
    dom_.SelectFirst(costly);
    ADD_FAILURE() << "no exception";
  } catch (const EQuickDomError& e) {
    EXPECT_STREQ("XPath expression too costly", e.what());
  }
}

// Steps that each work on the text of the whole document are few but slow:
// the time bound ends them.
TEST_F(QuickDomTest, XPathTimeBoundEndsSlowSteps) {
  // The text comes to about 70,000 bytes and the document has 9,001 elements, so building the
  // whole text once per element would handle more than 600 million bytes in few steps.
  std::string xml = "<r>";
  for (int i = 0; i < 3000; ++i) xml += "<e><f>entry text " + std::to_string(i) + "</f><g>more text</g></e>";
  Load(xml + "</r>");
  // string-length() is one step however long its argument: only the time
  // bound can end this.
  const std::u16string slow = u"//*[string-length(/) = 1]";
  dom_.SetXPathBudget(200000000, std::chrono::milliseconds(100));
  EXPECT_THROW(dom_.SelectFirst(slow), EXPathTooCostly);
  // The time is the command's: once passed, every selection ends.
  EXPECT_THROW(dom_.SelectFirst(u"/r"), EXPathTooCostly);
  // A new budget brings new time.
  dom_.SetXPathBudget(200000000, std::chrono::milliseconds(60000));
  EXPECT_TRUE(dom_.SelectFirst(u"/r"));
}


// A single call can do work that grows faster than its arguments (concat
// measures its growing result again for every argument): under a budget
// that work is counted, and the call ends when the budget does.
TEST_F(QuickDomTest, XPathBudgetCountsWorkInsideFunctions) {
  std::string xml = "<xBase>";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    xml += "<vCard><FN>Given Family " + n + "</FN><ID>" + n + "</ID></vCard>";
  }
  Load(xml + "</xBase>");
  // The text of the document is 5,480 bytes, so 1,000 arguments make a result of about 5.5
  // million. At four steps a byte that is some 22 million steps for one vCard, and 200 million run
  // out long before the 300th.
  std::u16string bomb = u"/*/vCard[string-length(concat(/";
  for (int i = 1; i < 1000; ++i) bomb += u",/";
  bomb += u"))=1]";
  // No time bound: the steps alone end it.
  dom_.SetXPathBudget(200000000);
  EXPECT_THROW(dom_.SelectFirst(bomb), EXPathTooCostly);

  dom_.SetXPathBudget(200000000, std::chrono::milliseconds(60000));
  // Each number is the count of matches among the IDs 0 to 299. For the first, 3 x 9 x 9 = 243
  // numbers contain no 7, which leaves 57.
  const std::vector<std::pair<std::u16string, size_t>> kSiteLike = {
      {u"/*/vCard[contains(FN, '7')]", 57},
      {u"/*/vCard[ID='1']", 1},
      {u"/*/vCard[substring-before(FN, ' ') = 'Given']", 300},
      {u"/*/vCard[translate(ID, '0123456789', '') = '' and substring-after(FN, 'Family ') = '42']", 1},
      {u"/*/vCard[concat(FN, '/', ID) = 'Given Family 5/5']", 1},
  };
  for (const auto& row : kSiteLike) {
    EXPECT_EQ(row.second, dom_.SelectAll(row.first).size()) << codepage::WideToUtf8(row.first);
  }
  // The five queries together may use less than a million steps, so counting bytes must stay cheap
  // for expressions over short fields.
  EXPECT_GT(dom_.XPathBudgetLeft(), 199000000u);
}

}  // namespace
