// Fuzz target: the document store's reader and writer.
//
// Input: the bytes of a document file, then any number of XML fragments,
// each after a line "--8<--" (the separator is "\n--8<--\n"). The file is
// read with LoadFromFile; each fragment is appended with AppendXml at a
// cursor that moves in turn to the root, stays on the last copy, or goes to
// the cursor's first child; then the document is saved.
//
// A document that the writer wrote must read back: the service saves and
// reloads its documents all the time, so a save that cannot be read loses
// the user's data. Reading a saved document may still change it once
// (adjacent CDATA sections join, a tab in an attribute value reads as a
// blank); from the second save on the bytes must stay the same. Text under
// xml:space="preserve" is left out of that: the writer indents it like any
// other content and the reader keeps that white space, so it grows with
// each save.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "xmldoc/quickdom.h"

namespace {

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "document_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuickDomInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input_path = fuzz_util::ScratchPath("input.xml");
  static const std::string saved_path = fuzz_util::ScratchPath("saved.xml");
  static const std::string again_path = fuzz_util::ScratchPath("again.xml");

  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces = fuzz_util::Split(bytes, "\n--8<--\n");

  fuzz_util::WriteFileOrDie(input_path, pieces[0]);
  TQuickDom dom;
  dom.LoadFromFile(input_path);

  for (size_t i = 1; i < pieces.size(); ++i) {
    switch (i % 3) {
      case 0: dom.GoRoot(); break;
      case 1: break;
      case 2: dom.FirstChild(); break;
    }
    std::string errors;
    try {
      dom.AppendXml(std::string(pieces[i]), errors);
    } catch (const TXpDOMException& e) {
      if (e.Code() != TXpDOMException::kHierarchyRequestErr) {
        Fail("AppendXml raised an unexpected DOM code", std::to_string(e.Code()));
      }
    }
  }

  dom.SaveToFile(saved_path);
  // An empty document saves as an empty file, which is no document.
  if (!dom.GoRoot()) return 0;
  std::string saved = fuzz_util::ReadFileOrDie(saved_path);
  TQuickDom reread;
  if (reread.LoadFromFile(saved_path) != 0) Fail("the saved document does not read back", saved);
  if (dom.SelectFirst(u"//@xml:space[. = 'preserve']")) return 0;

  reread.SaveToFile(again_path);
  std::string again = fuzz_util::ReadFileOrDie(again_path);
  TQuickDom third;
  if (third.LoadFromFile(again_path) != 0) Fail("the saved document does not read back", again);
  third.SaveToFile(saved_path);
  std::string last = fuzz_util::ReadFileOrDie(saved_path);
  if (last != again) Fail("the document changes with every save", again + "\n----\n" + last);
  return 0;
}
