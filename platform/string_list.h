// TStringList: an ordered list of 8-bit text lines with name=value look-up.
//
// A line "name=value" has the name before its first '=' and the value after
// it; a line without '=' has no name and matches no look-up. Names are
// matched without regard to letter case (ASCII and the letters of the code
// page); the first matching line wins.
//
// Not thread-safe; callers serialise use of one list.
#ifndef VELTRIN_PLATFORM_STRING_LIST_H_
#define VELTRIN_PLATFORM_STRING_LIST_H_

#include <string>
#include <vector>

// Compares two 8-bit texts ignoring letter case. Returns <0, 0 or >0.
int CompareText(const std::string& a, const std::string& b);
// True when the two texts are equal ignoring letter case.
bool SameText(const std::string& a, const std::string& b);
// Upper and lower case of an 8-bit text (ASCII and the code page's letters).
std::string UpperCase(const std::string& text);
std::string LowerCase(const std::string& text);

class TStringList {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](int index) const { return lines_[index]; }
  std::string& operator[](int index) { return lines_[index]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // Appends a line and returns its index.
  int Add(const std::string& line);
  void Insert(int index, const std::string& line);
  void Delete(int index);
  void Clear() { lines_.clear(); }

  // Index of the first line equal to `line` ignoring case, or -1.
  int IndexOf(const std::string& line) const;
  // Index of the first line whose name matches ignoring case, or -1.
  int IndexOfName(const std::string& name) const;

  // The name of line `index`: the text before its first '=', or the empty
  // text when the line holds no '='.
  std::string Names(int index) const;
  // The value of line `index`: the text after its first '=', or the empty
  // text when the line holds no '='.
  std::string ValueFromIndex(int index) const;

  // The value of the first line named `name`; empty when there is none.
  std::string Values(const std::string& name) const;
  // Sets the value of the first line named `name`, adding a line when there
  // is none. An empty value deletes that line.
  void SetValue(const std::string& name, const std::string& value);

  // All lines, each followed by CR LF.
  std::string Text() const;
  // Replaces the lines by `text` split at CR LF, lone CR and lone LF; a last
  // line break ends the last line and adds no empty line.
  void SetText(const std::string& text);

 private:
  std::vector<std::string> lines_;
};

#endif  // VELTRIN_PLATFORM_STRING_LIST_H_
