#include "vcard/vCard2XML.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/codepage.h"
#include "vcard/declared_charset.h"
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

// The code page's lead bytes, read once at start-up for the piece search
// below and for SearchPos.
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

// Windows-1252 byte -> UTF-16, taken once from the code page module.
const std::array<char16_t, 256>& WideTable() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = codepage::ByteToWide(static_cast<unsigned char>(b));
    return t;
  }();
  return table;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

bool IsGroupChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A line that continues the line before it: it begins with a blank or a TAB.
bool IsFoldLine(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// True when `text` is a name that the entry can use for an empty element: an
// ASCII letter or "_", then ASCII letters, digits, "-", "." and "_".
bool IsElementName(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!(letter || (i > 0 && other))) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlankOrControl(text[first])) ++first;
  while (last > first && IsBlankOrControl(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool SameAscii(std::string_view text, std::string_view upper_word) {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper_word[i]) return false;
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

// Without its group prefix ("item1." in "item1.EMAIL"): one group name of
// ASCII letters, digits and "-", not empty, and the "." after it. Anything
// else stays, so that text which is no group (".FN", "E.G.NOTE", a folded
// line that begins with a blank) never passes for a property name.
std::string_view WithoutGroup(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos) return name;
  for (std::size_t i = 0; i < dot; ++i) {
    if (!IsGroupChar(name[i])) return name;
  }
  return name.substr(dot + 1);
}

// The index in PropertyNames of a property name as a line writes it (any
// ASCII letter case, with or without group prefix), or -1.
int PropertyIndex(std::string_view name) {
  name = WithoutGroup(name);
  for (std::size_t i = 0; i < kPropertyCount; ++i) {
    if (SameAscii(name, PropertyNames[i])) return static_cast<int>(i);
  }
  return -1;
}

int NulEnd(const std::string& text) {
  std::size_t nul = text.find('\0');
  return static_cast<int>(nul == std::string::npos ? text.size() : nul);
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

// ---- Text ----

// How many bytes the valid UTF-8 sequence at `p` takes (1 to 4), or 0 when
// none starts there (overlong forms and surrogates are not valid).
std::size_t Utf8Length(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  auto tail = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return tail(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (b == 0xE0 && p[1] < 0xA0) return 0;
    if (b == 0xED && p[1] >= 0xA0) return 0;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (b == 0xF0 && p[1] < 0x90) return 0;
    if (b == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// What a text is as UTF-8.
enum Utf8Kind { kNotUtf8 = 0, kAsciiOnly, kMultiByte };

Utf8Kind KindOfText(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  Utf8Kind kind = kAsciiOnly;
  for (std::size_t i = 0; i < n;) {
    // Eight ASCII bytes at a time.
    uint64_t word;
    if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = Utf8Length(p + i, n - i);
    if (len == 0) return kNotUtf8;
    kind = kMultiByte;
    i += len;
  }
  return kind;
}

enum class Charset { kAnsi, kUtf8 };

// Appends `size` bytes at `p`, read in `charset`, to `out` as UTF-16, with
// the characters & < > " ' as references. Returns true when the text holds a
// CR or LF. A byte that starts no valid UTF-8 sequence is read through the
// code page. Characters that an XML document cannot hold are dropped: the
// controls below 0x20 other than TAB, LF and CR, and U+FFFE and U+FFFF (the
// UTF-8 reading never yields a lone surrogate).
bool AppendText(std::u16string& out, const char* p, std::size_t size, Charset charset) {
  const std::array<char16_t, 256>& table = WideTable();
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  bool line_break = false;
  for (std::size_t i = 0; i < size;) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '&': out += u"&amp;"; continue;
        case '<': out += u"&lt;"; continue;
        case '>': out += u"&gt;"; continue;
        case '"': out += u"&quot;"; continue;
        case '\'': out += u"&apos;"; continue;
        case '\r':
        case '\n': line_break = true; break;
        case '\t': break;
        default:
          if (b < 0x20) continue;
          break;
      }
      out += static_cast<char16_t>(b);
      continue;
    }
    const std::size_t len = charset == Charset::kUtf8 ? Utf8Length(bytes + i, size - i) : 0;
    if (len == 0) {
      out += table[b];
      ++i;
      continue;
    }
    char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
    i += len;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else if (c != 0xFFFE && c != 0xFFFF) {
      out += static_cast<char16_t>(c);
    }
  }
  return line_break;
}

// Which backslash escapes the values of a card use: "\;" alone (vCard 2.1),
// or also "\,", "\\", "\:", "\"" and "\n"/"\N" (vCard 3.0 and 4.0).
enum class Escapes { kSemicolonOnly, kAll };

// Reads the field of `text` that starts at `at`, up to the next `separator`
// that no backslash escapes (a separator below 0: to the end), into `field`
// with the escapes decoded; a backslash that starts no escape stays. `at`
// moves past that separator, or to the end of the text.
void NextField(const std::string& text, std::size_t& at, int separator, Escapes escapes,
               std::string& field) {
  field.clear();
  const std::size_t n = text.size();
  std::size_t i = at;
  std::size_t chunk = i;
  while (i < n) {
    const char c = text[i];
    if (c == separator) {
      field.append(text, chunk, i - chunk);
      at = i + 1;
      return;
    }
    if (c != '\\' || i + 1 >= n) {
      ++i;
      continue;
    }
    char decoded = 0;
    switch (text[i + 1]) {
      case ';': decoded = ';'; break;
      case ',': decoded = ','; break;
      case '\\': decoded = '\\'; break;
      case ':': decoded = ':'; break;
      case '"': decoded = '"'; break;
      case 'n':
      case 'N': decoded = '\n'; break;
      default: break;
    }
    if (decoded == 0 || (escapes == Escapes::kSemicolonOnly && decoded != ';')) {
      ++i;
      continue;
    }
    field.append(text, chunk, i - chunk);
    field += decoded;
    i += 2;
    chunk = i;
  }
  field.append(text, chunk, n - chunk);
  at = n;
}

// ---- Parameters ----

// Adds the type words of one parameter (the bytes [begin, end) of `params`)
// to `words`: a bare parameter gives its comma-separated words, TYPE=x,y
// (name in any letter case) gives x and y, any other name=value parameter
// and the parameter that names the encoding give none. Each word loses its
// double quotes and surrounding bytes 0..32, has a-z upper-cased, and counts
// only when it can name an element.
void AddParameterWords(const std::string& params, std::size_t begin, std::size_t end,
                       std::vector<std::string>& words) {
  if (HoldsEncodingWord(params.data() + begin, end - begin)) return;
  const char* const first = params.data() + begin;
  const char* const last = params.data() + end;
  const std::size_t eq = std::find(first, last, '=') - params.data();
  if (eq < end) {
    if (!SameAscii(Trimmed(std::string_view(params).substr(begin, eq - begin)), "TYPE")) return;
    begin = eq + 1;
  }
  std::string word;
  for (std::size_t i = begin; i <= end; ++i) {
    if (i < end && params[i] != ',') {
      if (params[i] != '"') word += AsciiUpper(params[i]);
      continue;
    }
    const std::string_view trimmed = Trimmed(word);
    if (IsElementName(trimmed)) words.emplace_back(trimmed);
    word.clear();
  }
}

// Calls `visit(begin, end)` for each parameter of a parameter text (what
// stands between a property name and its value, without the ";" after the
// name): parameters end at each ";" outside double quotes.
template <class Visit>
void ForEachParameter(const std::string& params, Visit visit) {
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= params.size(); ++i) {
    if (i == params.size() || (params[i] == ';' && !quoted)) {
      visit(start, i);
      start = i + 1;
    } else if (params[i] == '"') {
      quoted = !quoted;
    }
  }
}

// The type words of a parameter text.
void TypeWords(const std::string& params, std::vector<std::string>& words) {
  words.clear();
  ForEachParameter(params, [&](std::size_t begin, std::size_t end) {
    AddParameterWords(params, begin, end, words);
  });
}

// What a CHARSET parameter declares; `name` gets its value (without quotes
// and surrounding blanks). The last CHARSET parameter counts.
DeclaredCharset CharsetOf(const std::string& params, std::string& name) {
  DeclaredCharset declared = DeclaredCharset::kNone;
  name.clear();
  ForEachParameter(params, [&](std::size_t begin, std::size_t end) {
    const std::string_view param = std::string_view(params).substr(begin, end - begin);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !SameAscii(Trimmed(param.substr(0, eq)), "CHARSET")) {
      return;
    }
    std::string_view value = Trimmed(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = Trimmed(value.substr(1, value.size() - 2));
    }
    declared = ClassifyCharset(value);
    name.assign(value);
  });
  return declared;
}

// ---- Entry text ----

// Writes the elements of one entry into a UTF-16 text.
class EntryWriter {
 public:
  EntryWriter(std::u16string& out, Charset charset, Escapes escapes)
      : out_(out), charset_(charset), escapes_(escapes) {}

  Escapes escapes() const { return escapes_; }

  void Open(std::string_view tag) {
    out_ += u'<';
    Ascii(tag);
    out_ += u'>';
  }
  void Close(std::string_view tag) {
    out_ += u"</";
    Ascii(tag);
    out_ += u'>';
  }
  void Empty(std::string_view tag) {
    out_ += u'<';
    Ascii(tag);
    out_ += u"/>";
  }
  // "<tag>", the escaped text, "</tag>"; a text that holds a line break gets
  // xml:space="preserve", so that the store keeps its line breaks.
  void Element(std::string_view tag, const std::string& text) {
    out_ += u'<';
    Ascii(tag);
    const std::size_t attribute_at = out_.size();
    out_ += u'>';
    if (AppendText(out_, text.data(), text.size(), charset_)) {
      out_.insert(attribute_at, u" xml:space=\"preserve\"");
    }
    Close(tag);
  }
  // The escaped text alone, without xml:space even when it holds a line
  // break.
  void Text(const std::string& text) { AppendText(out_, text.data(), text.size(), charset_); }

 private:
  void Ascii(std::string_view text) {
    for (char c : text) out_ += static_cast<char16_t>(c);
  }

  std::u16string& out_;
  const Charset charset_;
  const Escapes escapes_;
};

// The writers of the structured properties. Each gets the parameter text and
// the value (quoted-printable decoded, escapes not yet).
struct Scratch {
  std::string field;
  std::vector<std::string> words;
  std::string decoded;  // a value decoded from its declared character set
};

template <std::size_t N>
void WriteFields(EntryWriter& w, const std::string& value, const char* const (&tags)[N],
                 Scratch& s) {
  std::size_t at = 0;
  for (const char* tag : tags) {
    NextField(value, at, ';', w.escapes(), s.field);
    if (!s.field.empty()) w.Element(tag, s.field);
  }
}

void WriteName(EntryWriter& w, const std::string& value, Scratch& s) {
  static const char* const kTags[] = {"FAMILY", "GIVEN", "MIDDLE", "PREFIX", "SUFFIX"};
  w.Open("N");
  WriteFields(w, value, kTags, s);
  w.Close("N");
}

void WriteList(EntryWriter& w, const std::string& value, std::size_t at, const char* tag,
               Scratch& s) {
  while (at < value.size()) {
    NextField(value, at, ',', w.escapes(), s.field);
    if (!s.field.empty()) w.Element(tag, s.field);
  }
}

void WriteOrg(EntryWriter& w, const std::string& value, Scratch& s) {
  std::size_t at = 0;
  NextField(value, at, ';', w.escapes(), s.field);
  w.Open("ORG");
  w.Element("ORGNAME", s.field);
  WriteList(w, value, at, "ORGUNIT", s);
  w.Close("ORG");
}

// True when `text` begins with the URI scheme `scheme` and its ":" (the
// scheme in lower case; any letter case matches).
bool HasScheme(std::string_view text, std::string_view scheme) {
  if (text.size() <= scheme.size() || text[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (AsciiUpper(text[i]) != AsciiUpper(scheme[i])) return false;
  }
  return true;
}

// GEO holds "lat;lon", or, from vCard 4.0 on, a geo URI "geo:lat,lon" whose
// altitude and parameters (",alt", ";u=...") the entry leaves out.
void WriteGeo(EntryWriter& w, const std::string& value, Scratch& s) {
  std::size_t at = 0;
  w.Open("GEO");
  NextField(value, at, -1, w.escapes(), s.field);
  if (HasScheme(s.field, "geo")) {
    const std::string_view uri = std::string_view(s.field).substr(4, s.field.find(';') - 4);
    const std::size_t comma = std::min(uri.find(','), uri.size());
    const std::string_view lon = uri.substr(std::min(comma + 1, uri.size()));
    w.Element("LAT", std::string(uri.substr(0, comma)));
    w.Element("LON", std::string(lon.substr(0, lon.find(','))));
    w.Close("GEO");
    return;
  }
  at = 0;
  NextField(value, at, ';', w.escapes(), s.field);
  w.Element("LAT", s.field);
  NextField(value, at, ';', w.escapes(), s.field);
  w.Element("LON", s.field);
  w.Close("GEO");
}

void WriteWhole(EntryWriter& w, std::string_view tag, const std::string& value, Scratch& s) {
  std::size_t at = 0;
  NextField(value, at, -1, w.escapes(), s.field);
  w.Element(tag, s.field);
}

bool HasWord(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

void WriteWords(EntryWriter& w, const std::vector<std::string>& words) {
  for (const std::string& word : words) w.Empty(word);
}

// ADR and LABEL without a usable type word get the default address types.
void WriteAddressTypes(EntryWriter& w, std::vector<std::string>& words) {
  if (words.empty()) words = {"INTL", "POSTAL", "PARCEL", "WORK"};
  WriteWords(w, words);
}

void WriteTel(EntryWriter& w, const std::string& params, const std::string& value, Scratch& s) {
  TypeWords(params, s.words);
  w.Open("TEL");
  // A vCard 4.0 number is a tel URI: the entry holds the number without its
  // scheme; URI parameters such as ";ext=102" stay.
  std::size_t at = 0;
  NextField(value, at, -1, w.escapes(), s.field);
  if (HasScheme(s.field, "tel")) s.field.erase(0, 4);
  w.Element("NUMBER", s.field);
  bool has_kind = false;
  for (const char* kind : {"VOICE", "FAX", "VIDEO", "PAGER", "MODEM"}) {
    if (HasWord(s.words, kind)) has_kind = true;
  }
  if (!has_kind) s.words.emplace_back("VOICE");
  WriteWords(w, s.words);
  w.Close("TEL");
}

void WriteAdr(EntryWriter& w, const std::string& params, const std::string& value, Scratch& s) {
  static const char* const kTags[] = {"POBOX",  "EXTADR", "STREET", "LOCALITY",
                                      "REGION", "PCODE",  "CTRY"};
  TypeWords(params, s.words);
  w.Open("ADR");
  WriteAddressTypes(w, s.words);
  WriteFields(w, value, kTags, s);
  w.Close("ADR");
}

void WriteLabel(EntryWriter& w, const std::string& params, const std::string& value,
                Scratch& s) {
  TypeWords(params, s.words);
  w.Open("LABEL");
  WriteAddressTypes(w, s.words);
  WriteWhole(w, "LINE", value, s);
  w.Close("LABEL");
}

void WriteEmail(EntryWriter& w, const std::string& params, const std::string& value,
                Scratch& s) {
  TypeWords(params, s.words);
  w.Open("EMAIL");
  WriteWhole(w, "USERID", value, s);
  auto pref = std::find(s.words.begin(), s.words.end(), "PREF");
  if (pref != s.words.end()) {
    w.Empty("PREF");
    s.words.erase(pref);
  }
  if (!s.words.empty()) w.Empty(s.words[0]);
  w.Close("EMAIL");
}

// CLASS: one empty element named by the value; a value that cannot name an
// element gives no CLASS at all.
void WriteClass(EntryWriter& w, const std::string& value, Scratch& s) {
  std::size_t at = 0;
  NextField(value, at, -1, w.escapes(), s.field);
  const std::string_view name = Trimmed(s.field);
  if (!IsElementName(name)) return;
  w.Open("CLASS");
  w.Empty(name);
  w.Close("CLASS");
}

void WriteProperty(EntryWriter& w, int property, const std::string& params,
                   const std::string& value, Scratch& s) {
  switch (property) {
    case kN: WriteName(w, value, s); break;
    case kNickname: WriteList(w, value, 0, "NICKNAME", s); break;
    case kAdr: WriteAdr(w, params, value, s); break;
    case kLabel: WriteLabel(w, params, value, s); break;
    case kTel: WriteTel(w, params, value, s); break;
    case kEmail: WriteEmail(w, params, value, s); break;
    case kGeo: WriteGeo(w, value, s); break;
    case kOrg: WriteOrg(w, value, s); break;
    case kCategories:
      w.Open("CATEGORIES");
      WriteList(w, value, 0, "KEYWORD", s);
      w.Close("CATEGORIES");
      break;
    case kRev: {
      std::size_t at = 0;
      NextField(value, at, -1, w.escapes(), s.field);
      w.Open("REV");
      w.Text(s.field);
      w.Close("REV");
      break;
    }
    case kSortString: WriteWhole(w, "SORTSTR", value, s); break;
    case kClass: WriteClass(w, value, s); break;
    case kPhoto:
    case kLogo:
    case kAgent:
    case kSound:
    case kKey:
      break;
    default:  // FN, BDAY, MAILER, TZ, TITLE, ROLE, NOTE, PRODID, URL, UID, VERSION
      WriteWhole(w, PropertyNames[property], value, s);
      break;
  }
}

// A property text as the writers of the module take it, "parameters:value"
// or the value alone, split at its first ":" outside double quotes (at its
// first ":" when the quotes do not close).
void SplitPropertyText(const std::string& text, std::string& params, std::string& value) {
  bool quoted = false;
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) colon = text.find(':');
  if (colon == std::string::npos) {
    params.clear();
    value = text;
    return;
  }
  params = text.substr(0, colon);
  value = text.substr(colon + 1);
}

// One writer over a property text, with vCard 2.1 escapes and the text read
// as Windows-1252.
std::u16string WritePropertyText(int property, const std::string& text) {
  std::string params;
  std::string value;
  SplitPropertyText(text, params, value);
  std::u16string out;
  EntryWriter w(out, Charset::kAnsi, Escapes::kSemicolonOnly);
  Scratch s;
  WriteProperty(w, property, params, value, s);
  return out;
}

// A line as a card bound reads: without its bytes 0..32 at both ends,
// without a UTF-8 byte-order mark and without a group prefix.
std::string_view BoundText(std::string_view line) {
  line = Trimmed(line);
  if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.remove_prefix(3);
  std::size_t group = 0;
  while (group < line.size() && IsGroupChar(line[group])) ++group;
  if (group > 0 && group < line.size() && line[group] == '.') line.remove_prefix(group + 1);
  return line;
}

// True when the line opens an embedded card: an AGENT property (any letter
// case, with or without group and parameters) whose value is empty or
// blanks only, the card itself following on the next lines.
bool OpensEmbeddedCard(std::string_view line) {
  // The value is empty: the line ends with ":" (blanks aside).
  std::size_t last = line.size();
  while (last > 0 && IsBlankOrControl(line[last - 1])) --last;
  if (last == 0 || line[last - 1] != ':') return false;
  std::size_t name_end = 0;
  while (name_end < line.size() && line[name_end] != ';' && line[name_end] != ':') ++name_end;
  if (name_end == line.size() || name_end < 5) return false;
  if (!SameAscii(WithoutGroup(line.substr(0, name_end)), "AGENT")) return false;
  // The value begins where the property's reader begins it: a quoted
  // parameter value may hold ":".
  std::string params;
  std::string value;
  SplitPropertyText(std::string(line.substr(name_end)), params, value);
  return Trimmed(value).empty();
}

}  // namespace

bool IsBeginLine(std::string_view line) { return SameAscii(BoundText(line), "BEGIN:VCARD"); }
bool IsEndLine(std::string_view line) { return SameAscii(BoundText(line), "END:VCARD"); }

TCardEnd::Place TCardEnd::Next(std::string_view line) {
  if (line.empty()) return kCardLine;  // an AGENT line still waits for its card
  const std::string_view bound = BoundText(line);
  const bool begin = SameAscii(bound, "BEGIN:VCARD");
  if (!begun_) {
    begun_ = true;
    return kCardLine;
  }
  if (begin) {
    if (!agent_) return kNextCard;
    agent_ = false;
    ++depth_;
    return kEmbeddedLine;
  }
  agent_ = false;
  if (SameAscii(bound, "END:VCARD")) {
    if (depth_ == 0) return kLastLine;
    --depth_;
    return kEmbeddedLine;
  }
  agent_ = OpensEmbeddedCard(line);
  return depth_ > 0 ? kEmbeddedLine : kCardLine;
}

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
const PosFunction SearchPos = ChooseSearchPos(kLeadBytes);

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
  std::string params;
  SplitPropertyText(text, params, value);
  std::vector<std::string> words;
  TypeWords(params, words);
  TStringList list;
  for (const std::string& word : words) list.Add(word);
  return list;
}

std::u16string NameToXml(const std::string& text) { return WritePropertyText(kN, text); }
std::u16string NicknamesToXml(const std::string& text) {
  return WritePropertyText(kNickname, text);
}
std::u16string AdrToXml(const std::string& text) { return WritePropertyText(kAdr, text); }
std::u16string LabelToXml(const std::string& text) { return WritePropertyText(kLabel, text); }
std::u16string TelToXml(const std::string& text) { return WritePropertyText(kTel, text); }
std::u16string EmailToXml(const std::string& text) { return WritePropertyText(kEmail, text); }
std::u16string GeoToXml(const std::string& text) { return WritePropertyText(kGeo, text); }
std::u16string OrgToXml(const std::string& text) { return WritePropertyText(kOrg, text); }
std::u16string CategoriesToXml(const std::string& text) {
  return WritePropertyText(kCategories, text);
}
std::u16string AgentToXml(const std::string&) { return std::u16string(); }

}  // namespace vcard2xml

using namespace vcard2xml;

void TvCard2XML::ConvertFirstCard(TStringList& Lines, std::u16string& Xml) {
  FCardLines.Clear();
  FLinesAfterEmpty.clear();
  const int count = Lines.Count();
  int begin = 0;
  while (begin < count && !IsBeginLine(Lines[begin])) ++begin;
  int end = count;  // the last line removed
  TCardEnd card_end;
  bool after_empty = false;
  for (int i = begin; i < count; ++i) {
    const TCardEnd::Place place = card_end.Next(Lines[i]);
    if (place == TCardEnd::kNextCard) {
      end = i - 1;
      break;
    }
    if (Lines[i].empty()) {
      after_empty = true;
      continue;
    }
    if (place == TCardEnd::kEmbeddedLine) continue;
    // Every walked line is removed below, so the text is moved, not copied.
    const int index = FCardLines.Add(std::string());
    FCardLines[index].swap(Lines[i]);
    if (after_empty) FLinesAfterEmpty.push_back(index);
    after_empty = false;
    if (place == TCardEnd::kLastLine) {
      end = i;
      break;
    }
  }
  if (FCardLines.Empty()) {
    Lines.Clear();
    Xml.clear();
    return;
  }
  // In a card with an empty line after every line (a file written with CR
  // CR LF line ends), the empty lines mean nothing.
  if (FCardLines.Count() > 2 &&
      FLinesAfterEmpty.size() + 1 >= static_cast<std::size_t>(FCardLines.Count())) {
    FLinesAfterEmpty.clear();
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

void TvCard2XML::ReadProperties() {
  FPropertyCount = 0;
  const int count = FCardLines.Count();
  // At most one property per line: one allocation, and no property moves.
  if (FProperties.size() < static_cast<std::size_t>(count)) FProperties.resize(count);
  // No value reaches into the END line.
  const int stop = count > 1 && IsEndLine(FCardLines[count - 1]) ? count - 1 : count;
  for (int cursor = 0; cursor < count; ++cursor) {
    std::string line = std::move(FCardLines[cursor]);
    // A folded line goes on after its one leading blank or TAB.
    auto join_fold = [&]() {
      if (cursor + 1 >= stop || !IsFoldLine(FCardLines[cursor + 1])) return false;
      ++cursor;
      line.append(FCardLines[cursor], 1, std::string::npos);
      return true;
    };

    // The name ends at the first ";" or ":".
    std::size_t name_end = std::string::npos;
    for (std::size_t from = 0;;) {
      name_end = line.find_first_of(";:", from);
      from = line.size();
      if (name_end != std::string::npos || !join_fold()) break;
    }
    if (name_end == std::string::npos) name_end = line.size();
    const int property = PropertyIndex(std::string_view(line).substr(0, name_end));

    // Parameters run to the first ":" outside double quotes; with quotes that
    // do not close, to the first ":"; a line without ":" after its
    // parameters holds a value only.
    std::size_t params_begin = name_end;
    std::size_t params_end = name_end;
    std::size_t value_begin = name_end;
    if (name_end < line.size()) {
      value_begin = name_end + 1;
      if (line[name_end] == ';') {
        params_begin = name_end + 1;
        bool quoted = false;
        std::size_t first_colon = std::string::npos;
        std::size_t at = params_begin;
        for (;;) {
          for (; at < line.size(); ++at) {
            if (line[at] == '"') quoted = !quoted;
            if (line[at] != ':') continue;
            if (first_colon == std::string::npos) first_colon = at;
            if (!quoted) break;
          }
          if (at < line.size() || !join_fold()) break;
        }
        if (at < line.size() || first_colon != std::string::npos) {
          params_end = at < line.size() ? at : first_colon;
          value_begin = params_end + 1;
        } else {
          params_end = params_begin;
          value_begin = params_begin;
        }
      }
    }

    const bool encoded = HoldsEncodingWord(line.data() + params_begin, params_end - params_begin);
    // An encoded value: a line that ends with "=" goes on (a folded line
    // after it loses its blank all the same), unless an empty line follows
    // it: phones end a value that fills its last line exactly with "=" and
    // an empty line. Then folded lines, then, as old exporters write them,
    // lines without ":" after a line break.
    auto read_encoded = [&](std::string& raw) {
      raw.assign(line, value_begin, std::string::npos);
      while (cursor + 1 < stop) {
        const std::string& next = FCardLines[cursor + 1];
        if (!raw.empty() && raw.back() == '=') {
          if (std::binary_search(FLinesAfterEmpty.begin(), FLinesAfterEmpty.end(), cursor + 1)) {
            break;
          }
          raw += "\r\n";
          raw.append(next, IsFoldLine(next) ? 1 : 0, std::string::npos);
        } else if (IsFoldLine(next)) {
          raw.append(next, 1, std::string::npos);
        } else if (next.find(':') == std::string::npos) {
          raw += "\r\n";
          std::size_t first = 0;
          while (first < next.size() && IsBlankOrControl(next[first])) ++first;
          raw.append(next, first, std::string::npos);
        } else {
          break;
        }
        ++cursor;
      }
    };

    const bool imported = property >= 0 && property != kPhoto && property != kLogo &&
                          property != kAgent && property != kSound && property != kKey;
    if (!imported) {
      // Its continuation lines are passed over all the same.
      if (encoded) {
        std::string unused;
        read_encoded(unused);
      } else {
        while (cursor + 1 < stop && IsFoldLine(FCardLines[cursor + 1])) ++cursor;
      }
      continue;
    }

    TProperty& p = FProperties[FPropertyCount++];
    p.index = property;
    p.params.assign(line, params_begin, params_end - params_begin);
    if (encoded) {
      std::string raw;
      read_encoded(raw);
      p.value = DecodeQuotedPrintable(raw);
    } else {
      p.value.assign(line, value_begin, std::string::npos);
      while (cursor + 1 < stop && IsFoldLine(FCardLines[cursor + 1])) {
        ++cursor;
        p.value.append(FCardLines[cursor], 1, std::string::npos);
      }
    }
    p.charset = CharsetOf(p.params, p.charset_name);
  }
}

void TvCard2XML::CardToXml(std::u16string& Xml) {
  ReadProperties();

  // The card's version decides its escapes and, for 4.0, its text.
  bool version4 = false;
  Escapes escapes = Escapes::kSemicolonOnly;
  for (std::size_t i = 0; i < FPropertyCount; ++i) {
    const TProperty& p = FProperties[i];
    if (p.index != kVersion) continue;
    const std::string_view version = Trimmed(p.value);
    version4 = version == "4.0";
    escapes = version4 || version == "3.0" ? Escapes::kAll : Escapes::kSemicolonOnly;
  }

  Xml = u"<vCard>";
  Scratch scratch;
  for (std::size_t i = 0; i < FPropertyCount; ++i) {
    TProperty& p = FProperties[i];
    // Each value is read on its own (see the header).
    Charset charset = Charset::kUtf8;
    if (!version4) {
      switch (p.charset) {
        case DeclaredCharset::kNone:
          charset = KindOfText(p.value) == kMultiByte ? Charset::kUtf8 : Charset::kAnsi;
          break;
        case DeclaredCharset::kUtf8:
          break;
        case DeclaredCharset::kWindows1252:
          charset = Charset::kAnsi;
          break;
        case DeclaredCharset::kOther:
          if (DecodeDeclared(p.charset_name, p.value, scratch.decoded)) {
            p.value.swap(scratch.decoded);
          } else {
            charset = Charset::kAnsi;
          }
          break;
      }
    }
    EntryWriter w(Xml, charset, escapes);
    WriteProperty(w, p.index, p.params, p.value, scratch);
  }
  Xml += u"</vCard>";
}
