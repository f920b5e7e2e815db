#include "vcard/declared_charset.h"

#include <errno.h>
#include <iconv.h>

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"

namespace vcard2xml {
namespace {

constexpr std::size_t kMaxNameLength = 40;
// Names the pool remembers, usable or not; a further name gets a descriptor
// of its own for each value, so that no upload can grow the pool without
// bound.
constexpr std::size_t kMaxNames = 256;
// Idle descriptors kept per name: as many as conversions ran at once.
constexpr std::size_t kMaxIdle = 8;

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

bool SameName(std::string_view name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (AsciiUpper(name[i]) != upper[i]) return false;
  }
  return true;
}

// The name upper-cased, as the pool keys it; false for a name that does not
// go to iconv. iconv itself drops other characters from a name and reads
// suffixes such as "//IGNORE", so only plain names pass, and each spelling
// that iconv accepts is one of its own aliases.
bool KeyOf(std::string_view name, std::string& key) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  key.clear();
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == ':';
    if (!plain) return false;
    key += AsciiUpper(c);
  }
  return true;
}

// iconv's name for a declared set: the superset that the writers of the
// name use, or the name itself.
const char* IconvName(const std::string& key) {
  static const struct {
    const char* declared;
    const char* iconv;
  } kSupersets[] = {
      {"SHIFT_JIS", "CP932"}, {"SHIFT-JIS", "CP932"}, {"SJIS", "CP932"},
      {"MS_KANJI", "CP932"},  {"CSSHIFTJIS", "CP932"}, {"X-SJIS", "CP932"},
      {"GB2312", "GBK"},      {"CSGB2312", "GBK"},     {"EUC-CN", "GBK"},
      {"X-GBK", "GBK"},
  };
  for (const auto& s : kSupersets) {
    if (key == s.declared) return s.iconv;
  }
  return key.c_str();
}

// True when the descriptor reads TAB, CR, LF and the printable ASCII
// characters as themselves.
bool ReadsAsciiAsAscii(iconv_t cd) {
  static const std::string probe = [] {
    std::string p = "\t\r\n";
    for (char c = 0x20; c < 0x7F; ++c) p += c;
    return p;
  }();
  char out[256];
  char* in = const_cast<char*>(probe.data());
  std::size_t in_left = probe.size();
  char* at = out;
  std::size_t out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &in_left, &at, &out_left) == static_cast<std::size_t>(-1)) return false;
  if (iconv(cd, nullptr, nullptr, &at, &out_left) == static_cast<std::size_t>(-1)) return false;
  return std::string_view(out, at - out) == probe;
}

// Open descriptors for reuse, by name. A descriptor holds conversion state,
// so each is used by one conversion at a time: Take hands it out, Give takes
// it back.
class DecoderPool {
 public:
  // A descriptor from `key`'s set to UTF-8, or kNoDescriptor when the set
  // cannot be used.
  iconv_t Take(const std::string& key) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        if (!it->second.usable) return kNoDescriptor;
        if (!it->second.idle.empty()) {
          iconv_t cd = it->second.idle.back();
          it->second.idle.pop_back();
          return cd;
        }
      }
    }
    iconv_t cd = iconv_open("UTF-8", IconvName(key));
    bool unusable = cd == kNoDescriptor && errno == EINVAL;
    if (cd != kNoDescriptor && !ReadsAsciiAsAscii(cd)) {
      iconv_close(cd);
      cd = kNoDescriptor;
      unusable = true;
    }
    if (unusable) {
      // Remembered, so that later values skip the lookup; any other
      // failure (out of memory) is tried again next time.
      std::lock_guard<std::mutex> lock(mutex_);
      if (entries_.size() < kMaxNames) entries_.emplace(key, Entry{});
    }
    return cd;
  }

  void Give(const std::string& key, iconv_t cd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end() && entries_.size() < kMaxNames) {
        it = entries_.emplace(key, Entry{}).first;
      }
      if (it != entries_.end() && it->second.idle.size() < kMaxIdle) {
        it->second.usable = true;
        it->second.idle.push_back(cd);
        return;
      }
    }
    iconv_close(cd);
  }

 private:
  struct Entry {
    bool usable = false;
    std::vector<iconv_t> idle;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // Guarded by mutex_
};

// Lives as long as the process: connection threads may convert until it
// ends.
DecoderPool& Pool() {
  static DecoderPool* pool = new DecoderPool;
  return *pool;
}

// A descriptor taken from the pool for one conversion, given back on every
// way out.
class Lease {
 public:
  explicit Lease(const std::string& key) : key_(key), cd_(Pool().Take(key)) {}
  ~Lease() {
    if (cd_ != kNoDescriptor) Pool().Give(key_, cd_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  iconv_t get() const { return cd_; }

 private:
  const std::string& key_;
  const iconv_t cd_;
};

// One byte read as Windows-1252, appended as UTF-8.
void AppendWindows1252(std::string& out, unsigned char byte) {
  const char16_t c = codepage::ByteToWide(byte);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void Convert(iconv_t cd, const std::string& bytes, std::string& utf8) {
  utf8.clear();
  utf8.reserve(bytes.size() * 2);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t result = iconv(cd, &in, &in_left, &out, &out_left);
    const int error = errno;
    utf8.append(buffer, out - buffer);
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    if (error == EINVAL) {
      // An unfinished sequence at the end: its bytes one by one.
      for (; in_left > 0; --in_left) AppendWindows1252(utf8, static_cast<unsigned char>(*in++));
      break;
    }
    // EILSEQ: no character starts at this byte. The state stays as it was
    // before it, so a shifting set goes on in its current shift.
    AppendWindows1252(utf8, static_cast<unsigned char>(*in++));
    --in_left;
  }
  char* out = buffer;
  std::size_t out_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &out, &out_left);
  utf8.append(buffer, out - buffer);
}

}  // namespace

DeclaredCharset ClassifyCharset(std::string_view name) {
  static constexpr std::string_view kUtf8Names[] = {"UTF-8", "UTF8"};
  static constexpr std::string_view kWindows1252Names[] = {
      "WINDOWS-1252", "CP1252",      "X-CP1252",   "ISO-8859-1", "ISO8859-1",
      "ISO_8859-1",   "ISO_8859-1:1987", "LATIN1", "L1",         "CP819",
      "IBM819",       "CSISOLATIN1", "ISO-IR-100", "US-ASCII",   "ASCII",
      "ANSI_X3.4-1968", "ISO646-US", "CSASCII",    "US",
  };
  for (std::string_view n : kUtf8Names) {
    if (SameName(name, n)) return DeclaredCharset::kUtf8;
  }
  for (std::string_view n : kWindows1252Names) {
    if (SameName(name, n)) return DeclaredCharset::kWindows1252;
  }
  return DeclaredCharset::kOther;
}

bool DecodeDeclared(std::string_view name, const std::string& bytes, std::string& utf8) {
  std::string key;
  if (!KeyOf(name, key)) return false;
  Lease lease(key);
  if (lease.get() == kNoDescriptor) return false;
  Convert(lease.get(), bytes, utf8);
  return true;
}

}  // namespace vcard2xml
