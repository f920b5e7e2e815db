#include "vcard/vCard2XML.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/codepage.h"
#include "vcard/quoted_printable.h"

namespace vcard2xml {

const std::array<std::string_view, kPropertyCount> PropertyNames = {
    "FN",    "N",      "NICKNAME", "PHOTO",  "BDAY",       "ADR",    "LABEL",
    "TEL",   "EMAIL",  "MAILER",   "TZ",     "GEO",        "TITLE",  "ROLE",
    "LOGO",  "AGENT",  "ORG",      "CATEGORIES", "NOTE",   "PRODID", "REV",
    "SORT-STRING", "SOUND", "URL", "UID",    "VERSION",    "CLASS",  "KEY",
};

namespace {

// Indexes into PropertyNames.
enum Property {
  kFn = 0, kN, kNickname, kPhoto, kBday, kAdr, kLabel, kTel, kEmail, kMailer, kTz, kGeo,
  kTitle, kRole, kLogo, kAgent, kOrg, kCategories, kNote, kProdId, kRev, kSortString,
  kSound, kUrl, kUid, kVersion, kClass, kKey,
};

const std::string kSemicolon = ";";

// The code page's lead bytes when it has any, for the piece search below;
// chosen once at start-up, like SearchPos.
const LeadByteTable kLeadBytes = CodePageLeadBytes();
const bool kHasLeadBytes =
    std::find(kLeadBytes.begin(), kLeadBytes.end(), true) != kLeadBytes.end();

// The piece of `text` that starts at `at`: the bytes up to the next
// `separator`, found as FetchToken finds it (in a double-byte code page only
// where a character starts, and not beyond a NUL byte). `at` moves past that
// separator, or to the end of the text when there is none. Each call costs
// the length of its piece, so walking a whole text is linear.
std::string NextPiece(const std::string& text, std::size_t& at, char separator) {
  const std::size_t start = at;
  std::size_t found = std::string::npos;
  if (!kHasLeadBytes) {
    found = text.find(separator, start);
  } else {
    for (std::size_t i = start; i < text.size() && text[i] != '\0';) {
      if (text[i] == separator) {
        found = i;
        break;
      }
      const bool pair = kLeadBytes[static_cast<unsigned char>(text[i])] && i + 1 < text.size() &&
                        text[i + 1] != '\0';
      i += pair ? 2 : 1;
    }
  }
  if (found == std::string::npos) {
    at = text.size();
    return text.substr(start);
  }
  at = found + 1;
  return text.substr(start, found - start);
}

// Code page byte -> UTF-16, taken once from the code page module.
const std::array<char16_t, 256>& WideTable() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = codepage::ByteToWide(static_cast<unsigned char>(b));
    return t;
  }();
  return table;
}

void AppendWidened(std::u16string& out, const std::string& text) {
  const std::array<char16_t, 256>& table = WideTable();
  std::size_t at = out.size();
  out.resize(at + text.size());
  for (unsigned char c : text) out[at++] = table[c];
}

std::u16string Widen(const std::string& text) {
  std::u16string out;
  AppendWidened(out, text);
  return out;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

void AsciiUpperInPlace(std::string& text) {
  for (char& c : text) c = AsciiUpper(c);
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

// Appends `text` without its leading (and with `both`, trailing) bytes 0..32.
void AppendTrimmed(std::string& out, const std::string& text, bool both) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlankOrControl(text[first])) ++first;
  if (both) {
    while (last > first && IsBlankOrControl(text[last - 1])) --last;
  }
  out.append(text, first, last - first);
}

// True when `line`, trimmed of bytes 0..32 and with a-z upper-cased, is `word`
// (an upper-case ASCII word).
bool Reads(const std::string& line, std::string_view word) {
  std::size_t first = 0;
  std::size_t last = line.size();
  while (first < last && IsBlankOrControl(line[first])) ++first;
  while (last > first && IsBlankOrControl(line[last - 1])) --last;
  if (last - first != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (AsciiUpper(line[first + i]) != word[i]) return false;
  }
  return true;
}

// True when the bytes hold "QUOTED-PRINTABLE" in any ASCII letter case.
bool HoldsEncodingWord(const char* text, std::size_t size) {
  static constexpr std::string_view kWord = "QUOTED-PRINTABLE";
  if (size < kWord.size()) return false;
  for (std::size_t at = 0; at + kWord.size() <= size; ++at) {
    std::size_t i = 0;
    while (i < kWord.size() && AsciiUpper(text[at + i]) == kWord[i]) ++i;
    if (i == kWord.size()) return true;
  }
  return false;
}

// The head of a quoted-printable line without the piece that names the
// encoding: pieces end after each ";", pieces holding the word are dropped,
// and one trailing ";" of the result is removed.
std::string RemoveEncodingParameter(const std::string& head) {
  std::string kept;
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = head.find(';', start);
    if (semi == std::string::npos) {
      std::size_t size = head.size() - start;
      if (size > 0 && !HoldsEncodingWord(head.data() + start, size)) kept.append(head, start, size);
      break;
    }
    std::size_t size = semi + 1 - start;
    if (!HoldsEncodingWord(head.data() + start, size)) kept.append(head, start, size);
    start = semi + 1;
  }
  if (!kept.empty() && kept.back() == ';') kept.pop_back();
  return kept;
}

// Consumes the folded lines (starting with a blank or a TAB) after `cursor`
// and returns them trimmed and run together; `cursor` ends on the last line
// consumed.
std::string ReadFoldedLines(const TStringList& lines, int& cursor) {
  std::string folded;
  while (cursor + 1 < lines.Count()) {
    const std::string& next = lines[cursor + 1];
    if (next.empty() || (next[0] != ' ' && next[0] != '\t')) break;
    AppendTrimmed(folded, next, true);
    ++cursor;
  }
  return folded;
}

void AppendEscaped(std::string& out, const std::string& text) {
  std::size_t done = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* ref;
    switch (text[i]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&apos;"; break;
      default: continue;
    }
    out.append(text, done, i - done);
    out += ref;
    done = i + 1;
  }
  out.append(text, done, std::string::npos);
}

// "<tag>", the escaped text, "</tag>".
void AppendElement(std::string& out, std::string_view tag, const std::string& text) {
  out += '<';
  out += tag;
  out += '>';
  AppendEscaped(out, text);
  out += "</";
  out += tag;
  out += '>';
}

// "<tag>", the text as it stands, "</tag>".
void AppendRawElement(std::string& out, std::string_view tag, const std::string& text) {
  out += '<';
  out += tag;
  out += '>';
  out += text;
  out += "</";
  out += tag;
  out += '>';
}

// One empty element per type word, written as it stands.
void AppendTypeElements(std::string& out, const TStringList& words) {
  for (const std::string& word : words.Lines()) {
    out += '<';
    out += word;
    out += "/>";
  }
}

// Takes pieces at ";" one after another; a non-empty piece gives the element
// of its position. What follows the last position is dropped.
template <std::size_t N>
void AppendPieces(std::string& out, const std::string& text, const char* const (&tags)[N]) {
  std::size_t at = 0;
  for (const char* tag : tags) {
    const std::string piece = NextPiece(text, at, ';');
    if (!piece.empty()) AppendElement(out, tag, piece);
  }
}

void AppendAddressTypes(std::string& out, TStringList& words) {
  if (words.Empty()) {
    for (const char* word : {"INTL", "POSTAL", "PARCEL", "WORK"}) words.Add(word);
  }
  AppendTypeElements(out, words);
}

void AppendName(std::string& out, const std::string& text) {
  static const char* const kTags[] = {"FAMILY", "GIVEN", "MIDDLE", "PREFIX", "SUFFIX"};
  out += "<N>";
  AppendPieces(out, text, kTags);
  out += "</N>";
}

void AppendNicknames(std::string& out, const std::string& text) {
  TStringList pieces;
  SplitByChar(pieces, text, ',');
  for (const std::string& piece : pieces.Lines()) AppendElement(out, "NICKNAME", piece);
}

void AppendCategories(std::string& out, const std::string& text) {
  TStringList pieces;
  SplitByChar(pieces, text, ',');
  out += "<CATEGORIES>";
  for (const std::string& piece : pieces.Lines()) AppendElement(out, "KEYWORD", piece);
  out += "</CATEGORIES>";
}

void AppendOrg(std::string& out, const std::string& text) {
  std::size_t at = 0;
  const std::string name = NextPiece(text, at, ';');
  out += "<ORG>";
  AppendElement(out, "ORGNAME", name);
  TStringList units;
  SplitByChar(units, text.substr(at), ',');
  for (const std::string& unit : units.Lines()) AppendElement(out, "ORGUNIT", unit);
  out += "</ORG>";
}

void AppendGeo(std::string& out, const std::string& text) {
  std::size_t at = 0;
  const std::string lat = NextPiece(text, at, ';');
  const std::string lon = NextPiece(text, at, ';');
  out += "<GEO>";
  AppendElement(out, "LAT", lat);
  AppendElement(out, "LON", lon);
  out += "</GEO>";
}

void AppendTel(std::string& out, const std::string& text) {
  std::string value;
  TStringList words = SplitTypesAndValue(text, value);
  out += "<TEL>";
  AppendElement(out, "NUMBER", value);
  bool has_kind = false;
  for (const char* kind : {"VOICE", "FAX", "VIDEO", "PAGER", "MODEM"}) {
    if (words.IndexOf(kind) >= 0) has_kind = true;
  }
  if (!has_kind) words.Add("VOICE");
  AppendTypeElements(out, words);
  out += "</TEL>";
}

void AppendAdr(std::string& out, const std::string& text) {
  static const char* const kTags[] = {"POBOX",  "EXTADR", "STREET", "LOCALITY",
                                      "REGION", "PCODE",  "CTRY"};
  std::string value;
  TStringList words = SplitTypesAndValue(text, value);
  out += "<ADR>";
  AppendAddressTypes(out, words);
  AppendPieces(out, value, kTags);
  out += "</ADR>";
}

void AppendLabel(std::string& out, const std::string& text) {
  std::string value;
  TStringList words = SplitTypesAndValue(text, value);
  out += "<LABEL>";
  AppendAddressTypes(out, words);
  AppendElement(out, "LINE", value);
  out += "</LABEL>";
}

void AppendEmail(std::string& out, const std::string& text) {
  std::string value;
  TStringList words = SplitTypesAndValue(text, value);
  out += "<EMAIL>";
  AppendElement(out, "USERID", value);
  int pref = words.IndexOf("PREF");
  if (pref >= 0) {
    out += "<PREF/>";
    words.Delete(pref);
  }
  if (!words.Empty()) {
    out += '<';
    AppendEscaped(out, words[0]);
    out += "/>";
  }
  out += "</EMAIL>";
}

// Adds one type word from a piece of a type text (see SplitTypesAndValue).
void AddTypeWord(TStringList& words, std::string piece) {
  piece.erase(std::remove(piece.begin(), piece.end(), '"'), piece.end());
  std::size_t eq = piece.find('=');
  if (eq != std::string::npos) {
    if (!SameText(piece.substr(0, eq), "TYPE")) return;  // CHARSET=, ENCODING=, PREF=1, ...
    piece.erase(0, eq + 1);
  }
  if (piece.empty()) return;
  AsciiUpperInPlace(piece);
  words.Add(piece);
}

// Drops a group prefix ("item1." in "ITEM1.EMAIL"): one group name of ASCII
// letters, digits and "-", not empty, and the "." after it. Anything else
// stays, so that text which is no group (".FN", "E.G.NOTE", a folded line
// that begins with a blank) never passes for a property name.
void StripGroup(std::string& name) {
  std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string::npos) return;
  for (std::size_t i = 0; i < dot; ++i) {
    char c = name[i];
    bool group_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-';
    if (!group_char) return;
  }
  name.erase(0, dot + 1);
}

int NulEnd(const std::string& text) {
  std::size_t nul = text.find('\0');
  return static_cast<int>(nul == std::string::npos ? text.size() : nul);
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

int IndexOfText(const std::string& text, const std::string_view* table, std::size_t count,
                bool exact) {
  for (std::size_t i = 0; i < count; ++i) {
    bool equal = exact ? std::string_view(text) == table[i] : SameText(text, std::string(table[i]));
    if (equal) return static_cast<int>(i);
  }
  return -1;
}

int PlainPos(const std::string& pattern, const std::string& text) {
  if (pattern.empty()) return 0;
  std::size_t at = text.find(pattern);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

LeadByteTable CodePageLeadBytes() {
  LeadByteTable table{};
  for (int b = 0; b < 256; ++b) table[b] = codepage::IsLeadByte(static_cast<unsigned char>(b));
  return table;
}

int MultiBytePos(const std::string& pattern, const std::string& text,
                 const LeadByteTable& lead_bytes) {
  const int pattern_size = NulEnd(pattern);
  const int text_size = NulEnd(text);
  if (pattern_size == 0) return 0;
  int at = 0;
  while (at + pattern_size <= text_size) {
    if (std::memcmp(text.data() + at, pattern.data(), pattern_size) == 0) return at + 1;
    // Step over a whole character: a lead byte takes its trail byte along.
    bool lead = lead_bytes[static_cast<unsigned char>(text[at])];
    at += (lead && at + 1 < text_size) ? 2 : 1;
  }
  return 0;
}

PosFunction ChooseSearchPos(const LeadByteTable& lead_bytes) {
  for (bool lead : lead_bytes) {
    if (lead) {
      return [lead_bytes](const std::string& pattern, const std::string& text) {
        return MultiBytePos(pattern, text, lead_bytes);
      };
    }
  }
  return PlainPos;
}

// Set during static initialisation of this module; module routines are not
// called from other static initialisers.
const PosFunction SearchPos = ChooseSearchPos(CodePageLeadBytes());

std::string FetchTokenWith(std::string& source, const std::string& delimiter, bool del,
                           const PosFunction& search) {
  int at = 0;
  if (!source.empty()) {
    at = (delimiter.size() == 1 && delimiter[0] == '\0') ? PlainPos(delimiter, source)
                                                         : search(delimiter, source);
  }
  if (at == 0) {
    if (!del) return source;
    std::string token = std::move(source);
    source.clear();
    return token;
  }
  std::string token = source.substr(0, at - 1);
  if (del) source.erase(0, at - 1 + delimiter.size());
  return token;
}

std::string FetchToken(std::string& source, const std::string& delimiter, bool del) {
  return FetchTokenWith(source, delimiter, del, SearchPos);
}

void AddIfNotEmpty(TStringList& list, const std::string& text) {
  if (!text.empty()) list.Add(text);
}

void SplitByChar(TStringList& list, const std::string& text, char separator) {
  std::size_t at = 0;
  while (at < text.size()) AddIfNotEmpty(list, NextPiece(text, at, separator));
}

TStringList SplitTypesAndValue(const std::string& text, std::string& value) {
  TStringList words;
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    value = text;
    return words;
  }
  value = text.substr(colon + 1);
  std::size_t start = 0;
  while (start < colon) {
    std::size_t stop = text.find_first_of(";,", start);
    if (stop > colon) stop = colon;
    AddTypeWord(words, text.substr(start, stop - start));
    start = stop + 1;
  }
  return words;
}

std::u16string NameToXml(const std::string& text) {
  std::string out;
  AppendName(out, text);
  return Widen(out);
}

std::u16string NicknamesToXml(const std::string& text) {
  std::string out;
  AppendNicknames(out, text);
  return Widen(out);
}

std::u16string AdrToXml(const std::string& text) {
  std::string out;
  AppendAdr(out, text);
  return Widen(out);
}

std::u16string LabelToXml(const std::string& text) {
  std::string out;
  AppendLabel(out, text);
  return Widen(out);
}

std::u16string TelToXml(const std::string& text) {
  std::string out;
  AppendTel(out, text);
  return Widen(out);
}

std::u16string EmailToXml(const std::string& text) {
  std::string out;
  AppendEmail(out, text);
  return Widen(out);
}

std::u16string GeoToXml(const std::string& text) {
  std::string out;
  AppendGeo(out, text);
  return Widen(out);
}

std::u16string OrgToXml(const std::string& text) {
  std::string out;
  AppendOrg(out, text);
  return Widen(out);
}

std::u16string CategoriesToXml(const std::string& text) {
  std::string out;
  AppendCategories(out, text);
  return Widen(out);
}

std::u16string AgentToXml(const std::string&) { return std::u16string(); }

}  // namespace vcard2xml

using namespace vcard2xml;

void TvCard2XML::ConvertFirstCard(TStringList& Lines, std::u16string& Xml) {
  FCardLines.Clear();
  const int count = Lines.Count();
  int begin = 0;
  while (begin < count && !Reads(Lines[begin], "BEGIN:VCARD")) ++begin;
  int end = count;
  for (int i = begin; i < count; ++i) {
    if (Lines[i].empty()) continue;
    bool is_end = Reads(Lines[i], "END:VCARD");
    // Every walked line is removed below, so the text is moved, not copied.
    FCardLines[FCardLines.Add(std::string())].swap(Lines[i]);
    if (is_end) {
      end = i;
      break;
    }
  }
  if (FCardLines.Empty()) {
    Lines.Clear();
    Xml.clear();
    return;
  }
  if (end + 1 >= count) {
    Lines.Clear();
  } else {
    // Shift the rest to the front by swapping, then drop the tail: no line is
    // copied and deleting at the end moves nothing.
    const int removed = end + 1;
    for (int i = removed; i < count; ++i) Lines[i - removed].swap(Lines[i]);
    for (int i = 0; i < removed; ++i) Lines.Delete(Lines.Count() - 1);
  }
  CardToXml(Xml);
}

void TvCard2XML::CardToXml(std::u16string& Xml) {
  Xml = u"<vCard>";
  std::string out;
  const int count = FCardLines.Count();
  // The cursor only moves forward and nothing reads a line behind it, so the
  // current line is taken out of the list.
  for (int cursor = 0; cursor < count; ++cursor) {
    std::string line = std::move(FCardLines[cursor]);

    std::size_t colon = line.find(':');
    if (colon != std::string::npos && HoldsEncodingWord(line.data(), colon)) {
      std::string raw = line.substr(colon + 1);
      // Lines without ":" continue the encoded value.
      while (cursor + 1 < count && FCardLines[cursor + 1].find(':') == std::string::npos) {
        ++cursor;
        raw += "\r\n";
        AppendTrimmed(raw, FCardLines[cursor], false);
      }
      std::string head = RemoveEncodingParameter(line.substr(0, colon));
      line = std::move(head);
      line += ':';
      line += DecodeQuotedPrintable(raw);
      colon = line.find(':');
    }

    // A line without parameters gets ";" after its name as well.
    std::size_t semi = line.find(';');
    if (colon != std::string::npos && (semi == std::string::npos || semi > colon)) {
      line[colon] = ';';
    }

    std::string name = FetchToken(line, kSemicolon, true);
    AsciiUpperInPlace(name);
    StripGroup(name);
    const int property = IndexOfText(name, PropertyNames, true);

    switch (property) {
      case kPhoto:
      case kLogo:
      case kAgent:
      case kSound:
      case kKey:
      case -1:
        continue;  // not imported; folded lines stay lines of their own
      default:
        break;
    }

    std::string value = std::move(line);
    value += ReadFoldedLines(FCardLines, cursor);
    switch (property) {
      case kN: AppendName(out, value); break;
      case kNickname: AppendNicknames(out, value); break;
      case kAdr: AppendAdr(out, value); break;
      case kLabel: AppendLabel(out, value); break;
      case kTel: AppendTel(out, value); break;
      case kEmail: AppendEmail(out, value); break;
      case kGeo: AppendGeo(out, value); break;
      case kOrg: AppendOrg(out, value); break;
      case kCategories: AppendCategories(out, value); break;
      case kRev: AppendRawElement(out, "REV", value); break;
      case kSortString: AppendElement(out, "SORTSTR", value); break;
      case kClass:
        out += "<CLASS><";
        out += value;
        out += "/></CLASS>";
        break;
      default:  // FN, BDAY, MAILER, TZ, TITLE, ROLE, NOTE, PRODID, URL, UID, VERSION
        AppendElement(out, PropertyNames[property], value);
        break;
    }
  }
  AppendWidened(Xml, out);
  Xml += u"</vCard>";
}
