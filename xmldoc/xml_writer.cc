// The document writer: what Veltrin's document files look like on disk.
//
// Text and attribute values leave in plain ASCII: tab and 0x20..0x7E stay,
// every other character becomes one decimal reference to its code point, a
// character beyond U+FFFF included ("&#128512;", never two references to the
// halves of its UTF-16 surrogate pair, which no XML reader accepts). Line
// breaks are CR LF. CDATA sections keep their text as it is, except for a
// character that the file's encoding cannot hold, which leaves the section
// as a reference (see AppendCData).
#include <libxml/tree.h>

#include <cstdint>
#include <string>

#include "xmldoc/quickdom_internal.h"

namespace {

void AppendNumber(uint32_t value, std::string* out) {
  char buf[12];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out->append(p, buf + sizeof buf);
}

void AppendReference(uint32_t code_point, std::string* out) {
  out->append("&#");
  AppendNumber(code_point, out);
  out->push_back(';');
}

// Decodes one UTF-8 character at *p (not ASCII); a broken sequence gives
// U+FFFD for its first byte.
uint32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
  unsigned char c = *p;
  int extra;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
  } else {
    ++p;
    return 0xFFFD;
  }
  if (end - p <= extra) {
    ++p;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      ++p;
      return 0xFFFD;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  p += extra + 1;
  return cp;
}

// Escapes a value as character data, or as an attribute value. In
// character data ">" stays, except after "]]": "]]>" there would end the
// document's readability (no reader takes it in content), so it is written
// "]]&gt;", which reads back as the same text. In an attribute value a tab
// is written as a reference, like the line break: a reader turns a literal
// one into a blank.
void AppendEscaped(const xmlChar* value, bool attribute, std::string* out) {
  if (value == nullptr) return;
  const unsigned char* p = value;
  const unsigned char* end = p + xmlStrlen(value);
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && ((*p >= 0x20 && *p <= 0x7E && *p != '&' && *p != '<' && *p != '"' &&
                        (*p != '>' || attribute)) ||
                       (*p == '\t' && !attribute))) {
      ++p;
    }
    out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p >= end) break;
    unsigned char c = *p;
    switch (c) {
      case '&':
        out->append("&amp;");
        ++p;
        continue;
      case '<':
        out->append("&lt;");
        ++p;
        continue;
      case '"':
        out->append(attribute ? "&#34;" : "\"");
        ++p;
        continue;
      case '>':
        // The text written just before, maybe by a neighbouring text node.
        out->append(out->size() >= 2 && out->compare(out->size() - 2, 2, "]]") == 0 ? "&gt;"
                                                                                   : ">");
        ++p;
        continue;
      case '\n':
        out->append(attribute ? "&#xA;" : "\r\n");
        ++p;
        continue;
      default:
        break;
    }
    if (c < 0x80) {
      AppendReference(c, out);
      ++p;
      continue;
    }
    AppendReference(DecodeUtf8(p, end), out);
  }
}

// A text with every LF written as CR LF.
void AppendWithCrLf(const xmlChar* value, std::string* out) {
  if (value == nullptr) return;
  for (const xmlChar* p = value; *p; ++p) {
    if (*p == '\n') out->push_back('\r');
    out->push_back(static_cast<char>(*p));
  }
}

// A CDATA section, each LF written as CR LF. A character beyond
// `max_code_point`, which the file's encoding cannot hold, cannot stand in
// the section (no reference is read there): the section ends before it,
// the character follows as a reference, and a new section begins after it,
// so that the text reads back whole.
void AppendCData(const xmlChar* value, uint32_t max_code_point, std::string* out) {
  out->append("<![CDATA[");
  if (max_code_point >= 0x10FFFF) {
    AppendWithCrLf(value, out);
    out->append("]]>");
    return;
  }
  const unsigned char* p = value;
  const unsigned char* end = p + xmlStrlen(value);
  bool in_section = true;
  while (p < end) {
    const unsigned char* start = p;
    uint32_t cp = *p;
    if (cp < 0x80) {
      ++p;
    } else {
      cp = DecodeUtf8(p, end);
    }
    if (cp > max_code_point) {
      if (in_section) out->append("]]>");
      in_section = false;
      AppendReference(cp, out);
      continue;
    }
    if (!in_section) out->append("<![CDATA[");
    in_section = true;
    if (cp == '\n') out->push_back('\r');
    out->append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
  }
  if (!in_section) out->append("<![CDATA[");
  out->append("]]>");
}

void AppendName(const xmlChar* name, const xmlNs* ns, std::string* out) {
  if (ns != nullptr && ns->prefix != nullptr) {
    out->append(reinterpret_cast<const char*>(ns->prefix));
    out->push_back(':');
  }
  if (name != nullptr) out->append(reinterpret_cast<const char*>(name));
}

void AppendIndent(int depth, std::string* out) {
  out->append("\r\n");
  out->append(static_cast<size_t>(2 * depth), ' ');
}

void AppendAttributes(const xmlNode* element, std::string* out) {
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) {
    out->append(" xmlns");
    if (ns->prefix != nullptr) {
      out->push_back(':');
      out->append(reinterpret_cast<const char*>(ns->prefix));
    }
    out->append("=\"");
    AppendEscaped(ns->href, true, out);
    out->push_back('"');
  }
  for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    out->push_back(' ');
    AppendName(a->name, a->ns, out);
    out->append("=\"");
    for (const xmlNode* v = a->children; v != nullptr; v = v->next) {
      if (v->type == XML_TEXT_NODE) AppendEscaped(v->content, true, out);
    }
    out->push_back('"');
  }
}

}  // namespace

void WriteXmlNode(const xmlNode* node, int depth, const XmlWriteOptions& options,
                  std::string* out) {
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      if (options.formatted && depth >= 1) AppendIndent(depth, out);
      out->push_back('<');
      AppendName(node->name, node->ns, out);
      AppendAttributes(node, out);
      if (node->children == nullptr) {
        out->append("/>");
        return;
      }
      out->push_back('>');
      // Inside xml:space="preserve" every blank is content: line breaks and
      // indentation added there would come back as text on the next load
      // and grow with every save.
      XmlWriteOptions inner = options;
      if (inner.formatted && xmlNodeGetSpacePreserve(node) == 1) inner.formatted = false;
      for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        WriteXmlNode(c, depth + 1, inner, out);
      }
      if (inner.formatted && node->last->type != XML_TEXT_NODE) AppendIndent(depth, out);
      out->append("</");
      AppendName(node->name, node->ns, out);
      out->push_back('>');
      return;
    }
    case XML_TEXT_NODE:
      if (node->prev != nullptr && node->prev->type == XML_COMMENT_NODE &&
          xmlNodeGetSpacePreserve(node->parent) != 1) {
        out->append("\r\n");
      }
      AppendEscaped(node->content, false, out);
      return;
    case XML_CDATA_SECTION_NODE:
      if (options.bare_cdata) {
        if (node->content != nullptr) out->append(reinterpret_cast<const char*>(node->content));
        return;
      }
      AppendCData(node->content, options.max_code_point, out);
      return;
    case XML_COMMENT_NODE:
      if (options.formatted && depth >= 1) AppendIndent(depth, out);
      out->append("<!--");
      AppendWithCrLf(node->content, out);
      out->append("-->");
      return;
    case XML_PI_NODE:
      if (options.formatted && depth >= 1) AppendIndent(depth, out);
      out->append("<?");
      out->append(reinterpret_cast<const char*>(node->name));
      out->push_back(' ');
      if (node->content != nullptr) out->append(reinterpret_cast<const char*>(node->content));
      out->append("?>");
      return;
    case XML_ENTITY_REF_NODE:
      out->push_back('&');
      out->append(reinterpret_cast<const char*>(node->name));
      out->push_back(';');
      return;
    default:
      return;  // DTDs and other declarations are not written.
  }
}

std::string WriteXmlDocument(const xmlDoc* doc, const XmlWriteOptions& options) {
  std::string out;
  if (doc == nullptr) return out;
  bool first = true;
  for (const xmlNode* n = doc->children; n != nullptr; n = n->next) {
    switch (n->type) {
      case XML_ELEMENT_NODE:
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        break;
      default:
        continue;
    }
    if (!first) out.append("\r\n");
    first = false;
    if (options.formatted && n->type == XML_COMMENT_NODE) out.append("\r\n");
    WriteXmlNode(n, 0, options, &out);
  }
  return out;
}
