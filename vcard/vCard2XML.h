// vCard import: turns the first vCard of a list of text lines into one
// address-book entry, a `vCard` element in XML.
//
// Entry form: "<vCard>", the elements of the recognised property lines in line
// order, "</vCard>"; no declaration and no white space between tags. The only
// attribute is xml:space="preserve", on an element whose text holds a line
// break (a decoded "=0D=0A", an escaped "\n"), so that the store keeps it.
//
// Lines: a line that begins with a blank or a TAB continues the line before
// it without that one character (folding). Property names match in any ASCII
// letter case and without a group prefix ("item1.EMAIL" is EMAIL; a group is
// one name of ASCII letters, digits and "-", so ".FN" or "e.g.NOTE" name no
// property). Parameters run from the name to the first ":" outside double
// quotes, so a quoted parameter value may hold ":", ";" and ","; they are
// never part of a value. A value whose parameters name QUOTED-PRINTABLE is
// decoded; a line of it that ends with "=" goes on with the next line, unless
// an empty line comes between them (as phones write a value that fills its
// last line exactly): then the value ends there. In a card with an empty line
// after every line (CR CR LF line ends) empty lines are passed over.
//
// Text: each value is read on its own. A value with CHARSET=UTF-8, and every
// value of a VERSION:4.0 card, is UTF-8: each valid UTF-8 sequence is one
// character and every other byte a Windows-1252 character. A value without
// CHARSET is UTF-8 when its bytes are valid UTF-8 holding at least one
// multi-byte sequence, otherwise Windows-1252. A value whose CHARSET names
// Windows-1252, ISO-8859-1 or US-ASCII is Windows-1252; one that names
// another set (Shift_JIS, ISO-8859-7, KOI8-R, GB2312, Big5, EUC-JP, ...) is
// decoded with iconv before its escapes and fields are read (see
// declared_charset.h); a name that iconv cannot use leaves the value
// Windows-1252. The entry is UTF-16 and keeps every character; a NUL byte
// and the other characters that XML cannot hold are dropped.
//
// Escapes: in 3.0 and 4.0 cards "\,", "\;", "\\", "\:", "\"" and "\n"/"\N"
// are decoded, in other cards (2.1, or no VERSION line) "\;" alone; another
// backslash stays. Quoted-printable decoding comes first. An escaped
// separator does not separate the fields of N, ADR, ORG, NICKNAME, CATEGORIES
// and GEO.
//
// Type words (TEL, ADR, LABEL, EMAIL) come from bare parameters (TEL;CELL)
// and TYPE=x,y lists; one that cannot name an element (TYPE=2ND, "Summer
// house") is dropped, and a property left without type words is written as
// one that had none (ADR and LABEL: INTL, POSTAL, PARCEL, WORK; TEL: VOICE).
// A CLASS value that cannot name an element gives no CLASS element. Every
// value, REV included, is escaped as element content, and characters that
// XML cannot hold are dropped, so the entry text is always well-formed.
#ifndef VELTRIN_VCARD_VCARD2XML_H_
#define VELTRIN_VCARD_VCARD2XML_H_

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/string_list.h"
#include "vcard/declared_charset.h"

// Converter of one card. A converter is used by one thread at a time; one
// converter may serve several calls in turn.
class TvCard2XML {
 public:
  TvCard2XML() = default;
  ~TvCard2XML() = default;
  TvCard2XML(const TvCard2XML&) = delete;
  TvCard2XML& operator=(const TvCard2XML&) = delete;

  // Cuts the first card out of `Lines` and converts it into `Xml`.
  //
  // The card starts at the first line that IsBeginLine and ends where
  // vcard2xml::TCardEnd says: at its END line; before a further BEGIN line
  // that no AGENT line opens (the card lacked its END line); or, without
  // either, at the last line. An embedded card (an AGENT line with an empty
  // value, then BEGIN ... END) belongs to the card but is not converted.
  //
  // On return:
  //  - card found: every line before the card and the card itself, up to and
  //    including its END line, are gone from `Lines`; what followed the card
  //    (from a BEGIN line that ended it on) stays, in order and unchanged.
  //    `Xml` holds the entry, never empty (at least "<vCard></vCard>").
  //  - no card: `Lines` is empty and `Xml` is empty.
  // So `Lines` always shrinks, and a caller that repeats the call while
  // `Lines` is not empty stops after at most one call more than there are
  // cards; each non-empty `Xml` is one entry to store.
  //
  // Malformed text never fails the call. Only std::bad_alloc can leave it;
  // the card's lines are then already removed and `Xml` is unfinished.
  //
  // Cost: removing the card moves the lines that follow it once, so a feed
  // should hand over the upload a few cards at a time rather than keep one
  // list of a whole large upload.
  void ConvertFirstCard(TStringList& Lines, std::u16string& Xml);

 private:
  // One recognised property line, unfolded and decoded.
  struct TProperty {
    int index = -1;      // in vcard2xml::PropertyNames
    std::string params;  // between the name and the value, without the ";"
    std::string value;   // quoted-printable decoded; escapes still in it
    vcard2xml::DeclaredCharset charset = vcard2xml::DeclaredCharset::kNone;
    std::string charset_name;  // the CHARSET parameter's value, for kOther
  };

  // Converts the lines in FCardLines and replaces `Xml` by the entry.
  void CardToXml(std::u16string& Xml);
  // Reads FCardLines into the first FPropertyCount entries of FProperties.
  void ReadProperties();

  // The lines of the card being converted, as they stood in the input, BEGIN
  // and END lines included, without empty lines and without the lines of an
  // embedded card.
  TStringList FCardLines;
  // The indexes in FCardLines of the lines that an empty line stood before,
  // in ascending order.
  std::vector<int> FLinesAfterEmpty;
  // The card's properties; kept between calls to keep their storage.
  std::vector<TProperty> FProperties;
  std::size_t FPropertyCount = 0;
};

// The routines that the converter's line processing and property writers
// share. They keep no state; all are safe to call from any thread.
namespace vcard2xml {

// The bounds of a card: a line that, with the bytes 0..32 trimmed from both
// ends, a UTF-8 byte-order mark and a group prefix ("item1.") removed and
// a-z upper-cased, reads "BEGIN:VCARD" or "END:VCARD".
bool IsBeginLine(std::string_view line);
bool IsEndLine(std::string_view line);

// Finds where a card ends, one line at a time: give it the lines from the
// card's BEGIN line on, in order, empty lines included; each answer places
// the line. An AGENT line whose value is empty (blanks aside) followed, past
// empty lines, by a BEGIN line opens an embedded card, which runs to its own
// END line and may embed further cards the same way. Any other BEGIN line
// opens the next card: the card (and any embedded card in it) lacked its END
// line. Cheap enough to run over every line of an upload.
class TCardEnd {
 public:
  enum Place {
    kCardLine,      // a line of the card (the BEGIN line, an empty line)
    kEmbeddedLine,  // a line of an embedded card, its bounds included
    kLastLine,      // the card's END line: the card ends with it
    kNextCard,      // a BEGIN line of the next card: the card ended before it
  };
  Place Next(std::string_view line);

 private:
  bool begun_ = false;  // the BEGIN line was given
  bool agent_ = false;  // the last non-empty line opens an embedded card
  int depth_ = 0;       // embedded cards open
};

// The recognised property names; the index selects the writer.
constexpr std::size_t kPropertyCount = 28;
extern const std::array<std::string_view, kPropertyCount> PropertyNames;

// Replaces "&" by "&amp;" first, then <, >, '"' and "'" by "&lt;", "&gt;",
// "&quot;" and "&apos;". Everything else stays.
std::string XmlEscape(const std::string& text);

// Index from 0 of the first table entry equal to `text`, or -1. With `exact`
// the comparison is byte for byte, otherwise letter case is ignored.
int IndexOfText(const std::string& text, const std::string_view* table, std::size_t count,
                bool exact);
template <std::size_t N>
int IndexOfText(const std::string& text, const std::array<std::string_view, N>& table,
                bool exact) {
  return IndexOfText(text, table.data(), N, exact);
}

// A position search: the 1-based position of the first occurrence of
// `pattern` in `text`, 0 when there is none or the pattern is empty.
using PosFunction = std::function<int(const std::string& pattern, const std::string& text)>;

// The plain byte-wise search.
int PlainPos(const std::string& pattern, const std::string& text);

// Which bytes start a two-byte character in a code page.
using LeadByteTable = std::array<bool, 256>;

// The lead bytes of the system's code page (none for Windows-1252).
LeadByteTable CodePageLeadBytes();

// The search of a double-byte code page: matches are tried only where a
// character starts, never at the trail byte of a two-byte character, and the
// pattern and the text each end at their first NUL byte.
int MultiBytePos(const std::string& pattern, const std::string& text,
                 const LeadByteTable& lead_bytes);

// PlainPos when `lead_bytes` holds no lead byte (a single-byte code page),
// otherwise MultiBytePos over a copy of the table.
PosFunction ChooseSearchPos(const LeadByteTable& lead_bytes);

// The module's position search, chosen once from the system's code page when
// the program starts; only read afterwards. Used by FetchToken only.
extern const PosFunction SearchPos;

// Takes the text before the first `delimiter` in `source` and returns it;
// with `del` the token and the delimiter are removed from `source`. Without
// a delimiter (or with an empty source) the whole source is returned and,
// with `del`, `source` becomes empty. Without `del` `source` never changes.
// The delimiter is found with SearchPos (plain search for a lone NUL).
std::string FetchToken(std::string& source, const std::string& delimiter, bool del);
// The same with a given position search.
std::string FetchTokenWith(std::string& source, const std::string& delimiter, bool del,
                           const PosFunction& search);

// Appends `text` to `list` unless it is empty.
void AddIfNotEmpty(TStringList& list, const std::string& text);

// Appends the non-empty pieces of `text` between `separator`s to `list`.
void SplitByChar(TStringList& list, const std::string& text, char separator);

// Splits a property text "parameters:value" into its type words (returned)
// and `value`. The parameters end at the first ":" outside double quotes (at
// the first ":" when the quotes do not close); without ":" there are no type
// words and the value is the whole text. Parameters end at ";" outside
// quotes; a bare parameter gives its comma-separated words, TYPE=x,y (name in
// any letter case) gives x and y, any other name=value parameter (CHARSET=,
// ENCODING=, PREF=1, ...) and the one naming QUOTED-PRINTABLE give none. Each
// word loses its double quotes and surrounding bytes 0..32, is upper-cased
// (a-z only), and is kept only when it can name an element: an ASCII letter
// or "_", then ASCII letters, digits, "-", "." and "_".
TStringList SplitTypesAndValue(const std::string& text, std::string& value);

// The structured writers: each takes a property text (parameters, ":" and
// value, or the value alone), reads it as a vCard 2.1 value in Windows-1252
// and returns the element text.
std::u16string NameToXml(const std::string& text);
std::u16string NicknamesToXml(const std::string& text);
std::u16string AdrToXml(const std::string& text);
std::u16string LabelToXml(const std::string& text);
std::u16string TelToXml(const std::string& text);
std::u16string EmailToXml(const std::string& text);
std::u16string GeoToXml(const std::string& text);
std::u16string OrgToXml(const std::string& text);
std::u16string CategoriesToXml(const std::string& text);
// AGENT cards are not imported: always empty.
std::u16string AgentToXml(const std::string& text);

}  // namespace vcard2xml

#endif  // VELTRIN_VCARD_VCARD2XML_H_
