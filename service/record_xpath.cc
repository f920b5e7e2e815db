/*
 * Decides whether an XPath expression belongs to the accepted subset by reading it from left to
 * right; nothing is evaluated and no tree is built. ReadPath walks the steps and leaves their
 * brackets to ReadConditions, below which ReadOr, ReadAnd, ReadComparison and ReadPrimary follow
 * one another by operator strength. ReadPrimary leads back to ReadOr for parentheses and call
 * arguments, and through ReadRelativePath to further conditions. The readers share the place in
 * the text, the first refusal, the nesting depth and a flag for position(). The TValue passed
 * upward decides about comparisons, arguments and positional conditions.
 */
#include "service/record_xpath.h"

#include <cstring>
#include <vector>

namespace {

// The four value types of XPath 1.0. kNumber has a special role, because a condition with a
// numeric value is a test of the position.
enum class TKind { kNodeSet, kString, kNumber, kBoolean };

// What a part of a condition yields.
struct TValue {
  TKind kind = TKind::kBoolean;
  // Lost as soon as the value is put in parentheses or joined by an operator.
  bool constant = false;  // a literal or a number, standing alone
};

// The functions a condition may call.
struct TFunction {
  const char* name;
  int min_args;
  int max_args;
  TKind result;
  bool positional;      // position() and last()
  bool path_argument;   // count(): its argument is a path
  bool literal_second;  // contains(), starts-with(): a literal to look for
};

// A name not listed here is refused, so this table decides what may be called. ReadCall takes
// arguments by index, so an entry with path_argument needs min_args of at least 1 and one with
// literal_second at least 2.
constexpr TFunction kFunctions[] = {
    {"not", 1, 1, TKind::kBoolean, false, false, false},
    {"true", 0, 0, TKind::kBoolean, false, false, false},
    {"false", 0, 0, TKind::kBoolean, false, false, false},
    {"position", 0, 0, TKind::kNumber, true, false, false},
    {"last", 0, 0, TKind::kNumber, true, false, false},
    {"count", 1, 1, TKind::kNumber, false, true, false},
    {"string", 0, 1, TKind::kString, false, false, false},
    {"normalize-space", 0, 1, TKind::kString, false, false, false},
    {"string-length", 0, 1, TKind::kNumber, false, false, false},
    {"contains", 2, 2, TKind::kBoolean, false, false, true},
    {"starts-with", 2, 2, TKind::kBoolean, false, false, true},
};

const char kWholeDocument[] = "'//' (a search of the whole document)";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Written as ASCII ranges, so the result does not depend on the locale and 8-bit letters are no
// part of a name.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// As in XPath, a hyphen or a full stop may continue a name, so TEL-1 is one element name and not a
// subtraction.
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A recursive-descent reading of the accepted subset. Each Read* function
// reads one part at pos_ and returns false, with refusal_ set, when the
// text there is not accepted.
class TChecker {
 public:
  explicit TChecker(const std::string& text) : text_(text) {}

  TRecordXPathCheck Run() {
    TRecordXPathCheck check;
    if (text_.size() > kMaxRecordXPathLength) {
      check.refusal = "more than " + std::to_string(kMaxRecordXPathLength) + " characters";
      return check;
    }
    // After this loop the text holds no zero byte, so the zero that Peek gives past the end cannot
    // be confused with a character. The cast keeps 8-bit letters from turning negative, and so
    // passing for control characters, where char is signed.
    for (char c : text_) {
      if (static_cast<unsigned char>(c) < 0x20 && !IsBlank(c)) {
        check.refusal = "a control character";
        return check;
      }
    }
    SkipBlanks();
    if (pos_ == text_.size()) {
      check.removal_independent = true;  // selects nothing
      return check;
    }
    if (!ReadPath()) {
      check.refusal = refusal_;
      return check;
    }
    check.removal_independent = removal_independent_;
    return check;
  }

 private:
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(text_[pos_])) ++pos_;
  }

  bool Fail(const std::string& why) {
    // The first reason stays, as it names the place where reading stopped.
    if (refusal_.empty()) refusal_ = why;
    return false;
  }

  // Why the text at pos_ is not accepted where something else was expected.
  bool Unexpected() {
    SkipBlanks();
    if (AtEnd()) return Fail("an unexpected end");
    const char c = Peek();
    if (c == '|') return Fail("a union ('|')");
    if (c == '/' && Peek(1) == '/') return Fail(kWholeDocument);
    // A star counts as arithmetic here because one in the place of a step is taken before this
    // point. In [2*3] the 2 is read as a number, and the star then stands where an operator or the
    // bracket is due.
    if (c == '+' || c == '-' || c == '*' || WordAhead("div") || WordAhead("mod")) {
      return Fail("arithmetic");
    }
    if (c == '$') return Fail("a variable");
    if (c == '@') return Fail("an attribute");
    if (c == '.' && Peek(1) == '.') return Fail("'..' (a step upward)");
    return Fail("unexpected text at character " + std::to_string(pos_ + 1));
  }

  // True when the name `word` stands at pos_ (not as the start of a longer
  // name).
  bool WordAhead(const char* word) const {
    // The character after the word decides: "order" does not begin with the operator "or". pos_
    // never passes the end of the text, which compare requires.
    const std::size_t n = std::strlen(word);
    return text_.compare(pos_, n, word) == 0 && !IsNameChar(Peek(n));
  }

  // Reads the operator `word` after blanks.
  bool TakeWord(const char* word) {
    SkipBlanks();
    if (!WordAhead(word)) return false;
    pos_ += std::strlen(word);
    return true;
  }

  bool Take(char c) {
    // Blanks are skipped even when the character is not there, so a caller can go on with Peek
    // right after a failed Take.
    SkipBlanks();
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  bool Enter() {
    // Each way back into ReadOr passes through here, so the limit also bounds the recursion on the
    // stack. Callers lower depth_ at the closing bracket; after a failure it stays raised, since
    // the whole check ends then.
    if (++depth_ > kMaxRecordXPathNesting) {
      return Fail("nesting deeper than " + std::to_string(kMaxRecordXPathNesting) + " levels");
    }
    return true;
  }

  // A name at pos_ (IsNameStart(Peek()) holds).
  std::string ReadName() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsNameChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // After a step's name: refuses an axis, a prefix or a call.
  bool NameEndsStep(const std::string& name) {
    SkipBlanks();
    // The double colon is tested first, otherwise child::TEL would be reported as a prefixed name.
    if (Peek() == ':' && Peek(1) == ':') return Fail("an axis");
    if (Peek() == ':') return Fail("a prefixed name");
    if (Peek() == '(') return Fail(name + "() as a step");
    return true;
  }

  // One absolute path of child steps from the document node.
  bool ReadPath() {
    bool conditions_above = false;  // on a step above the one being read
    for (int step = 0;; ++step) {
      if (!Take('/')) return step == 0 ? Fail("no '/' at its start") : Unexpected();
      if (Peek() == '/') return Fail(kWholeDocument);
      SkipBlanks();
      if (Peek() == '*') {
        ++pos_;
      } else if (IsNameStart(Peek())) {
        if (!NameEndsStep(ReadName())) return false;
      } else if (Peek() == '.') {
        return Fail("'.' or '..' in the path");
      } else {
        return Unexpected();
      }
      SkipBlanks();
      if (Peek() == '[' && step == 0) {
        return Fail("a condition on the document element");
      }
      bool has_conditions = false;
      bool positional = false;
      if (!ReadConditions(&has_conditions, &positional)) return false;
      SkipBlanks();
      if (AtEnd()) {
        // /xBase/vCard[FN] is independent. /xBase/vCard[2] is not, since the third record becomes
        // the second once the match is gone, and neither is /xBase/vCard[FN]/TEL, where the
        // removed node may be part of what the upper condition sees. conditions_above is raised
        // only after this test, so conditions of the last step do not count as above.
        removal_independent_ = !conditions_above && !positional;
        return true;
      }
      conditions_above = conditions_above || has_conditions;
      if (Peek() != '/') return Unexpected();
    }
  }

  // The conditions of a step: "[...]" any number of times. `positional`:
  // one of them depends on the position of the step's nodes.
  bool ReadConditions(bool* has_conditions, bool* positional) {
    for (;;) {
      SkipBlanks();
      if (Peek() != '[') return true;
      ++pos_;
      if (!Enter()) return false;
      *has_conditions = true;
      // The flag belongs to the innermost condition. In [TEL[position()=1]] the inner call must
      // not mark the outer condition, and in [position()=1 and TEL[2]] the outer mark must survive
      // the inner brackets.
      const bool outer = uses_position_;
      uses_position_ = false;
      TValue value;
      if (!ReadOr(&value)) return false;
      // A numeric value counts without any call of position(): [2] means position()=2, and
      // [count(TEL)] compares the position with the count. [count(TEL)>1] is boolean and does not
      // count. The result is only ever raised, so one such condition among several is enough.
      if (uses_position_ || value.kind == TKind::kNumber) *positional = true;
      uses_position_ = outer;
      if (!Take(']')) return Unexpected();
      --depth_;
    }
  }

  bool ReadOr(TValue* value) {
    if (!ReadAnd(value)) return false;
    // Without an operator the left value passes through unchanged, so [2] stays a number. With one
    // it becomes boolean, so [2 or FN] is no test of position.
    while (TakeWord("or")) {
      TValue right;
      if (!ReadAnd(&right)) return false;
      *value = TValue{TKind::kBoolean, false};
    }
    return true;
  }

  bool ReadAnd(TValue* value) {
    if (!ReadComparison(value)) return false;
    while (TakeWord("and")) {
      TValue right;
      if (!ReadComparison(&right)) return false;
      *value = TValue{TKind::kBoolean, false};
    }
    return true;
  }

  // The comparison operator at pos_ (after blanks), read; empty for none.
  std::string TakeComparison() {
    SkipBlanks();
    const char c = Peek();
    if (c == '=') {
      ++pos_;
      return "=";
    }
    // The two-character operators are tried first, or "<=" would be read as "<" with a stray "="
    // behind it. A lone "!" is not taken and is refused by a caller.
    if ((c == '!' || c == '<' || c == '>') && Peek(1) == '=') {
      pos_ += 2;
      return std::string(1, c) + "=";
    }
    if (c == '<' || c == '>') {
      ++pos_;
      return std::string(1, c);
    }
    return "";
  }

  bool ReadComparison(TValue* value) {
    TValue left;
    if (!ReadPrimary(&left)) return false;
    if (TakeComparison().empty()) {
      *value = left;
      return true;
    }
    TValue right;
    if (!ReadPrimary(&right)) return false;
    // FN = 'a' passes, but FN = N does not, and neither does string(FN) = N, because only a bare
    // literal or number is constant.
    if (!left.constant && !right.constant) {
      return Fail("a comparison without a literal or a number on either side");
    }
    const std::size_t at = pos_;
    // 1 = 2 = 3 is refused here, while (1 = 2) = 3 passes, since the parentheses make the first
    // comparison a single operand.
    if (!TakeComparison().empty()) {
      pos_ = at;
      return Fail("a chain of comparisons");
    }
    *value = TValue{TKind::kBoolean, false};
    return true;
  }

  bool ReadPrimary(TValue* value) {
    SkipBlanks();
    const char c = Peek();
    if (c == '(') {
      ++pos_;
      if (!Enter() || !ReadOr(value)) return false;
      if (!Take(')')) return Unexpected();
      --depth_;
      // The kind is kept, so [(2)] is still a test of position, but a literal in parentheses no
      // longer counts as one standing alone.
      value->constant = false;
      return true;
    }
    if (c == '\'' || c == '"') {
      // XPath 1.0 has no escapes in literals, so the next quote of the same sort ends it.
      // Brackets, slashes and the other quote inside are passed over.
      const std::size_t end = text_.find(c, pos_ + 1);
      if (end == std::string::npos) return Fail("a literal that is not closed");
      pos_ = end + 1;
      *value = TValue{TKind::kString, true};
      return true;
    }
    // Accepts 5, 5. and .5; a full stop without a digit after it is left for the path reader as
    // the step ".".
    if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) {
      while (IsDigit(Peek())) ++pos_;
      if (Peek() == '.') {
        ++pos_;
        while (IsDigit(Peek())) ++pos_;
      }
      *value = TValue{TKind::kNumber, true};
      return true;
    }
    if (IsNameStart(c)) {
      // Only the character after the name tells a call from a path. For a path the name is given
      // back, so that ReadRelativePath reads it with its conditions.
      const std::size_t start = pos_;
      const std::string name = ReadName();
      SkipBlanks();
      if (Peek() == '(') return ReadCall(name, value);
      pos_ = start;
    }
    if (!ReadRelativePath()) return false;
    *value = TValue{TKind::kNodeSet, false};
    return true;
  }

  // A path downward from the condition's node: steps of names, "*" and
  // ".", each name or "*" with conditions of its own.
  bool ReadRelativePath() {
    SkipBlanks();
    if (Peek() == '/') {
      return Fail(Peek(1) == '/' ? kWholeDocument : "a path in a condition that starts at the root");
    }
    for (;;) {
      SkipBlanks();
      // ".." is left out here and so ends in the refusal of a step upward.
      const bool self = Peek() == '.' && Peek(1) != '.';
      if (self || Peek() == '*') {
        ++pos_;
      } else if (IsNameStart(Peek())) {
        if (!NameEndsStep(ReadName())) return false;
      } else {
        return Unexpected();
      }
      if (!self) {
        // Both results are dropped on purpose: in vCard[TEL[2]] the inner position counts among
        // the parts of one record, which removing another record does not change.
        bool has_conditions = false;
        bool positional = false;
        if (!ReadConditions(&has_conditions, &positional)) return false;
      }
      SkipBlanks();
      if (Peek() != '/') return true;
      ++pos_;
      if (Peek() == '/') return Fail(kWholeDocument);
    }
  }

  bool ReadCall(const std::string& name, TValue* value) {
    const TFunction* function = nullptr;
    for (const TFunction& f : kFunctions) {
      if (name == f.name) function = &f;
    }
    if (function == nullptr) return Fail("the function " + name + "()");
    ++pos_;  // "("
    if (!Enter()) return false;
    std::vector<TValue> args;
    // An immediate closing parenthesis means no arguments; after a comma ReadOr insists on another
    // one.
    if (!Take(')')) {
      do {
        TValue arg;
        if (!ReadOr(&arg)) return false;
        args.push_back(arg);
      } while (Take(','));
      if (!Take(')')) return Unexpected();
    }
    --depth_;
    const int n = static_cast<int>(args.size());
    // This has to come before the two checks below, which index args and rely on the minimum
    // counts in the table.
    if (n < function->min_args || n > function->max_args) {
      return Fail(name + "() with " + std::to_string(n) + " arguments");
    }
    if (function->path_argument && args[0].kind != TKind::kNodeSet) {
      return Fail(name + "() of something other than a path");
    }
    if (function->literal_second && !(args[1].kind == TKind::kString && args[1].constant)) {
      return Fail(name + "() without a literal as its second argument");
    }
    // Marks the enclosing condition even from deep inside an expression, as in
    // [not(position()=1)], whose own value is boolean.
    if (function->positional) uses_position_ = true;
    *value = TValue{function->result, false};
    return true;
  }

  // Only a reference, so the text must outlive the checker.
  const std::string& text_;
  std::size_t pos_ = 0;
  std::string refusal_;
  int depth_ = 0;
  bool uses_position_ = false;
  bool removal_independent_ = false;
};

}  // namespace

// A new checker for each call starts with clean state, and it is gone before the caller's string
// can be.
TRecordXPathCheck CheckRecordXPath(const std::string& xpath) { return TChecker(xpath).Run(); }
