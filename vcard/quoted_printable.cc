#include "vcard/quoted_printable.h"

#include <cstring>

namespace vcard2xml {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string DecodeQuotedPrintable(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  const char* p = value.data();
  const char* end = p + value.size();
  while (p < end) {
    const char* eq = static_cast<const char*>(std::memchr(p, '=', end - p));
    if (eq == nullptr) {
      out.append(p, end);
      break;
    }
    out.append(p, eq);
    std::size_t after = end - eq - 1;
    if (after == 0) break;  // a lone "=" at the end is dropped
    if (after == 1) {       // "=" and one last byte: that byte
      out.push_back(eq[1]);
      break;
    }
    int hi = HexValue(eq[1]);
    int lo = HexValue(eq[2]);
    if (hi >= 0 && lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
    } else if (eq[1] != '\r' || eq[2] != '\n') {
      out.append(eq, 3);  // not an escape: kept as it stands
    }
    p = eq + 3;
  }
  return out;
}

}  // namespace vcard2xml
