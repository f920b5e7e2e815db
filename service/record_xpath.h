// The XPath expressions that the record commands accept from a request.
//
// A delete or an edit names its records with an XPath expression that the
// request brings, and the document lock is held while it is evaluated. Full
// XPath lets one expression run for minutes (unions, "//", the following
// and namespace axes and comparisons of two node-sets all merge node-sets
// with a cost that grows with the square of their size) or look at other
// users' entries from inside a condition on one's own. So a request's
// expression is checked before anything evaluates it, and only this subset
// is accepted:
//
//   - the empty expression (or blanks only), which selects nothing;
//   - one absolute path of child steps, each an element name or "*":
//     "/xBase/vCard", "/*/vCard/TEL"; no "//", no "|", no axis, no
//     attribute, no "." or ".." at this level;
//   - conditions ("[...]") only on steps below the document element, so
//     that each condition sees one record (or a part of one) and nothing
//     beside it;
//   - inside a condition: relative paths that go downward ("N/FAMILY", ".",
//     "TEL[2]", each step a name, "*" or "."), string literals, numbers,
//     "and", "or", parentheses, one comparison at a time (=, !=, <, <=, >,
//     >=) with a literal or a number on at least one side, and the
//     functions not(), true(), false(), position(), last(), count(path),
//     string(), normalize-space(), string-length(), and contains() and
//     starts-with() with a literal as their second argument;
//   - at most kMaxRecordXPathLength characters and kMaxRecordXPathNesting
//     levels of brackets, parentheses and calls.
//
// Element names are ASCII, as the documents' are; other characters stand
// only in literals.
//
// Every accepted expression takes time linear in the document for a fixed
// expression: each step goes to children only, so the nodes of one step of
// a path are distinct and their subtrees disjoint, and each part of the
// expression looks at every node at most a bounded number of times. The
// string functions are linear in their arguments (contains() through the
// document component's own linear search).
//
// Thread-safe; nothing is kept between calls.
#ifndef VELTRIN_SERVICE_RECORD_XPATH_H_
#define VELTRIN_SERVICE_RECORD_XPATH_H_

#include <cstddef>
#include <string>

// The longest expression accepted, in characters (8-bit code page).
constexpr std::size_t kMaxRecordXPathLength = 1024;
// The deepest nesting of conditions, parentheses and calls accepted.
constexpr int kMaxRecordXPathNesting = 32;

// What CheckRecordXPath finds out about one expression.
struct TRecordXPathCheck {
  // Empty when the expression is accepted; otherwise what in it is not
  // accepted, as a short phrase without a final full stop ("a union
  // ('|')", "the function concat()").
  std::string refusal;
  // For an accepted expression: true when no condition depends on the
  // position of a match among its siblings (position(), last(), a condition
  // whose value is a number) or on the subtree of anything above the
  // matches (no condition on a step but the last). Then removing a match
  // changes no other match, and removing every match of one selection in
  // order leaves what removing the first match and selecting anew, again
  // and again, leaves. All matches then stand at the same depth, so
  // removing one never removes another.
  bool removal_independent = false;

  bool Accepted() const { return refusal.empty(); }
};

// Checks `xpath`, 8-bit text in the code page as a request brings it.
TRecordXPathCheck CheckRecordXPath(const std::string& xpath);

#endif  // VELTRIN_SERVICE_RECORD_XPATH_H_
