// TQuickFilter: the result filter of TQuickDom::Transform.
//
// The XSLT processor builds its result as a tree; the filter replays that
// tree, top-level node by top-level node, as the output events of one
// transformation and keeps its own result document:
//
//   - element: appended where output currently goes (the result document
//     at first); after its end, output goes to the result document again;
//   - text (generated or copied): appended where output goes; when nothing
//     has been output yet, an element "root" (the wrapper) is created first,
//     becomes the place where all later output goes, and the result turns
//     into a text result;
//   - comment: as text, wrapper included, but the result stays markup;
//   - CDATA section: appended where output goes; lost before any output;
//   - processing instruction and document type: dropped, at any depth.
//
// The result is then read either as markup (no declaration, no added line
// breaks or indentation, CDATA sections as their bare text, top-level
// pieces joined by CR LF) or, for a text result, as the text and CDATA
// content of the wrapper, without markup. The stylesheet's xsl:output does
// not take part in this choice.
//
// Not thread-safe; one transformation at a time.
#ifndef VELTRIN_XMLDOC_QUICKFILTER_H_
#define VELTRIN_XMLDOC_QUICKFILTER_H_

#include <cstdint>
#include <memory>
#include <string>

struct _xmlDoc;
struct _xmlNode;

class TQuickFilter {
 public:
  // The filter's name; a stylesheet's top-level variable "filter" reads it.
  static constexpr const char* kFilterName = "Quick";
  // Values of OutputMode().
  static constexpr int32_t kMarkupOutput = 0;
  static constexpr int32_t kTextOutput = 1;

  TQuickFilter();
  ~TQuickFilter();
  TQuickFilter(const TQuickFilter&) = delete;
  TQuickFilter& operator=(const TQuickFilter&) = delete;

  // Start of a transformation: the result is emptied and the output mode
  // is markup again.
  void DoApplyStyleStart();

  // Takes ownership of the processor's result tree and rebuilds it, in
  // place, as the filter's result. `processor_result` may be null (no
  // output at all).
  void ReplayResult(_xmlDoc* processor_result);

  // The result: markup (GetXmlOutput) or the wrapper's text, by the mode.
  void GetOutput(std::u16string& Output) const;
  // The result as markup.
  void GetXmlOutput(std::u16string& Output) const;

  int32_t OutputMode() const { return output_mode_; }
  // The result document; null before the first replay or after a reset.
  const _xmlDoc* Result() const { return result_.get(); }

 private:
  struct XmlDocFree {
    void operator()(_xmlDoc* doc) const;
  };

  int32_t output_mode_ = kMarkupOutput;
  std::unique_ptr<_xmlDoc, XmlDocFree> result_;
};

#endif  // VELTRIN_XMLDOC_QUICKFILTER_H_
