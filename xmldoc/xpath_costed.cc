// XPath string functions that charge their work to the evaluation's step
// count (see UseCostedStringFunctions).
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "xmldoc/quickdom_internal.h"

namespace {

// Steps charged per byte that a function reads or allocates (see
// UseCostedStringFunctions).
constexpr uint64_t kStepsPerByte = 4;

// Bytes of scanning between two looks at the limit, which the deadline
// lowers while a function runs.
constexpr size_t kChunk = 64 * 1024;

// Adds `steps` to the context's count; false, with XPATH_OP_LIMIT_EXCEEDED
// raised, once the count would pass the limit (as libxml2's own check does).
// The limit is read atomically: another thread lowers it at the deadline.
bool Charge(xmlXPathParserContext* ctxt, uint64_t steps) {
  xmlXPathContext* c = ctxt->context;
  const unsigned long limit = __atomic_load_n(&c->opLimit, __ATOMIC_RELAXED);
  if (limit == 0) return true;
  if (steps > limit || c->opCount > limit - steps) {
    c->opCount = limit;
    xmlXPathErr(ctxt, XPATH_OP_LIMIT_EXCEEDED);
    return false;
  }
  c->opCount += static_cast<unsigned long>(steps);
  return true;
}

bool ChargeBytes(xmlXPathParserContext* ctxt, uint64_t bytes) {
  return Charge(ctxt, bytes * kStepsPerByte);
}

struct ObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct XmlCharFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};

struct Text {
  std::unique_ptr<xmlChar, XmlCharFree> bytes;
  size_t size = 0;
  const xmlChar* data() const { return bytes.get(); }
};

// Pops the `count` arguments of a call and casts them to strings as
// string() does, first argument first, each charged one step and its
// bytes before the next is cast. False, with the context's error set, for
// a short stack or a spent budget.
bool PopStrings(xmlXPathParserContext* ctxt, int count, std::vector<Text>* out) {
  if (ctxt->valueNr < ctxt->valueFrame + count) {
    xmlXPathErr(ctxt, XPATH_STACK_ERROR);
    return false;
  }
  std::vector<std::unique_ptr<xmlXPathObject, ObjectFree>> args(static_cast<size_t>(count));
  for (int i = count - 1; i >= 0; --i) args[static_cast<size_t>(i)].reset(valuePop(ctxt));
  out->clear();
  out->reserve(args.size());
  for (auto& arg : args) {
    if (!Charge(ctxt, 1)) return false;
    Text text;
    text.bytes.reset(xmlXPathCastToString(arg.get()));
    if (text.bytes == nullptr) {
      xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
      return false;
    }
    arg.reset();
    text.size = std::strlen(reinterpret_cast<const char*>(text.data()));
    if (!ChargeBytes(ctxt, text.size)) return false;
    out->push_back(std::move(text));
  }
  return true;
}

void Push(xmlXPathParserContext* ctxt, xmlXPathObject* value) {
  if (value == nullptr) {
    xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
    return;
  }
  // The arguments popped before leave room on the stack.
  valuePush(ctxt, value);
}

// A new string of `size` bytes for a result, charged before it is taken.
xmlChar* NewResult(xmlXPathParserContext* ctxt, size_t size) {
  if (!ChargeBytes(ctxt, size)) return nullptr;
  xmlChar* out = size < INT_MAX ? static_cast<xmlChar*>(xmlMallocAtomic(size + 1)) : nullptr;
  if (out == nullptr) {
    xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
    return nullptr;
  }
  out[size] = 0;
  return out;
}

void PushString(xmlXPathParserContext* ctxt, const xmlChar* bytes, size_t size) {
  xmlChar* out = NewResult(ctxt, size);
  if (out == nullptr) return;
  if (size > 0) std::memcpy(out, bytes, size);
  Push(ctxt, xmlXPathWrapString(out));
}

bool CheckArity(xmlXPathParserContext* ctxt, int nargs, int wanted) {
  if (nargs == wanted) return true;
  xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
  return false;
}

// The offset of the first occurrence of `needle` in `hay`, SIZE_MAX for
// none, or false on a spent budget. Knuth-Morris-Pratt: linear in both
// lengths, whatever repeats in them. The table is charged as the bytes
// it takes; the scan one step per chunk.
bool Find(xmlXPathParserContext* ctxt, const Text& hay, const Text& needle, size_t* at) {
  *at = SIZE_MAX;
  const size_t m = needle.size;
  if (m == 0) {
    *at = 0;
    return true;
  }
  if (m > hay.size) return true;
  if (!ChargeBytes(ctxt, sizeof(uint32_t) * static_cast<uint64_t>(m))) return false;
  const xmlChar* p = needle.data();
  // next[i]: the length of the longest proper border of p[0..i].
  std::vector<uint32_t> next(m);
  next[0] = 0;
  uint32_t k = 0;
  for (size_t i = 1; i < m; ++i) {
    if (i % kChunk == 0 && !Charge(ctxt, 1)) return false;
    while (k > 0 && p[i] != p[k]) k = next[k - 1];
    if (p[i] == p[k]) ++k;
    next[i] = k;
  }
  const xmlChar* h = hay.data();
  k = 0;
  for (size_t i = 0; i < hay.size; ++i) {
    if (i % kChunk == 0 && i > 0 && !Charge(ctxt, 1)) return false;
    while (k > 0 && h[i] != p[k]) k = next[k - 1];
    if (h[i] == p[k]) ++k;
    if (k == m) {
      *at = i + 1 - m;
      return true;
    }
  }
  return true;
}

// Pops the two string arguments of a search and finds the second in the
// first; false when the function has failed.
bool PopAndFind(xmlXPathParserContext* ctxt, int nargs, std::vector<Text>* args, size_t* at) {
  if (!CheckArity(ctxt, nargs, 2) || !PopStrings(ctxt, 2, args)) return false;
  return Find(ctxt, (*args)[0], (*args)[1], at);
}

void Concat(xmlXPathParserContext* ctxt, int nargs) {
  if (ctxt == nullptr) return;
  if (nargs < 2) {
    xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
    return;
  }
  std::vector<Text> parts;
  if (!PopStrings(ctxt, nargs, &parts)) return;
  size_t total = 0;
  for (const Text& part : parts) total += part.size;
  xmlChar* out = NewResult(ctxt, total);
  if (out == nullptr) return;
  size_t at = 0;
  for (const Text& part : parts) {
    if (part.size > 0) std::memcpy(out + at, part.data(), part.size);
    at += part.size;
  }
  Push(ctxt, xmlXPathWrapString(out));
}

void Contains(xmlXPathParserContext* ctxt, int nargs) {
  if (ctxt == nullptr) return;
  std::vector<Text> args;
  size_t at;
  if (!PopAndFind(ctxt, nargs, &args, &at)) return;
  Push(ctxt, xmlXPathNewBoolean(at != SIZE_MAX));
}

void SubstringBefore(xmlXPathParserContext* ctxt, int nargs) {
  if (ctxt == nullptr) return;
  std::vector<Text> args;
  size_t at;
  if (!PopAndFind(ctxt, nargs, &args, &at)) return;
  PushString(ctxt, args[0].data(), at == SIZE_MAX ? 0 : at);
}

void SubstringAfter(xmlXPathParserContext* ctxt, int nargs) {
  if (ctxt == nullptr) return;
  std::vector<Text> args;
  size_t at;
  if (!PopAndFind(ctxt, nargs, &args, &at)) return;
  if (at == SIZE_MAX) {
    PushString(ctxt, args[0].data(), 0);
    return;
  }
  const size_t from = at + args[1].size;
  PushString(ctxt, args[0].data() + from, args[0].size - from);
}

// The byte length of the UTF-8 character that starts `p` (with `left`
// bytes from p on), 0 for a broken sequence.
size_t CharSize(const xmlChar* p, size_t left) {
  const xmlChar c = p[0];
  size_t size = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (size == 0 || size > left) return 0;
  for (size_t i = 1; i < size; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return size;
}

uint32_t CharKey(const xmlChar* p, size_t size) {
  uint32_t key = 0;
  for (size_t i = 0; i < size; ++i) key |= static_cast<uint32_t>(p[i]) << (8 * i);
  return key;
}

// translate(): each character of the first string that occurs in the
// second becomes the character at the position of its first occurrence
// there in the third, or goes when the third is shorter; the others stay.
// A broken UTF-8 sequence ends the string, as with libxml2's own.
void Translate(xmlXPathParserContext* ctxt, int nargs) {
  if (ctxt == nullptr) return;
  std::vector<Text> args;
  if (!CheckArity(ctxt, nargs, 3) || !PopStrings(ctxt, 3, &args)) return;
  const Text& str = args[0];
  const Text& from = args[1];
  const Text& to = args[2];
  // Where each character of `to` starts, and its size.
  std::vector<std::pair<uint32_t, uint32_t>> replacements;
  if (!ChargeBytes(ctxt, sizeof(replacements[0]) * static_cast<uint64_t>(to.size))) return;
  for (size_t i = 0; i < to.size;) {
    const size_t size = CharSize(to.data() + i, to.size - i);
    if (size == 0) break;
    replacements.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(size));
    i += size;
  }
  // Character of `from` -> index into replacements (past its end: removed).
  constexpr int32_t kKept = -1;
  int32_t ascii[128];
  std::fill(ascii, ascii + 128, kKept);
  std::unordered_map<uint32_t, int32_t> others;
  int32_t index = 0;
  for (size_t i = 0; i < from.size; ++index) {
    const size_t size = CharSize(from.data() + i, from.size - i);
    if (size == 0) break;
    if (size == 1) {
      if (ascii[from.data()[i]] == kKept) ascii[from.data()[i]] = index;
    } else {
      if (!ChargeBytes(ctxt, 64)) return;  // about a hash map's entry
      others.emplace(CharKey(from.data() + i, size), index);
    }
    i += size;
  }
  // Two passes: the size of the result first, so that it is charged
  // before it is taken.
  auto run = [&](xmlChar* out, size_t* written) {
    size_t n = 0;
    size_t checked = 0;
    for (size_t i = 0; i < str.size;) {
      if (i - checked >= kChunk) {
        if (!Charge(ctxt, 1)) return false;
        checked = i;
      }
      const xmlChar* p = str.data() + i;
      const size_t size = CharSize(p, str.size - i);
      if (size == 0) break;
      int32_t found = kKept;
      if (size == 1) {
        found = ascii[p[0]];
      } else {
        auto it = others.find(CharKey(p, size));
        if (it != others.end()) found = it->second;
      }
      const xmlChar* add = p;
      size_t add_size = size;
      if (found != kKept) {
        if (static_cast<size_t>(found) < replacements.size()) {
          add = to.data() + replacements[static_cast<size_t>(found)].first;
          add_size = replacements[static_cast<size_t>(found)].second;
        } else {
          add_size = 0;
        }
      }
      if (out != nullptr && add_size > 0) std::memcpy(out + n, add, add_size);
      n += add_size;
      i += size;
    }
    *written = n;
    return true;
  };
  size_t total = 0;
  if (!run(nullptr, &total)) return;
  xmlChar* out = NewResult(ctxt, total);
  if (out == nullptr) return;
  size_t written = 0;
  if (!run(out, &written)) {
    xmlFree(out);
    return;
  }
  Push(ctxt, xmlXPathWrapString(out));
}

xmlXPathFunction LookupCostedFunction(void*, const xmlChar* name, const xmlChar* ns_uri) {
  if (ns_uri != nullptr || name == nullptr) return nullptr;
  static const struct {
    const char* name;
    xmlXPathFunction function;
  } kFunctions[] = {
      {"concat", Concat},
      {"contains", Contains},
      {"substring-before", SubstringBefore},
      {"substring-after", SubstringAfter},
      {"translate", Translate},
  };
  for (const auto& f : kFunctions) {
    if (xmlStrEqual(name, reinterpret_cast<const xmlChar*>(f.name))) return f.function;
  }
  return nullptr;
}

}  // namespace

void UseCostedStringFunctions(xmlXPathContext* ctx) {
  xmlXPathRegisterFuncLookup(ctx, LookupCostedFunction, nullptr);
}
