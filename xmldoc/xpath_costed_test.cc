// The costed XPath string functions against libxml2's own.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>

#include "xmldoc/quickdom.h"
#include "xmldoc/quickdom_internal.h"

namespace {

// The handler is called after the error has been recorded in the context's lastError, so dropping
// the report here loses nothing that Eval needs.
void Ignore(void*, xmlErrorPtr) {}
void IgnoreGeneric(void*, const char*, ...) {}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
// Frees the context alone: the document it points to belongs to the fixture.
struct ContextFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
using Context = std::unique_ptr<xmlXPathContext, ContextFree>;

// Holds one parsed document and evaluates expressions over it through contexts that differ in
// which string functions they call. Results are flattened to strings so that success, value type
// and failure can all be compared with a single equality check.
class XPathCostedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QuickDomInitialize();
    xmlSetGenericErrorFunc(nullptr, IgnoreGeneric);
  }
  // The generic handler is libxml2 state that outlives the fixture; passing null puts the default
  // one back for later tests.
  void TearDown() override { xmlSetGenericErrorFunc(nullptr, nullptr); }

  // Must run before NewContext. Loading again would free the document that earlier contexts still
  // point to.
  void Load(const std::string& xml) {
    doc_.reset(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", 0));
    // A failed assertion returns from Load only, so the calling test carries on.
    ASSERT_NE(doc_, nullptr);
  }

  // A context on the document; with `costed`, using the costed functions
  // under `limit` steps.
  Context NewContext(bool costed, unsigned long limit = 1000000000) {
    // The context borrows the document. Tests keep contexts in locals, which are destroyed before
    // the fixture's doc_.
    Context ctx(xmlXPathNewContext(doc_.get()));
    ctx->error = Ignore;
    if (costed) {
      ctx->opLimit = limit;
      UseCostedStringFunctions(ctx.get());
    }
    return ctx;
  }

  // "<type>:<string value>" of the result, or "error <code>".
  static std::string Eval(xmlXPathContext* ctx, const std::string& expr) {
    // Contexts are reused across expressions, so an old code has to be cleared first. A null
    // result with no error recorded would then read "error -1200" instead of repeating an earlier
    // failure.
    xmlResetError(&ctx->lastError);
    xmlXPathObject* result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx);
    // XPath errors are stored offset by XML_XPATH_EXPRESSION_OK; subtracting it gives the plain
    // XPath error number, comparable with constants such as XPATH_OP_LIMIT_EXCEEDED.
    if (result == nullptr) return "error " + std::to_string(ctx->lastError.code - XML_XPATH_EXPRESSION_OK);
    xmlChar* text = xmlXPathCastToString(result);
    // The type prefix keeps the number 5 and the string '5' apart. Successful results therefore
    // start with a digit and failures with 'e'.
    std::string out = std::to_string(result->type) + ":" + reinterpret_cast<const char*>(text);
    xmlFree(text);
    xmlXPathFreeObject(result);
    return out;
  }

  std::unique_ptr<xmlDoc, DocFree> doc_;
};

TEST_F(XPathCostedTest, ResultsEqualLibxml2s) {
  // The text mixes characters of one to four UTF-8 bytes, an empty element and a repetitive run
  // for partial matches. In translate(/r/a, 'éöl', 'EO') the 'l' has no counterpart and is
  // dropped, giving "hEo wOrd"; wrong argument counts must yield the same error code on both
  // sides.
  Load(u8"<r><a>héllo wörld</a><b>aaaaab</b><c/><n>12.5</n><d>日本語テキスト</d><e>ab𝄞c</e></r>");
  const char* const kCases[] = {
      "concat('a', 'b')",
      "concat(/r/a, '-', /r/n, true(), 1 div 0, -0, 3.0, /r/c, /r/none, 0 div 0)",
      "concat('', '')",
      "concat(/r/*, /r/d, /r/e)",
      "concat('a')",
      "concat()",
      "contains(/r/a, 'wö')",
      "contains(/r/a, '')",
      "contains('', '')",
      "contains('', 'x')",
      "contains(/r/b, 'aab')",
      "contains(/r/b, 'aaab')",
      "contains(/r/b, 'aaaaaab')",
      "contains(/r/b, 'ba')",
      "contains(/r/d, '語テ')",
      "contains(/r/d, '語本')",
      "contains(/r/*, 'é')",
      "contains(12.5, '.5')",
      "contains(/r/none, '')",
      "contains('a')",
      "contains('a', 'b', 'c')",
      "substring-before(/r/a, 'ö')",
      "substring-before(/r/a, 'zz')",
      "substring-before(/r/a, '')",
      "substring-before(/r/b, 'ab')",
      "substring-before(/r/d, 'テ')",
      "substring-before('abcabc', 'c')",
      "substring-before('a')",
      "substring-after(/r/a, 'ö')",
      "substring-after(/r/a, 'zz')",
      "substring-after(/r/a, '')",
      "substring-after('abcabc', 'bc')",
      "substring-after(/r/d, '本')",
      "substring-after(/r/e, '𝄞')",
      "substring-after('abc', 'abc')",
      "substring-after('a', 'b', 'c')",
      "translate(/r/a, 'éöl', 'EO')",
      "translate('aaa', 'aa', 'bc')",
      "translate('abcabc', 'abcabc', 'xyzuvw')",
      "translate(/r/d, '日語テ', '月')",
      "translate('', 'a', 'b')",
      "translate('abc', '', '')",
      "translate(/r/a, 'hé', 'Hè€x')",
      "translate(/r/e, '𝄞b', '😀')",
      "translate(/r/e, 'a', '𝄞')",
      "translate(/r/d, '日日本語', '月x')",
      "translate(12.5, '.', ',')",
      "translate('a', 'b')",
      "concat(substring-before(/r/a, ' '), translate(/r/b, 'a', 'A'), substring-after(/r/d, '語'))",
      "count(/r/*[contains(., 'a')])",
      "/r/*[substring-after(., 'l') = 'lo wörld']",
      "string-length(concat(/, /, /))",
  };
  Context plain = NewContext(false);
  Context costed = NewContext(true);
  for (const char* expr : kCases) {
    EXPECT_EQ(Eval(plain.get(), expr), Eval(costed.get(), expr)) << expr;
  }
}

// The costed functions are the ones called (the context's lookup comes
// before the built-in functions), and they charge their work.
TEST_F(XPathCostedTest, ChargesBytesToTheStepCount) {
  Load("<r>" + std::string(10000, 'x') + "</r>");
  Context plain = NewContext(false);
  Context costed = NewContext(true);
  const std::string expr = "string-length(concat(/r, /r, translate(/r, 'x', 'y')))";
  EXPECT_EQ("3:30000", Eval(plain.get(), expr));
  EXPECT_EQ("3:30000", Eval(costed.get(), expr));
  // The built-in functions do not charge by length, so the large count below comes from the costed
  // ones.
  EXPECT_LT(plain->opCount, 100u);
  // Four steps a byte: translate reads 10000 bytes and writes 10000; concat
  // reads 30000 and writes 30000.
  EXPECT_GE(costed->opCount, 320000u);
  // The total is 80000 bytes, or 320000 steps. The margin covers the short literals and the
  // evaluator's own steps, while one more pass over a 10000-byte string would add 40000 and fail.
  EXPECT_LT(costed->opCount, 320100u);

  for (const char* spent : {"concat(/r, /r)", "contains(/r, 'y')", "substring-before(/r, 'y')",
                            "substring-after(/r, 'y')", "translate(/r, 'x', 'y')"}) {
    // A fresh context starts its count at zero, so no expression is stopped by steps another one
    // spent. Reading /r once already costs 40000 steps, twice this limit.
    Context tight = NewContext(true, 20000);
    EXPECT_EQ("error " + std::to_string(XPATH_OP_LIMIT_EXCEEDED), Eval(tight.get(), spent)) << spent;
  }
}

// The deadline lowers the limit while an evaluation runs: a function called
// after that fails at once.
TEST_F(XPathCostedTest, LoweredLimitStopsTheFunctions) {
  Load("<r>text</r>");
  // Stands in for the deadline: it cuts the limit in the middle of an evaluation, then pushes a
  // value because an XPath function must leave a result on the stack.
  auto lower = [](xmlXPathParserContext* ctxt, int) {
    ctxt->context->opLimit = 1;
    valuePush(ctxt, xmlXPathNewCString("x"));
  };
  // lower() is the last argument each time, so the outer function is what runs next under the
  // reduced limit.
  for (const char* expr : {"concat('a', lower())", "contains('a', lower())", "substring-before('a', lower())",
                           "substring-after('a', lower())", "translate('a', 'b', lower())"}) {
    Context plain = NewContext(false);
    plain->opLimit = 1000;
    xmlXPathRegisterFunc(plain.get(), reinterpret_cast<const xmlChar*>("lower"), lower);
    // The built-in functions still succeed after the cut, which shows that the failure below comes
    // from the costed functions' own check and not from the evaluator.
    EXPECT_NE('e', Eval(plain.get(), expr)[0]) << expr;
    Context costed = NewContext(true);
    xmlXPathRegisterFunc(costed.get(), reinterpret_cast<const xmlChar*>("lower"), lower);
    EXPECT_EQ("error " + std::to_string(XPATH_OP_LIMIT_EXCEEDED), Eval(costed.get(), expr)) << expr;
  }
}

}  // namespace
