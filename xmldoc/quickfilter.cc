#include "xmldoc/quickfilter.h"

#include <libxml/tree.h>

#include "platform/codepage.h"
#include "xmldoc/quickdom_internal.h"

namespace {

// Appends an unlinked node as the last child of `parent`. Unlike
// xmlAddChild it never merges text nodes, so `child` stays valid.
void AppendChild(xmlNode* parent, xmlNode* child) {
  child->parent = parent;
  child->prev = parent->last;
  child->next = nullptr;
  if (parent->last != nullptr) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

void DiscardNode(xmlNode* node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// Brings one node of the processor's tree into the result's vocabulary:
// elements, text, CDATA sections and comments stay; an entity reference
// becomes the text it stands for; everything else (processing
// instructions, document types) is dropped. Returns the node that now
// stands in its place, or null when it was dropped.
xmlNode* ToResultNode(xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
      return node;
    case XML_ENTITY_REF_NODE: {
      xmlChar* content = xmlNodeGetContent(node);
      xmlNode* text = xmlNewDocText(node->doc, content);
      xmlFree(content);
      if (text == nullptr) {
        DiscardNode(node);
        return nullptr;
      }
      xmlReplaceNode(node, text);
      xmlFreeNode(node);
      return text;
    }
    default:
      DiscardNode(node);
      return nullptr;
  }
}

// The node after `node` in document order when its subtree is skipped,
// staying below `top`; null at the end.
xmlNode* NextSkippingChildren(xmlNode* node, const xmlNode* top) {
  while (node != nullptr && node != top) {
    if (node->next != nullptr) return node->next;
    node = node->parent;
  }
  return nullptr;
}

// Applies ToResultNode to every descendant of `top`, without recursion.
void PruneBelow(xmlNode* top) {
  xmlNode* node = top->children;
  while (node != nullptr) {
    xmlNode* next = NextSkippingChildren(node, top);
    node = ToResultNode(node);
    if (node != nullptr && node->type == XML_ELEMENT_NODE &&
        node->children != nullptr) {
      next = node->children;
    } else if (node != nullptr) {
      next = NextSkippingChildren(node, top);
    }
    node = next;
  }
}

// The values of the text and CDATA nodes below `top`, in document order.
void CollectText(const xmlNode* top, std::string* out) {
  const xmlNode* node = top->children;
  while (node != nullptr) {
    if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
        node->content != nullptr) {
      out->append(reinterpret_cast<const char*>(node->content));
    }
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node != top && node->next == nullptr) {
      node = node->parent;
    }
    node = (node == nullptr || node == top) ? nullptr : node->next;
  }
}

}  // namespace

void TQuickFilter::XmlDocFree::operator()(_xmlDoc* doc) const {
  xmlFreeDoc(doc);
}

TQuickFilter::TQuickFilter() = default;
TQuickFilter::~TQuickFilter() = default;

void TQuickFilter::DoApplyStyleStart() {
  result_.reset();
  output_mode_ = kMarkupOutput;
}

void TQuickFilter::ReplayResult(_xmlDoc* processor_result) {
  DoApplyStyleStart();
  if (processor_result == nullptr) return;
  result_.reset(processor_result);
  xmlDoc* doc = processor_result;

  // Where output goes: nowhere yet, the result document (after a top-level
  // element) or the wrapper, which then takes everything that follows.
  enum class Place { kNone, kDocument, kWrapper };
  Place place = Place::kNone;
  xmlNode* wrapper = nullptr;

  xmlNode* next = nullptr;
  for (xmlNode* node = doc->children; node != nullptr; node = next) {
    next = node->next;
    node = ToResultNode(node);
    if (node == nullptr) continue;
    if (node->type == XML_ELEMENT_NODE) PruneBelow(node);

    if (place == Place::kNone) {
      if (node->type == XML_CDATA_SECTION_NODE) {
        DiscardNode(node);
        continue;
      }
      if (node->type == XML_ELEMENT_NODE) {
        place = Place::kDocument;
        continue;
      }
      // Text or a comment before anything else: the wrapper takes it.
      wrapper = xmlNewDocNode(doc, nullptr, BAD_CAST "root", nullptr);
      xmlAddPrevSibling(node, wrapper);
      if (node->type == XML_TEXT_NODE) output_mode_ = kTextOutput;
      place = Place::kWrapper;
    }
    if (place == Place::kWrapper) {
      xmlUnlinkNode(node);
      AppendChild(wrapper, node);
    }
  }
}

void TQuickFilter::GetOutput(std::u16string& Output) const {
  Output.clear();
  if (output_mode_ == kMarkupOutput) {
    GetXmlOutput(Output);
    return;
  }
  const xmlNode* wrapper = xmlDocGetRootElement(result_.get());
  if (wrapper == nullptr) return;
  std::string text;
  CollectText(wrapper, &text);
  Output = codepage::Utf8ToWide(text);
}

void TQuickFilter::GetXmlOutput(std::u16string& Output) const {
  Output.clear();
  if (result_ == nullptr) return;
  XmlWriteOptions options;
  options.formatted = false;
  options.bare_cdata = true;
  Output = codepage::Utf8ToWide(WriteXmlDocument(result_.get(), options));
}
