#include "xmldoc/quickdom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "xmldoc/quickdom_internal.h"

void QuickDomInitialize() { xmlInitParser(); }

void TQuickDom::XmlDocFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

TQuickDom::TQuickDom() { ResetDocument(); }
TQuickDom::~TQuickDom() = default;
void TQuickDom::ResetDocument() {
  cursor_ = nullptr;
  doc_.reset(xmlNewDoc(BAD_CAST "1.0"));
}
int32_t TQuickDom::LoadFromFile(const std::string&) { return -1; }
int32_t TQuickDom::SaveToFile(const std::string&) { return -1; }
bool TQuickDom::GoRoot() { return false; }
bool TQuickDom::FirstChild() { return false; }
bool TQuickDom::FindSibling(const std::string&) { return false; }
bool TQuickDom::NextSibling(const std::string&) { return false; }
bool TQuickDom::GoUp() { return false; }
int32_t TQuickDom::CountSiblings(const std::string&) { return 0; }
void TQuickDom::GetText(std::string& Value) { Value.clear(); }
void TQuickDom::SiblingText(const std::string&, std::string& Value) { Value.clear(); }
int32_t TQuickDom::GetInteger(int32_t& Status) { Status = -3; return 0; }
bool TQuickDom::AddChild(const std::string&) { return false; }
bool TQuickDom::AddSibling(const std::string&) { return false; }
bool TQuickDom::SetText(const std::string&) { return false; }
bool TQuickDom::DeleteCurrent() { return false; }
int32_t TQuickDom::AppendXml(const std::string&, std::string& Errors) { Errors.clear(); return -1; }
bool TQuickDom::SelectFirst(const std::u16string&) { return false; }
bool TQuickDom::SelectNext(const std::u16string&) { return false; }

xmlDocPtr ReadXmlDocument(const std::string&, const std::string&, bool,
                          std::string*, std::vector<std::string>*) {
  return nullptr;
}
bool ReadFileBytes(const std::string&, std::string*) { return false; }
std::string WriteXmlDocument(const xmlDoc*, const XmlWriteOptions&) { return {}; }
void WriteXmlNode(const xmlNode*, int, const XmlWriteOptions&, std::string*) {}
