// vCard import: turns the first vCard of a list of text lines into one
// address-book entry, a `vCard` element in XML.
//
// All text the converter reads is 8-bit text in the system's code page
// (Windows-1252); the entry it writes is UTF-16, each byte widened through the
// code page. A CHARSET parameter is never looked at: a value whose bytes are
// UTF-8 is stored as the code page's reading of those bytes.
//
// The entry is not checked for well-formedness. Type words, the CLASS value
// and the REV value are written unescaped, so a card such as "CLASS:" or
// "REV:a&b" gives text that does not parse; whoever stores the entry parses it
// and refuses such a card.
//
// Entry form: "<vCard>", the elements of the recognised property lines in line
// order, "</vCard>"; no declaration, attributes or white space between tags.
// Property names match in any ASCII letter case and without a group prefix
// ("item1.EMAIL" is EMAIL; a group is one name of ASCII letters, digits and
// "-", so ".FN" or "e.g.NOTE" name no property). Type parameters may be bare words (TEL;CELL) or
// TYPE=x lists; other name=value parameters give no type.
#ifndef VELTRIN_VCARD_VCARD2XML_H_
#define VELTRIN_VCARD_VCARD2XML_H_

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/string_list.h"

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
  // The card starts at the first line that reads "BEGIN:VCARD" and ends at the
  // first line after it that reads "END:VCARD" (a line "reads" a word when,
  // with the bytes 0..32 trimmed from both ends and a-z upper-cased, it equals
  // the word); without an END line the card runs to the last line. A BEGIN
  // line inside a card does not nest.
  //
  // On return:
  //  - card found: every line before the card and the card itself, up to and
  //    including its END line, are gone from `Lines`; what followed the card
  //    stays, in order and unchanged. `Xml` holds the entry, never empty (at
  //    least "<vCard></vCard>").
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
  // Converts the lines in FCardLines and replaces `Xml` by the entry.
  void CardToXml(std::u16string& Xml);

  // The lines of the card being converted, as they stood in the input, BEGIN
  // and END lines included, without empty lines.
  TStringList FCardLines;
};

// The routines that the converter's line processing and property writers
// share. They keep no state; all are safe to call from any thread.
namespace vcard2xml {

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

// Splits a property text "types:value" into its type words (returned) and
// `value`. Without ":" there are no type words and the value is the whole
// text; otherwise the value is everything after the first ":". The type text
// is split at ";" and ","; from each piece double quotes are removed; a piece
// "TYPE=x" (name in any letter case) gives the word x, any other piece holding
// "=" (CHARSET=, ENCODING=, PREF=1, ...) gives none, any other non-empty piece
// is itself a word. Words are upper-cased (a-z only).
TStringList SplitTypesAndValue(const std::string& text, std::string& value);

// The structured writers: each takes the property text (parameters, ":" and
// value, or the value alone) and returns the element text.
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
