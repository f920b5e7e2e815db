// The document store's reading rules around libxml2's parser.
//
// libxml2 parses; everything that decides what a document reads as is ours:
// the encoding by byte-order mark alone (the text is handed to the parser as
// UTF-8 with its own encoding hint ignored), the declaration kept as a
// processing instruction, white-space normalisation with xml:space, the
// ASCII-only names and the single error line.
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xmldoc/quickdom_internal.h"

namespace {

enum class Encoding { kLatin1, kUtf8, kUtf16LE, kUtf16BE };

const char* EncodingName(Encoding e) {
  switch (e) {
    case Encoding::kUtf8:
      return "UTF-8";
    case Encoding::kUtf16LE:
      return "UTF-16LE";
    case Encoding::kUtf16BE:
      return "UTF-16BE";
    case Encoding::kLatin1:
      break;
  }
  return "ISO-8859-1";
}

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The pseudo-attributes of an XML declaration at the start of `text`.
struct Declaration {
  bool present = false;
  std::string version, encoding, standalone;
  bool has_encoding = false, has_standalone = false;
  size_t version_offset = 0;  // offset of the version value, for errors
};

// Reads the declaration at the start of ASCII-compatible text. A malformed
// declaration is left for the parser to report.
Declaration ScanDeclaration(const char* text, size_t size) {
  Declaration decl;
  if (size < 6 || std::memcmp(text, "<?xml", 5) != 0 || !IsXmlBlank(text[5])) return decl;
  decl.present = true;
  size_t i = 5;
  while (i < size) {
    while (i < size && IsXmlBlank(text[i])) ++i;
    if (i >= size || text[i] == '?') break;
    size_t name_start = i;
    while (i < size && text[i] != '=' && !IsXmlBlank(text[i]) && text[i] != '?') ++i;
    std::string name(text + name_start, i - name_start);
    while (i < size && IsXmlBlank(text[i])) ++i;
    if (i >= size || text[i] != '=') break;
    ++i;
    while (i < size && IsXmlBlank(text[i])) ++i;
    if (i >= size || (text[i] != '"' && text[i] != '\'')) break;
    char quote = text[i++];
    size_t value_start = i;
    while (i < size && text[i] != quote) ++i;
    if (i >= size) break;
    std::string value(text + value_start, i - value_start);
    ++i;
    if (name == "version") {
      decl.version = value;
      decl.version_offset = value_start;
    } else if (name == "encoding") {
      decl.encoding = value;
      decl.has_encoding = true;
    } else if (name == "standalone") {
      decl.standalone = value;
      decl.has_standalone = true;
    }
  }
  return decl;
}

bool SameAsciiText(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Latin1ToUtf8(const char* p, size_t n) {
  std::string out;
  out.reserve(n + n / 8);
  const char* end = p + n;
  while (p < end) {
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    out.append(run, p);
    if (p < end) AppendUtf8(static_cast<unsigned char>(*p++), &out);
  }
  return out;
}

// Line and column (both from 1) of the end of `text`.
void EndPosition(const std::string& text, int* line, int* col) {
  *line = 1;
  *col = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++*line;
      *col = 1;
    } else if (c != '\r' && (c & 0xC0) != 0x80) {
      ++*col;
    }
  }
}

// UTF-16 to UTF-8. False at a broken sequence (a lone surrogate half or an
// odd last byte); *out then holds the text before it.
bool Utf16ToUtf8(const char* p, size_t n, bool little_endian, std::string* out) {
  out->reserve(n / 2 + 16);
  auto unit = [&](size_t i) -> uint32_t {
    unsigned char a = static_cast<unsigned char>(p[i]), b = static_cast<unsigned char>(p[i + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= n) return false;
      uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      AppendUtf8(u, out);
    }
  }
  return i == n;
}

// Files written by earlier versions hold a character beyond U+FFFF as two
// references, one per surrogate half; the parser refuses references to
// halves, so each such pair becomes one hexadecimal reference to the whole
// character (and is saved back as one reference). Comments, CDATA sections
// and processing instructions are left as they are.
bool ParseCharRef(const std::string& t, size_t i, uint32_t* value, size_t* end) {
  // t[i] == '&', t[i+1] == '#'
  size_t j = i + 2;
  uint32_t v = 0;
  bool hex = j < t.size() && t[j] == 'x';
  if (hex) ++j;
  size_t digits = j;
  for (; j < t.size() && j - digits < 8; ++j) {
    char c = t[j];
    if (c >= '0' && c <= '9') {
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      v = v * 16 + static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
  }
  if (j == digits || j >= t.size() || t[j] != ';') return false;
  *value = v;
  *end = j + 1;
  return true;
}

void JoinSurrogateReferences(std::string* text) {
  const std::string& t = *text;
  if (t.find("&#") == std::string::npos) return;
  std::string out;
  size_t copied = 0, i = 0;
  bool changed = false;
  while (i < t.size()) {
    size_t next = t.find_first_of("&<", i);
    if (next == std::string::npos) break;
    i = next;
    if (t[i] == '<') {
      const char* close = nullptr;
      if (t.compare(i, 4, "<!--") == 0) {
        close = "-->";
      } else if (t.compare(i, 9, "<![CDATA[") == 0) {
        close = "]]>";
      } else if (t.compare(i, 2, "<?") == 0) {
        close = "?>";
      }
      if (close == nullptr) {
        ++i;
        continue;
      }
      size_t e = t.find(close, i + 2);
      if (e == std::string::npos) break;
      i = e + std::strlen(close);
      continue;
    }
    uint32_t high, low;
    size_t e1, e2;
    if (i + 1 < t.size() && t[i + 1] == '#' && ParseCharRef(t, i, &high, &e1) && high >= 0xD800 &&
        high <= 0xDBFF && e1 + 1 < t.size() && t[e1] == '&' && t[e1 + 1] == '#' &&
        ParseCharRef(t, e1, &low, &e2) && low >= 0xDC00 && low <= 0xDFFF) {
      if (!changed) out.reserve(t.size());
      changed = true;
      out.append(t, copied, i - copied);
      char buf[16];
      std::snprintf(buf, sizeof buf, "&#x%X;",
                    static_cast<unsigned>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)));
      out += buf;
      copied = i = e2;
      continue;
    }
    ++i;
  }
  if (!changed) return;
  out.append(t, copied, std::string::npos);
  text->swap(out);
}

// The first error that the parser reports.
struct ErrorCollector {
  bool namespaces_count = false;  // namespace errors end the read too
  bool have = false;
  int code = 0;
  int line = 0;
  int col = 0;
  std::string message;
};

void CollectError(void* user_data, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(user_data);
  auto* collector = static_cast<ErrorCollector*>(ctxt->_private);
  if (collector == nullptr || collector->have || error == nullptr) return;
  // Warnings do not end a read, nor namespace errors unless they count.
  if (error->level < XML_ERR_ERROR) return;
  if (error->domain == XML_FROM_NAMESPACE && !collector->namespaces_count) return;
  collector->have = true;
  collector->code = error->code;
  collector->line = error->line;
  collector->col = error->int2;
  collector->message = error->message != nullptr ? error->message : "";
  while (!collector->message.empty() &&
         (collector->message.back() == '\n' || collector->message.back() == '\r')) {
    collector->message.pop_back();
  }
  // One line: a message of several lines has its breaks turned into blanks.
  for (char& c : collector->message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
}

// True when the first character of `text` (UTF-8) that XML does not allow,
// or its first broken UTF-8 sequence, stands at or before line `line`,
// column `col` (counted as the parser counts: LF ends a line, the CR of a
// CR LF takes no column). The parser checks every character that it passes,
// so an error there was caused by that character, whatever the parser calls
// it (in a CDATA section or a processing instruction it reports an
// unfinished section).
bool DisallowedCharUpTo(const std::string& text, int line, int col) {
  int at_line = 1, at_col = 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    if (at_line > line || (at_line == line && at_col > col)) return false;
    unsigned char c = *p;
    if (c == '\n') {
      ++at_line;
      at_col = 1;
      ++p;
      continue;
    }
    if (c == '\r' && p + 1 < end && p[1] == '\n') {
      ++p;
      continue;
    }
    int len = 1;
    uint32_t cp = c;
    if (c >= 0x80) {
      len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (len == 0 || end - p < len) return true;
      cp = c & (0x7F >> len);
      for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return true;
        cp = (cp << 6) | (p[i] & 0x3F);
      }
    }
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) return true;
    p += len;
    ++at_col;
  }
  return false;
}

// The errors that the parser reports where it met a character it did not
// expect there; when that character is one that XML does not allow, it is
// the cause.
bool ExpectedSomethingElse(int code) {
  switch (code) {
    case XML_ERR_CDATA_NOT_FINISHED:
    case XML_ERR_PI_NOT_FINISHED:
    case XML_ERR_PI_NOT_STARTED:
    case XML_ERR_COMMENT_NOT_FINISHED:
    case XML_ERR_GT_REQUIRED:
    case XML_ERR_LTSLASH_REQUIRED:
    case XML_ERR_NAME_REQUIRED:
    case XML_ERR_SPACE_REQUIRED:
    case XML_ERR_EQUAL_REQUIRED:
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_LITERAL_NOT_STARTED:
    case XML_ERR_LITERAL_NOT_FINISHED:
    case XML_ERR_STRING_NOT_STARTED:
    case XML_ERR_STRING_NOT_CLOSED:
    case XML_ERR_XMLDECL_NOT_FINISHED:
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
    case XML_ERR_DOCUMENT_EMPTY:
    case XML_ERR_DOCUMENT_END:
      return true;
    default:
      return false;
  }
}

std::string ErrorLine(const std::string& source, int line, int col, const std::string& message) {
  return "File: " + source + ". Line: " + std::to_string(line) + " Col: " + std::to_string(col) +
         " Error: " + message;
}

bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

bool IsAllowedName(const xmlChar* name) {
  if (name == nullptr) return true;
  for (; *name; ++name) {
    if (!IsNameChar(*name)) return false;
  }
  return true;
}

bool IsAllowedQName(const xmlChar* name, const xmlNs* ns) {
  return IsAllowedName(name) && (ns == nullptr || IsAllowedName(ns->prefix));
}

// Trims and collapses white space in place. Returns false when nothing is
// left.
bool NormaliseText(xmlNode* text) {
  const xmlChar* s = text->content;
  if (s == nullptr) return false;
  size_t n = xmlStrlen(s);
  auto blank = [](xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // Fast path: nothing to change.
  bool clean = n > 0 && !blank(s[0]) && !blank(s[n - 1]);
  for (size_t i = 0; clean && i < n; ++i) {
    if (blank(s[i]) && (s[i] != ' ' || blank(s[i + 1]))) clean = false;
  }
  if (clean) return true;
  std::string out;
  out.reserve(n);
  bool pending_blank = false;
  for (size_t i = 0; i < n; ++i) {
    if (blank(s[i])) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.push_back(static_cast<char>(s[i]));
    }
  }
  if (out.empty()) return false;
  xmlNodeSetContent(text, reinterpret_cast<const xmlChar*>(out.c_str()));
  return true;
}

// Normalises character data below `parent` and checks every name. False
// when a name holds a character that is not allowed.
bool Tidy(xmlNode* parent, bool normalise) {
  xmlNode* child = parent->children;
  while (child != nullptr) {
    xmlNode* next = child->next;
    switch (child->type) {
      case XML_ELEMENT_NODE: {
        if (!IsAllowedQName(child->name, child->ns)) return false;
        for (const xmlNs* ns = child->nsDef; ns != nullptr; ns = ns->next) {
          if (!IsAllowedName(ns->prefix)) return false;
        }
        bool inner = normalise;
        for (xmlAttr* a = child->properties; a != nullptr; a = a->next) {
          if (!IsAllowedQName(a->name, a->ns)) return false;
          if (a->ns != nullptr && xmlStrEqual(a->name, BAD_CAST "space") &&
              xmlStrEqual(a->ns->href, XML_XML_NAMESPACE)) {
            const xmlNode* v = a->children;
            const xmlChar* value = v != nullptr && v->next == nullptr ? v->content : nullptr;
            if (xmlStrEqual(value, BAD_CAST "preserve")) inner = false;
            if (xmlStrEqual(value, BAD_CAST "default")) inner = true;
          }
        }
        if (!Tidy(child, inner)) return false;
        break;
      }
      case XML_TEXT_NODE:
        if (normalise && !NormaliseText(child)) {
          xmlUnlinkNode(child);
          xmlFreeNode(child);
        }
        break;
      case XML_PI_NODE:
        if (!IsAllowedName(child->name)) return false;
        break;
      case XML_ENTITY_REF_NODE:
        // An entity that only an unread external DTD could declare. Written
        // back without that DTD it would make the file unreadable, so it
        // goes, as the content of a refused external entity does.
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        break;
      default:
        break;
    }
    child = next;
  }
  return true;
}

// Set while ReadXmlDocument parses on this thread.
thread_local bool reading_document = false;

class ReadingDocument {
 public:
  ReadingDocument() : saved_(reading_document) { reading_document = true; }
  ~ReadingDocument() { reading_document = saved_; }
  ReadingDocument(const ReadingDocument&) = delete;
  ReadingDocument& operator=(const ReadingDocument&) = delete;

 private:
  bool saved_;
};

xmlParserInputPtr RefusingEntityLoader(const char* url, const char* /*id*/,
                                       xmlParserCtxtPtr ctxt) {
  if (url == nullptr || reading_document) return nullptr;
  if (std::strstr(url, "://") != nullptr && std::strncmp(url, "file://", 7) != 0) return nullptr;
  return xmlNoNetExternalEntityLoader(url, nullptr, ctxt);
}

struct ParserCtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

void InstallRefusingEntityLoader() { xmlSetExternalEntityLoader(RefusingEntityLoader); }

bool ReadFileBytes(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes->reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    bytes->append(buf, static_cast<size_t>(n));
  }
  const int read_error = errno;
  close(fd);
  if (!ok) {
    bytes->clear();
    errno = read_error;
  }
  return ok;
}

std::string SystemErrorText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  return strerror_r(err, buf, sizeof buf);
}

xmlDocPtr ReadXmlDocument(const std::string& bytes, const std::string& source_path,
                          bool normalise_space, std::string* out_charset,
                          std::vector<std::string>* errors, bool strict_namespaces) {
  auto fail = [&](const std::string& source, int line, int col, const std::string& message) {
    if (errors != nullptr) errors->push_back(ErrorLine(source, line, col, message));
    return nullptr;
  };

  // Encoding by byte-order mark alone.
  Encoding encoding = Encoding::kLatin1;
  size_t skip = 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    encoding = Encoding::kUtf8;
    skip = 3;
  } else if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    encoding = Encoding::kUtf16LE;
    skip = 2;
  } else if (bytes.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    encoding = Encoding::kUtf16BE;
    skip = 2;
  }
  const char* body = bytes.data() + skip;
  size_t body_size = bytes.size() - skip;
  if (encoding == Encoding::kUtf8) {
    Declaration d = ScanDeclaration(body, body_size);
    if (d.has_encoding && SameAsciiText(d.encoding, "ISO-8859-1")) encoding = Encoding::kLatin1;
  }
  if (out_charset != nullptr) *out_charset = EncodingName(encoding);

  std::string text;
  switch (encoding) {
    case Encoding::kUtf8:
      text.assign(body, body_size);
      break;
    case Encoding::kLatin1:
      text = Latin1ToUtf8(body, body_size);
      break;
    case Encoding::kUtf16LE:
    case Encoding::kUtf16BE:
      if (!Utf16ToUtf8(body, body_size, encoding == Encoding::kUtf16LE, &text)) {
        int line, col;
        EndPosition(text, &line, &col);
        return fail("<unknown>", line, col, "Invalid UTF-16 sequence");
      }
      break;
  }
  if (text.empty()) return fail(source_path, 1, 1, "Document is empty");
  JoinSurrogateReferences(&text);
  Declaration decl = ScanDeclaration(text.data(), text.size());

  ReadingDocument reading;
  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(xmlNewParserCtxt());
  if (ctxt == nullptr) return fail(source_path, 1, 1, "Out of memory");
  ErrorCollector collector;
  collector.namespaces_count = strict_namespaces;
  ctxt->_private = &collector;
  ctxt->sax->serror = CollectError;
  // No XML_PARSE_BIG_LINES: it keeps the line of a text node beyond line
  // 65535 in the node's psvi field, which libxslt clears in every node of
  // a transformation's source; nothing of ours reads node lines, and the
  // error lines count on without it.
  int options = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;
  if (normalise_space) options |= XML_PARSE_NOBLANKS;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()),
                                    source_path.empty() ? nullptr : source_path.c_str(), nullptr,
                                    options);
  bool well_formed =
      doc != nullptr && ctxt->wellFormed && (!strict_namespaces || ctxt->nsWellFormed);
  if (!well_formed) {
    if (doc != nullptr) xmlFreeDoc(doc);
    if (!collector.have) return fail(source_path, 1, 1, "Document is not well-formed");
    bool bad_char = collector.code == XML_ERR_INVALID_CHAR ||
                    collector.code == XML_ERR_INVALID_ENCODING ||
                    (ExpectedSomethingElse(collector.code) &&
                     DisallowedCharUpTo(text, collector.line, collector.col));
    return fail(bad_char ? "<unknown>" : source_path, collector.line, collector.col, collector.message);
  }
  if (decl.present && decl.version != "1.0") {
    xmlFreeDoc(doc);
    return fail(source_path, 1, static_cast<int>(decl.version_offset) + 1,
                "Unsupported version '" + decl.version + "'");
  }

  // No DTD stays in the tree: its entities have been expanded already and
  // nothing of it is written back.
  if (xmlDtdPtr dtd = doc->intSubset) {
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
    doc->intSubset = nullptr;
    xmlFreeDtd(dtd);
  }
  if (!Tidy(reinterpret_cast<xmlNodePtr>(doc), normalise_space)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  if (decl.present) {
    std::string data = "version=\"" + decl.version + "\"";
    if (decl.has_encoding) data += " encoding=\"" + decl.encoding + "\"";
    if (decl.has_standalone) data += " standalone=\"" + decl.standalone + "\"";
    xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", BAD_CAST data.c_str());
    if (doc->children != nullptr) {
      xmlAddPrevSibling(doc->children, pi);
    } else {
      xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), pi);
    }
  }
  return doc;
}
