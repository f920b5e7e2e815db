/*
 * Compares and folds 8-bit texts byte by byte, and keeps a list of lines that double as name=value
 * pairs. Comparison brings both sides to upper case first, and the look-ups by line and by name
 * rest on it. Reading and setting a value by name both go through IndexOfName, a scan from the
 * front, so both act on the same line. Indexes are not checked, so callers must keep them in
 * range.
 */
#include "platform/string_list.h"

namespace {

unsigned char FoldUpper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // Lower case lies 0x20 above upper case here: 0xE9 becomes 0xC9. 0xF7 is left out because its
  // counterpart 0xD7 is no letter either, and 0xFF has its own case below because subtracting 0x20
  // would give 0xDF, a different character.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1 letters
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

unsigned char FoldLower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

}  // namespace

int CompareText(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = FoldUpper(static_cast<unsigned char>(a[i]));
    int cb = FoldUpper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  // The texts agree up to the shorter length, so the shorter one sorts first: "ab" comes before
  // "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string UpperCase(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(FoldUpper(static_cast<unsigned char>(c)));
  return out;
}

std::string LowerCase(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(FoldLower(static_cast<unsigned char>(c)));
  return out;
}

int TStringList::Add(const std::string& line) {
  lines_.push_back(line);
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& line) {
  lines_.insert(lines_.begin() + index, line);
}

void TStringList::Delete(int index) { lines_.erase(lines_.begin() + index); }

int TStringList::IndexOf(const std::string& line) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(lines_[i], line)) return i;
  }
  return -1;
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = lines_[i];
    size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    // Comparing the lengths first avoids copying names that cannot match. An empty name finds a
    // line that starts with '=', where eq is 0.
    if (eq == name.size() && CompareText(s.substr(0, eq), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& s = lines_[index];
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = lines_[index];
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0) {
    Add(name + "=" + value);
  } else {
    // The whole line is rewritten, so the name takes the caller's spelling: "a=1" set through "A"
    // to "9" becomes "A=9".
    lines_[i] = name + "=" + value;
  }
}

std::string TStringList::Text() const {
  std::string out;
  for (const std::string& s : lines_) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text) {
  lines_.clear();
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines_.push_back(text.substr(start, i - start));
      // Steps over the LF of a CR LF pair, which would otherwise count as a second break and add
      // an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines_.push_back(text.substr(start));
}
