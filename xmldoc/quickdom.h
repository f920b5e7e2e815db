// TQuickDom: one XML document held in memory, with one cursor.
//
// A TQuickDom owns one document and one current node, the cursor, on which
// most operations act: navigation, reading, editing, fragment import, XPath
// selection and XSL transformation. It is the only way the rest of Veltrin
// reaches XML.
//
// Text: names and values go in and out as 8-bit text in the system's code
// page (Windows-1252) and are held as Unicode inside the document; a
// character that the code page lacks comes out as '?'. XPath expressions and
// transformation output are UTF-16.
//
// Files: a document is read with the encoding that its byte-order mark names
// (none: one byte per character, ISO-8859-1), whatever its declaration says,
// and is written back in that same encoding, with CR LF line breaks, two
// blanks of indentation per level and every character of text and attribute
// values outside tab and 0x20..0x7E as a decimal character reference (one
// per character, "&#128512;" for U+1F600).
// Reading never loads external entities, DTDs or anything from the network.
//
// Errors: operations report by their results (bool, 0 or -1, a status code,
// an error text). Exceptions pass through only where stated below; all
// derive from EQuickDomError, whose what() is the message.
//
// Thread safety: none. One thread at a time uses a component; the service
// serialises all use with its document lock. Call QuickDomInitialize() once
// on the main thread before any other thread starts.
#ifndef VELTRIN_XMLDOC_QUICKDOM_H_
#define VELTRIN_XMLDOC_QUICKDOM_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/string_list.h"

struct _xmlDoc;
struct _xmlNode;

// Sets up the XML libraries for the whole process: the parser, the XSLT
// processor and a loader that refuses every external entity, external DTD
// and network resource. Idempotent and safe to call from several threads;
// TQuickDom's constructor calls it too, but the first call must come before
// any other thread uses libxml2.
void QuickDomInitialize();

// Removes the temporary files "<name>.tmp-<pid>-<n>" that saves of the file
// FileName (its links followed, as SaveToFile follows them) left beside it
// when their process was killed while they wrote. A save holds a lock on
// its temporary file until the rename, so a file that is still some
// process's save under way stays. Raises nothing; what cannot be removed
// stays.
void RemoveLeftoverSaves(const std::string& FileName);

// An opaque handle on one node of a TQuickDom's document; nullptr for none.
// It holds no reference: it is usable only while its node is part of the
// document.
using TXpNode = _xmlNode*;

// The base of every exception that passes through TQuickDom. Reason() is
// the system's own account of a failed file operation, such as "No space
// left on device"; empty where there is none.
class EQuickDomError : public std::runtime_error {
 public:
  explicit EQuickDomError(const std::string& message, const std::string& reason = std::string())
      : std::runtime_error(message), reason_(reason) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// A file that cannot be created: "Cannot create file <path>".
class EFCreateError : public EQuickDomError {
 public:
  explicit EFCreateError(const std::string& path, const std::string& reason = std::string())
      : EQuickDomError("Cannot create file " + path, reason) {}
};

// A file that cannot be opened for reading: "Cannot open file <path>".
class EFOpenError : public EQuickDomError {
 public:
  explicit EFOpenError(const std::string& path)
      : EQuickDomError("Cannot open file " + path) {}
};

// A write that did not complete: "Stream write error".
class EWriteError : public EQuickDomError {
 public:
  explicit EWriteError(const std::string& reason = std::string())
      : EQuickDomError("Stream write error", reason) {}
};

// A refused tree operation, with the DOM error code and an empty message.
class TXpDOMException : public EQuickDomError {
 public:
  static constexpr int32_t kHierarchyRequestErr = 3;
  static constexpr int32_t kInvalidCharacterErr = 5;
  static constexpr int32_t kNotFoundErr = 8;

  explicit TXpDOMException(int32_t code) : EQuickDomError(""), code_(code) {}
  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

// A selection that would have cost more than the XPath budget left
// (SetXPathBudget): "XPath expression too costly".
class EXPathTooCostly : public EQuickDomError {
 public:
  EXPathTooCostly() : EQuickDomError("XPath expression too costly") {}
};

class TQuickFilter;

class TQuickDom {
 public:
  TQuickDom();
  ~TQuickDom();
  TQuickDom(const TQuickDom&) = delete;
  TQuickDom& operator=(const TQuickDom&) = delete;

  // ---- Document files ----

  // Replaces the document by the file's content. 0 on success; -1 when the
  // file is missing, unreadable or malformed, and the document is then
  // empty. The cursor is none afterwards in every case. Raises nothing.
  int32_t LoadFromFile(const std::string& FileName);
  // Why the last LoadFromFile failed: the system's reason when the file
  // could not be opened or read ("No such file or directory"), the error
  // line when its content could not be read; '' after a success, and for a
  // name that holds a character names may not hold.
  const std::string& LoadError() const { return load_error_; }

  // Writes the whole document to FileName, atomically: a temporary file in
  // the file's folder is written, flushed and renamed over the file, so a
  // failure leaves any previous file whole. Returns 0. When FileName is a
  // symbolic link, the file that it names is written and the link stays.
  // The file keeps its owner and group (as far as the process may set
  // them) and its permission bits, unless SetFileMode gave others; a new
  // file gets 0666 less the umask. Before it writes, the save removes what
  // killed saves of the file left (see RemoveLeftoverSaves), so that they
  // never take the room that it needs.
  // Throws EFCreateError when the file cannot be created, or exists and
  // the process may not write it (nothing is created or changed then), and
  // EWriteError when the write does not complete; Reason() then tells why.
  // The document and cursor never change.
  int32_t SaveToFile(const std::string& FileName);

  // The permission bits (such as 0600) of every file that SaveToFile writes
  // from now on, whatever an earlier file had; -1, the default, keeps them.
  void SetFileMode(int Mode) { file_mode_ = Mode; }

  // ---- Cursor navigation and reading ----

  // Cursor to the document element (the first top-level node when there is
  // no element). False, cursor none, for a document without nodes.
  bool GoRoot();
  // Cursor to the first element child, else the first child of any kind.
  bool FirstChild();
  // Cursor to the first child of its parent named Name (an element for an
  // empty Name); the search starts at the parent's first child.
  bool FindSibling(const std::string& Name);
  // Cursor to the next sibling named Name (an element for an empty Name);
  // when the cursor's own name differs from a non-empty Name, as FindSibling.
  bool NextSibling(const std::string& Name);
  // Cursor to its parent, only when that parent is an element.
  bool GoUp();
  // Children of the cursor's parent matching Name, the cursor included.
  int32_t CountSiblings(const std::string& Name);
  // The concatenated direct text children of the cursor; '' without cursor.
  void GetText(std::string& Value);
  // FindSibling(Name), then GetText; Value '' and no move when not found.
  void SiblingText(const std::string& Name, std::string& Value);
  // The cursor's text as a 32-bit integer (decimal, or hexadecimal after
  // "$", "x" or "0x"). Status 0; -1 empty text; -2 not a number; -3 no
  // cursor. The result is 0 unless Status is 0.
  int32_t GetInteger(int32_t& Status);
  TXpNode GetCursor() const { return cursor_; }
  // Sets the cursor without any check: pass only nullptr or a value from
  // GetCursor whose node is still part of the document.
  void SetCursor(TXpNode Node) { cursor_ = Node; }

  // ---- Editing ----

  // Appends a new element Name below the cursor and moves the cursor to it.
  // False without cursor. Throws TXpDOMException 5 for an invalid name and
  // 3 when the cursor's node cannot hold the element; nothing changes then.
  bool AddChild(const std::string& Name);
  // Appends a new element Name as the last child of the cursor's parent and
  // moves the cursor to it. False without cursor or element parent. Throws
  // TXpDOMException 5 for an invalid name.
  bool AddSibling(const std::string& Name);
  // Sets the cursor's text: the first text child takes Value, further text
  // children are removed; a text child is appended when there is none.
  // False without cursor. Throws TXpDOMException 3 when the cursor's node
  // cannot hold text.
  bool SetText(const std::string& Value);
  // Removes the cursor's node with its subtree; the cursor goes to the
  // parent. False when the parent is not an element, and (cursor on the
  // parent) for a node that is not a child of it, such as an attribute.
  bool DeleteCurrent();
  // Parses Xml (bytes as they are: by byte-order mark, else ISO-8859-1) and
  // appends a copy of its document element below the cursor, which moves to
  // the copy. 0 and Errors ''; or -1 with the parser's error line in Errors
  // (empty without cursor or when the fragment holds no element). A
  // fragment with a namespace error (an undeclared prefix, a namespaced
  // attribute given twice) is malformed too. Throws TXpDOMException 3 when
  // the cursor's node cannot hold the element.
  int32_t AppendXml(const std::string& Xml, std::string& Errors);

  // ---- XPath selection (always from the document node) ----

  // The selections' concat, contains, substring-before, substring-after and
  // translate take time linear in their arguments (libxml2's own may take
  // quadratic time); their results are the usual ones.
  //
  // Cursor to the first node that XPath selects. False, cursor unchanged,
  // for no match or an invalid or empty expression.
  bool SelectFirst(const std::u16string& XPath);
  // Cursor to the match after the cursor's node; when the cursor is none or
  // not among the matches, as SelectFirst. False, cursor unchanged, on the
  // last match or without matches.
  bool SelectNext(const std::u16string& XPath);
  // Every node of the result that a cursor can stand on, in the result's
  // order: the nodes that SelectFirst and then SelectNext, evaluated again
  // on the unchanged document, would visit one after the other. Empty for
  // no match or an invalid or empty expression. The cursor stays.
  std::vector<TXpNode> SelectAll(const std::u16string& XPath);

  // Bounds the work of the selections that follow: each evaluation counts
  // its steps (libxml2's XPath operation count) against what is left of
  // `Operations`, and one that would go over ends at once and throws
  // EXPathTooCostly from SelectFirst, SelectNext or SelectAll, cursor
  // unchanged. A step may take long when it works on the text of a large
  // subtree (string(/) once per node): so the selections also end this way
  // once `Time` has passed since this call. Under a budget, concat,
  // contains, substring-before, substring-after and translate also count
  // the bytes they read and build (four steps a byte), so that one call
  // cannot make strings beyond a quarter of the budget in bytes.
  // Operations 0 lifts both bounds (the default); Time 0 sets no time
  // bound. XSL transformations are not counted.
  void SetXPathBudget(uint64_t Operations,
                      std::chrono::milliseconds Time = std::chrono::milliseconds(0));
  // The steps left of the budget; 0 without one.
  uint64_t XPathBudgetLeft() const { return xpath_budget_; }

  // ---- Transformation ----

  // Applies the stylesheet file StyleFile to the document with every
  // name=value line of Params (may be nullptr) as a string parameter.
  // Success: Errors '' and Output the result. Failure reported by the XSLT
  // processor: Output '' and Errors its lines, each ended by CR LF. Throws
  // when the stylesheet file does not exist. The document comes out as it
  // went in, whatever the stylesheet: xsl:strip-space acts on what the
  // transformation sees, not on the document, the cursor stays valid, and
  // later selections order nodes as before.
  void Transform(const std::string& StyleFile, const TStringList* Params,
                 std::string& Errors, std::u16string& Output);

 private:
  struct XmlDocFree {
    void operator()(_xmlDoc* doc) const;
  };
  void ResetDocument();

  std::unique_ptr<_xmlDoc, XmlDocFree> doc_;  // never null
  _xmlNode* cursor_ = nullptr;                // none, or a node of doc_
  // Steps left for XPath selections; 0: unbounded.
  uint64_t xpath_budget_ = 0;
  // When XPath selections end; the epoch: no time bound.
  std::chrono::steady_clock::time_point xpath_deadline_;
  // The encoding of the last read, used by the next save: "UTF-8",
  // "UTF-16LE", "UTF-16BE" or "ISO-8859-1" (also when nothing was read).
  std::string out_charset_ = "ISO-8859-1";
  std::vector<std::string> errors_;  // what the last load listed
  std::string load_error_;           // see LoadError()
  int file_mode_ = -1;               // permission bits of saved files, or -1
};

#endif  // VELTRIN_XMLDOC_QUICKDOM_H_
