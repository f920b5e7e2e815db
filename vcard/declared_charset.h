// The character sets that a vCard value's CHARSET parameter declares.
//
// UTF-8 and Windows-1252 the converter reads itself. Every other declared
// set (Shift_JIS, ISO-8859-7, KOI8-R, GB2312, Big5, EUC-JP, ...) is decoded
// with the C library's iconv into UTF-8.
#ifndef VELTRIN_VCARD_DECLARED_CHARSET_H_
#define VELTRIN_VCARD_DECLARED_CHARSET_H_

#include <string>
#include <string_view>

namespace vcard2xml {

enum class DeclaredCharset {
  kNone,         // no CHARSET parameter
  kUtf8,         // "UTF-8", "UTF8"
  kWindows1252,  // Windows-1252 and the names read as it (below)
  kOther,        // any other name: DecodeDeclared
};

// What a CHARSET name stands for, letter case ignored. ISO-8859-1 and
// US-ASCII (and their usual aliases) are read as Windows-1252, their
// superset, as web browsers read them: files that declare ISO-8859-1 often
// hold Windows-1252's characters 0x80 to 0x9F (euro sign, curly quotes).
DeclaredCharset ClassifyCharset(std::string_view name);

// Decodes `bytes`, declared to be in the character set `name`, into `utf8`
// with iconv. A byte that starts no valid sequence, and an unfinished
// sequence at the end, is read as Windows-1252, one character per byte; the
// rest of the value decodes all the same. Shift_JIS is read as Windows-31J
// (CP932) and GB2312 as GBK, the supersets that the programs writing those
// names use, which also read ASCII bytes (the backslash) as ASCII.
//
// False, `utf8` unchanged, when iconv does not know the name, when the name
// holds characters other than ASCII letters, digits, "-", "_", ".", ":" or is
// longer than 40 bytes, or when the set does not read the printable ASCII
// characters as themselves (UTF-16, UTF-7, EBCDIC): a vCard line's names,
// parameters and separators are ASCII, so such a declaration cannot be true.
//
// Thread-safe: descriptors are kept for reuse in a pool under a mutex, each
// used by one call at a time.
bool DecodeDeclared(std::string_view name, const std::string& bytes, std::string& utf8);

}  // namespace vcard2xml

#endif  // VELTRIN_VCARD_DECLARED_CHARSET_H_
