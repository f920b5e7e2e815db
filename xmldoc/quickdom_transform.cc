// TQuickDom::Transform: XSL transformation over libxslt, with the result
// caught by TQuickFilter.
//
// Every call reads and compiles the stylesheet anew (no cache), so an edited
// stylesheet takes effect at once. Stylesheets and the documents that they
// load with document() are read by the document store's reading rules
// (stylesheets without white-space normalisation); imports and document()
// may read local files only. Writing files, creating folders and any
// network access are forbidden to stylesheets.
//
// libxslt reports compile errors through its process-wide generic handler,
// runtime errors through the transformation context's handler, and XPath
// errors arrive through libxml2's (per-thread) generic handler. All three
// are routed to one collector for the calling thread while a transformation
// runs; the collected lines become Errors when the transformation fails.
// Messages of xsl:message arrive the same way, so a failing transformation
// lists them too; a successful one drops them.
//
// Text copied from the document arrives as text, CDATA sections included:
// libxslt copies a CDATA section as text, so stored data is always escaped.
// CDATA sections in the result come only from the stylesheet's
// cdata-section-elements, and the filter writes them bare.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/string_list.h"
#include "xmldoc/quickdom.h"
#include "xmldoc/quickdom_internal.h"
#include "xmldoc/quickfilter.h"

namespace {

constexpr const char* kXsltNamespace = "http://www.w3.org/1999/XSL/Transform";

// ---- Error lines ----

// Collects the processor's messages, which arrive in pieces, as lines.
class ErrorCollector {
 public:
  void Append(const std::string& piece) {
    for (char c : piece) {
      if (c == '\n') {
        EndLine();
      } else {
        partial_ += c;
      }
    }
  }
  void AddLine(const std::string& line) {
    EndLine();
    Append(line);
    EndLine();
  }
  // The collected lines in the system's code page, each ended by CR LF.
  std::string Text() {
    EndLine();
    std::string text;
    for (const std::string& line : lines_) {
      text += codepage::Utf8ToAnsi(line);
      text += "\r\n";
    }
    return text;
  }

 private:
  void EndLine() {
    while (!partial_.empty() &&
           (partial_.back() == '\r' || partial_.back() == ' ')) {
      partial_.pop_back();
    }
    if (!partial_.empty()) lines_.push_back(partial_);
    partial_.clear();
  }

  std::string partial_;
  std::vector<std::string> lines_;
};

// The collector of the transformation running on this thread, if any.
thread_local ErrorCollector* active_collector = nullptr;

void CollectError(void* /*context*/, const char* format, ...) {
  if (active_collector == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size > 0) {
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(size));
    active_collector->Append(text);
  }
  va_end(args);
}

// Routes libxml2's messages on this thread to `collector` for the scope's
// lifetime (libxslt's generic handler always routes to the active
// collector). Restores the previous handlers afterwards.
class ScopedErrorCapture {
 public:
  explicit ScopedErrorCapture(ErrorCollector* collector)
      : previous_collector_(active_collector),
        generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    active_collector = collector;
    xmlSetGenericErrorFunc(nullptr, CollectError);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
  }
  ~ScopedErrorCapture() {
    xmlSetStructuredErrorFunc(structured_context_, structured_);
    xmlSetGenericErrorFunc(generic_context_, generic_);
    active_collector = previous_collector_;
  }
  ScopedErrorCapture(const ScopedErrorCapture&) = delete;
  ScopedErrorCapture& operator=(const ScopedErrorCapture&) = delete;

 private:
  ErrorCollector* previous_collector_;
  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

// ---- Stylesheet preparation ----

bool IsXsltElement(const xmlNode* node, const char* local_name) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href),
                     kXsltNamespace) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), local_name) ==
             0;
}

// The top-level variable "filter" reads the filter's name whatever the
// stylesheet gives it: its declaration, xsl:variable or xsl:param, becomes
// <xsl:variable name="filter" select="'Quick'"/>.
void RewriteFilterDeclarations(xmlDoc* stylesheet) {
  xmlNode* root = xmlDocGetRootElement(stylesheet);
  if (root == nullptr ||
      !(IsXsltElement(root, "stylesheet") || IsXsltElement(root, "transform"))) {
    return;
  }
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!IsXsltElement(child, "variable") && !IsXsltElement(child, "param")) {
      continue;
    }
    xmlChar* name = xmlGetNoNsProp(child, BAD_CAST "name");
    const bool is_filter =
        name != nullptr && xmlStrEqual(name, BAD_CAST "filter") != 0;
    xmlFree(name);
    if (!is_filter) continue;
    xmlNodeSetName(child, BAD_CAST "variable");
    while (child->children != nullptr) {
      xmlNode* content = child->children;
      xmlUnlinkNode(content);
      xmlFreeNode(content);
    }
    xmlSetProp(child, BAD_CAST "select",
               BAD_CAST(std::string("'") + TQuickFilter::kFilterName + "'")
                   .c_str());
  }
}

// The unprefixed names of the global parameters the stylesheet declares.
// A name whose declaration of highest import precedence is a variable is
// not a parameter.
std::set<std::string> DeclaredParameters(xsltStylesheet* style) {
  std::map<std::string, bool> kinds;  // name -> declared as xsl:param
  for (xsltStylesheet* s = style; s != nullptr; s = xsltNextImport(s)) {
    for (xsltStackElem* elem = s->variables; elem != nullptr;
         elem = elem->next) {
      if (elem->name == nullptr || elem->nameURI != nullptr) continue;
      const bool is_param =
          elem->comp != nullptr && elem->comp->type == XSLT_FUNC_PARAM;
      kinds.emplace(reinterpret_cast<const char*>(elem->name), is_param);
    }
  }
  std::set<std::string> params;
  for (const auto& kind : kinds) {
    if (kind.second) params.insert(kind.first);
  }
  return params;
}

// ---- Loading imported stylesheets and document() sources ----

// The local file path that a URI names, or "" for anything that is not a
// local file (network resources are never read).
std::string LocalPathFromUri(const std::string& uri, bool* escaped) {
  *escaped = false;
  std::string path = uri;
  if (path.compare(0, 7, "file://") == 0) {
    path.erase(0, 7);
    if (path.compare(0, 9, "localhost") == 0) path.erase(0, 9);
    if (path.empty() || path[0] != '/') return "";
    *escaped = true;
  } else {
    // Any other scheme ("http:", "ftp:", ...) is refused.
    const size_t colon = path.find(':');
    const size_t slash = path.find('/');
    if (colon != std::string::npos &&
        (slash == std::string::npos || colon < slash)) {
      return "";
    }
  }
  return path;
}

std::string Unescape(const std::string& text) {
  char* raw = xmlURIUnescapeString(text.c_str(), 0, nullptr);
  if (raw == nullptr) return text;
  std::string result(raw);
  xmlFree(raw);
  return result;
}

xmlDocPtr LoadForXslt(const xmlChar* uri, xmlDictPtr /*dict*/, int /*options*/,
                      void* /*context*/, xsltLoadType type) {
  if (uri == nullptr) return nullptr;
  bool escaped = false;
  const std::string path =
      LocalPathFromUri(reinterpret_cast<const char*>(uri), &escaped);
  if (path.empty()) return nullptr;
  std::string file_path = escaped ? Unescape(path) : path;
  std::string bytes;
  if (!ReadFileBytes(file_path, &bytes)) {
    // libxslt escapes characters such as blanks when it resolves a path.
    file_path = Unescape(path);
    if (file_path == path || !ReadFileBytes(file_path, &bytes)) return nullptr;
  }
  const bool is_stylesheet = type != XSLT_LOAD_DOCUMENT;
  std::vector<std::string> errors;
  xmlDocPtr doc = ReadXmlDocument(bytes, file_path, !is_stylesheet, nullptr,
                                  &errors);
  if (active_collector != nullptr) {
    for (const std::string& line : errors) active_collector->AddLine(line);
  }
  if (doc != nullptr && is_stylesheet) RewriteFilterDeclarations(doc);
  return doc;
}

// ---- Process-wide set-up ----

xsltSecurityPrefs* SecurityPrefs() {
  static xsltSecurityPrefs* prefs = [] {
    xsltSecurityPrefs* p = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    return p;
  }();
  return prefs;
}

void InitializeXslt() {
  static std::once_flag once;
  std::call_once(once, [] {
    QuickDomInitialize();
    xsltInit();
    xsltSetGenericErrorFunc(nullptr, CollectError);
    xsltSetLoaderFunc(LoadForXslt);
    xsltSetDefaultSecurityPrefs(SecurityPrefs());
  });
}

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct StylesheetFree {
  void operator()(xsltStylesheet* style) const { xsltFreeStylesheet(style); }
};
struct TransformContextFree {
  void operator()(xsltTransformContext* context) const {
    xsltFreeTransformContext(context);
  }
};

// ---- Keeping the source document whole ----

// xsl:strip-space makes libxslt delete the white-space-only text nodes of
// the elements it strips, in the source document itself, and free them.
// The document must come out of a transformation as it went in (text kept
// by xml:space="preserve", empty texts, a cursor on such a node), so the
// nodes that libxslt would strip are taken out of the tree before it
// starts and put back, the same nodes at the same places, once it is done.
// libxslt then finds nothing to strip and works on exactly the tree that
// it would have stripped itself, so the result does not change. This costs
// one walk over the document and no copy of it; the walk is needed only
// when the stylesheet strips at all.
class StripSpaceGuard {
 public:
  StripSpaceGuard() = default;
  ~StripSpaceGuard() { Restore(); }
  StripSpaceGuard(const StripSpaceGuard&) = delete;
  StripSpaceGuard& operator=(const StripSpaceGuard&) = delete;

  // Takes out the text nodes that the stylesheet of `context` would strip
  // from `doc`: the white-space-only (or empty) text children of every
  // element for which the stylesheet asks for stripping. The rule is
  // libxslt's own: it looks at the stylesheet's strip-space and
  // preserve-space declarations only, not at xml:space in the document.
  void TakeOut(xsltTransformContext* context, xmlDoc* doc) {
    if (xsltNeedElemSpaceHandling(context) == 0) return;
    xmlNode* top = xmlDocGetRootElement(doc);
    xmlNode* node = top;
    while (node != nullptr) {
      if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
        TakeOutChildren(context, node);
        if (node->children != nullptr) {
          node = node->children;
          continue;
        }
      }
      while (node != nullptr && node != top && node->next == nullptr) {
        node = node->parent;
      }
      node = (node == nullptr || node == top) ? nullptr : node->next;
    }
  }

  // Puts every node taken out back where it was, last first, so that each
  // finds its neighbours as they were when it left.
  void Restore() {
    for (auto it = removed_.rbegin(); it != removed_.rend(); ++it) {
      xmlNode* node = it->node;
      node->parent = it->parent;
      node->prev = it->prev;
      node->next = it->next;
      if (it->prev != nullptr) {
        it->prev->next = node;
      } else {
        it->parent->children = node;
      }
      if (it->next != nullptr) {
        it->next->prev = node;
      } else {
        it->parent->last = node;
      }
    }
    removed_.clear();
  }

 private:
  struct Removed {
    xmlNode* node;
    xmlNode* parent;
    xmlNode* prev;
    xmlNode* next;
  };

  static bool IsBlankText(const xmlNode* node) {
    if (node->type != XML_TEXT_NODE) return false;
    if (node->content == nullptr) return true;
    for (const xmlChar* p = node->content; *p != 0; ++p) {
      if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    }
    return true;
  }

  void TakeOutChildren(xsltTransformContext* context, xmlNode* element) {
    bool asked = false;
    xmlNode* next = nullptr;
    for (xmlNode* child = element->children; child != nullptr; child = next) {
      next = child->next;
      if (!IsBlankText(child)) continue;
      if (!asked) {
        if (xsltFindElemSpaceHandling(context, element) == 0) return;
        asked = true;
      }
      removed_.push_back({child, element, child->prev, child->next});
      if (child->prev != nullptr) {
        child->prev->next = child->next;
      } else {
        element->children = child->next;
      }
      if (child->next != nullptr) {
        child->next->prev = child->prev;
      } else {
        element->last = child->prev;
      }
      child->parent = nullptr;
      child->prev = nullptr;
      child->next = nullptr;
    }
  }

  std::vector<Removed> removed_;
};

// libxslt numbers the elements of its source for document order
// (xmlXPathOrderDocElems): each element's content field, unused by
// elements otherwise, takes minus its position. libxml2 2.9 then compares
// such elements by their numbers and puts a text node that follows an
// element before that element's children, so after a transformation
// `(/r/node() | //y)[last()]` over <r><d><z/></d>tail<e><y/></e>end</r>
// gave the y instead of "end". The numbers also go stale with every edit.
// This takes them out again once the transformation is over, so that the
// document orders as it did before. (The only other fields that libxslt
// writes in its source, key and generate-id marks and their psvi pointers,
// it clears itself when it is done.)
class DocumentOrderGuard {
 public:
  explicit DocumentOrderGuard(xmlDoc* doc) : doc_(doc) {}
  ~DocumentOrderGuard() {
    xmlNode* top = reinterpret_cast<xmlNode*>(doc_);
    xmlNode* node = top->children;
    while (node != nullptr) {
      if (node->type == XML_ELEMENT_NODE) {
        node->content = nullptr;
        if (node->children != nullptr) {
          node = node->children;
          continue;
        }
      }
      while (node != nullptr && node->next == nullptr) {
        node = node->parent;
        if (node == top) node = nullptr;
      }
      if (node != nullptr) node = node->next;
    }
  }
  DocumentOrderGuard(const DocumentOrderGuard&) = delete;
  DocumentOrderGuard& operator=(const DocumentOrderGuard&) = delete;

 private:
  xmlDoc* doc_;
};

std::string FailureText(ErrorCollector* errors, const std::string& fallback) {
  std::string text = errors->Text();
  if (text.empty()) text = fallback + "\r\n";
  return text;
}

}  // namespace

void TQuickDom::Transform(const std::string& StyleFile,
                          const TStringList* Params, std::string& Errors,
                          std::u16string& Output) {
  Errors.clear();
  Output.clear();
  InitializeXslt();

  std::string bytes;
  if (!ReadFileBytes(StyleFile, &bytes)) throw EFOpenError(StyleFile);

  ErrorCollector errors;
  ScopedErrorCapture capture(&errors);

  std::vector<std::string> read_errors;
  std::unique_ptr<xmlDoc, XmlDocFree> style_doc(ReadXmlDocument(
      bytes, StyleFile, /*normalise_space=*/false, nullptr, &read_errors));
  if (style_doc == nullptr) {
    for (const std::string& line : read_errors) errors.AddLine(line);
    Errors = FailureText(&errors, "Unable to parse stylesheet " + StyleFile);
    return;
  }
  RewriteFilterDeclarations(style_doc.get());

  std::unique_ptr<xsltStylesheet, StylesheetFree> style(
      xsltParseStylesheetDoc(style_doc.get()));
  if (style == nullptr) {
    Errors = FailureText(&errors, "Unable to compile stylesheet " + StyleFile);
    return;
  }
  style_doc.release();  // now owned by the stylesheet

  // Declared before the context, so that the document is whole again only
  // after everything of the transformation has gone.
  DocumentOrderGuard order_guard(doc_.get());
  StripSpaceGuard strip_guard;
  std::unique_ptr<xsltTransformContext, TransformContextFree> context(
      xsltNewTransformContext(style.get(), doc_.get()));
  if (context == nullptr) {
    Errors = FailureText(&errors, "Unable to start the transformation");
    return;
  }
  xsltSetCtxtSecurityPrefs(SecurityPrefs(), context.get());
  xsltSetTransformErrorFunc(context.get(), nullptr, CollectError);

  // Each name gets the value of the first line whose name matches it
  // ignoring case; a name keeps the first value it was given. Only the
  // global parameters that the stylesheet declares (plain XML names) are
  // passed: libxslt fails the whole transformation for a name that is not
  // a plain XML name or that is given twice, and would make an undeclared
  // name readable as a variable.
  bool params_ok = true;
  if (Params != nullptr) {
    const std::set<std::string> declared = DeclaredParameters(style.get());
    std::set<std::string> given;
    for (int i = 0; i < Params->Count(); ++i) {
      const std::string name = Params->Names(i);
      if (!given.insert(name).second) continue;
      const std::string utf8_name = codepage::AnsiToUtf8(name);
      if (declared.count(utf8_name) == 0) continue;
      const std::string value = codepage::AnsiToUtf8(Params->Values(name));
      if (xsltQuoteOneUserParam(context.get(), BAD_CAST utf8_name.c_str(),
                                BAD_CAST value.c_str()) != 0) {
        params_ok = false;
        break;
      }
    }
  }
  if (!params_ok) {
    Errors = FailureText(&errors, "Unable to set the stylesheet parameters");
    return;
  }

  TQuickFilter filter;
  filter.DoApplyStyleStart();
  strip_guard.TakeOut(context.get(), doc_.get());
  std::unique_ptr<xmlDoc, XmlDocFree> result(xsltApplyStylesheetUser(
      style.get(), doc_.get(), nullptr, nullptr, nullptr, context.get()));
  if (result == nullptr || context->state != XSLT_STATE_OK) {
    Errors = FailureText(&errors, "Transformation failed");
    return;
  }
  filter.ReplayResult(result.release());
  filter.GetOutput(Output);
}
