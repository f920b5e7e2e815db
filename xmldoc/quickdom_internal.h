// Helpers shared inside xmldoc/: the document store's reading and writing
// rules, for TQuickDom and its transformation code.
#ifndef VELTRIN_XMLDOC_QUICKDOM_INTERNAL_H_
#define VELTRIN_XMLDOC_QUICKDOM_INTERNAL_H_

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <string>
#include <vector>

// Reads `bytes` as an XML document by the store's reading rules: the
// encoding comes from the byte-order mark alone (EF BB BF UTF-8, FF FE
// UTF-16LE, FE FF UTF-16BE, none: one byte per character, ISO-8859-1; a
// declared "ISO-8859-1" after a UTF-8 mark also reads byte by byte); the
// declaration becomes the first top-level node, a processing instruction
// named "xml" with rebuilt data; with `normalise_space`, character data is
// trimmed and inner white space collapsed, except inside
// xml:space="preserve"; names may hold only ASCII letters, digits, "-",
// ".", ":" and "_". Never loads external entities, DTDs or network
// resources.
//
// `source_path` names the source in error lines and becomes the document's
// URL (base of relative references); empty for text from memory.
//
// Returns the new document (the caller frees it with xmlFreeDoc), or
// nullptr on failure with at most one line appended to *errors:
// "File: <path>. Line: <n> Col: <n> Error: <message>" (source "<unknown>"
// for a character not allowed in XML or a broken UTF-8/UTF-16 sequence).
// The name failure appends nothing. *out_charset (when not null) receives
// "UTF-8", "UTF-16LE", "UTF-16BE" or "ISO-8859-1". Either pointer may be
// null.
//
// With `strict_namespaces`, a namespace error (a prefix that no namespace
// declaration binds, a namespaced attribute given twice, a reserved prefix
// misused) fails the read like any other error, so that what is read stays
// readable for namespace-aware tools; without it such a text is read as it
// stands, prefixes kept in the names.
xmlDocPtr ReadXmlDocument(const std::string& bytes,
                          const std::string& source_path, bool normalise_space,
                          std::string* out_charset,
                          std::vector<std::string>* errors,
                          bool strict_namespaces = false);

// Installs the process-wide loader of external resources: it refuses
// everything while ReadXmlDocument runs on the calling thread (external
// entities, external DTDs) and anything with a network address at any
// time; other loads of whole local files (a stylesheet's imports,
// document()) get through. Called once by QuickDomInitialize().
void InstallRefusingEntityLoader();

// Reads a whole file into *bytes. False when it cannot be opened or read,
// with errno telling why.
bool ReadFileBytes(const std::string& path, std::string* bytes);

// The system's text for an errno value, such as "No space left on device".
std::string SystemErrorText(int err);

// How the document writer renders nodes.
struct XmlWriteOptions {
  bool formatted = true;    // line breaks and two-blank indentation
  bool bare_cdata = false;  // CDATA sections as their text alone
  // The largest character that the output's encoding holds. One beyond it
  // in a CDATA section is written as a reference between two sections.
  uint32_t max_code_point = 0x10FFFF;
};

// The text of a whole document, in UTF-8: each top-level node rendered by
// the writer's rules, joined by CR LF. Text and attribute values come out
// in ASCII (everything outside tab and 0x20..0x7E as decimal references);
// names, comments and processing-instruction data as they are.
std::string WriteXmlDocument(const xmlDoc* doc, const XmlWriteOptions& options);

// The text of one node and its subtree, in UTF-8, rendered at `depth` (the
// document element has depth 0).
void WriteXmlNode(const xmlNode* node, int depth, const XmlWriteOptions& options,
                  std::string* out);

// Makes `ctx` use its own concat, contains, substring-before,
// substring-after and translate in place of libxml2's. Those give the same
// results but may take time quadratic in their arguments' length within
// one step, where libxml2 never looks at the step limit (concat measures
// its growing result again for every argument; the searches compare
// naively; translate looks each character up in the from-string). These
// run in linear time and charge the context's step count: one step per
// argument, and four per byte that they read or allocate (each argument's
// string value, their search and translation tables, the result, charged
// before it is allocated), plus one per 64 KiB scanned. They fail with
// XPATH_OP_LIMIT_EXCEEDED once the count passes opLimit, which they read
// between arguments and between chunks of work, so a limit lowered from
// another thread also stops them.
//
// With every byte charged four steps, the strings these functions make in
// one evaluation stay below opLimit / 4 bytes: 50 MB under a budget of
// 200 million steps, where a single libxml2 step could
// build strings of any size. A byte costs far less time than a step of
// libxml2's (under a nanosecond against tens), so the rate also makes these
// functions no cheaper to abuse in time than ordinary steps, while a site's
// expressions, which test short fields, spend little of a budget on them.
void UseCostedStringFunctions(xmlXPathContext* ctx);

#endif  // VELTRIN_XMLDOC_QUICKDOM_INTERNAL_H_
