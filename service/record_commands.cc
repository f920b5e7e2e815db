#include "service/record_commands.h"

#include "platform/codepage.h"
#include "service/password_store.h"
#include "service/request_rules.h"

const char kVCardUploadMarker[] = "vcfupload";
const char kImportedPage[] = "importedmsg.htm";

std::string ImportedPageFor(int added, int skipped) {
  return std::string(kImportedPage) + "?added=" + std::to_string(added) +
         "&skipped=" + std::to_string(skipped);
}

namespace {

const char kOwnerName[] = "OWNER";
const char kIdName[] = "ID";

bool Holds(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

std::string WithoutLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// The bytes that AppendXml reads for a record text. The text is 8-bit text in
// the code page, and the parser reads bytes without a byte-order mark as
// ISO-8859-1, which would turn the code page's characters 0x80 to 0x9F (the
// euro sign, curly quotes, dashes, ...) into control characters. So the text
// goes over as UTF-16 behind a byte-order mark: unlike UTF-8, whose mark a
// declared encoding "ISO-8859-1" overrides, nothing in the text changes how
// UTF-16 is read. A text that begins with a byte-order mark of its own goes
// over unchanged.
std::string WideFragmentBytes(const std::u16string& wide) {
  std::string bytes;
  bytes.reserve(2 + 2 * wide.size());
  bytes += "\xFF\xFE";
  for (char16_t unit : wide) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string FragmentBytes(const std::string& record) {
  if (record.compare(0, 3, "\xEF\xBB\xBF") == 0 || record.compare(0, 2, "\xFF\xFE") == 0 ||
      record.compare(0, 2, "\xFE\xFF") == 0) {
    return record;
  }
  return WideFragmentBytes(codepage::AnsiToWide(record));
}

// One POST: its parameters, the document it works on and the identifiers of
// the records it stores.
class TRecordCommands {
 public:
  TRecordCommands(const TRecordTarget& target, const std::string& login)
      : target_(target), dom_(*target.document), owner_(request_rules::LowerAscii(login)) {}

  // Removes owned matches of `xpath` one by one until none is left or one
  // cannot be removed.
  void Delete(const std::u16string& xpath) {
    if (target_.address_book) {
      while (SelectOwned(xpath) && dom_.DeleteCurrent()) {
      }
    } else {
      while (dom_.SelectFirst(xpath) && dom_.DeleteCurrent()) {
      }
    }
  }

  // Replaces the first (owned) match of `xpath` by `xml` with the user as
  // its owner, at the end of the document. False, nothing changed, when
  // `xml` does not parse.
  bool Edit(const std::u16string& xpath, const std::string& xml) {
    const bool found = target_.address_book ? SelectOwned(xpath) : dom_.SelectFirst(xpath);
    if (!found) return true;
    const TXpNode replaced = dom_.GetCursor();
    dom_.GoRoot();
    std::string errors;
    if (dom_.AppendXml(FragmentBytes(xml), errors) != 0) return false;
    dom_.AddChild(kOwnerName);
    dom_.SetText(owner_);
    // A record that cannot be removed (the document element) stays beside
    // the new one.
    dom_.SetCursor(replaced);
    dom_.DeleteCurrent();
    if (target_.users) HashPlainPasswords(dom_);
    return true;
  }

  // Appends `xml` to the document element with the user as its owner and a
  // new identifier, which replaces the record's first `ID` child. False, with
  // the parser's error text in `errors` and nothing appended, when `xml` does
  // not parse.
  bool Insert(const std::string& xml, std::string& errors) {
    return InsertBytes(FragmentBytes(xml), errors);
  }

  // Stores every card of an uploaded text that parses and skips the others;
  // `added` and `skipped` count them. `last` is the last conversion's result
  // in the code page (empty when the last call found no card). The entries
  // go to the parser as the converter's UTF-16, so every character stays.
  void Upload(const std::string& raw, std::string& last, int& added, int& skipped) {
    TVCardFeed feed(raw);
    std::u16string card;
    do {
      feed.Next(card);
      last = codepage::WideToAnsi(card);
      if (card.empty()) continue;
      std::string errors;
      if (InsertBytes(WideFragmentBytes(card), errors)) {
        ++added;
      } else {
        ++skipped;
      }
    } while (!feed.Done());
  }

  void HashPasswords() {
    if (target_.users) HashPlainPasswords(dom_);
  }

 private:
  // Insert of a record text already in the bytes that AppendXml reads.
  bool InsertBytes(const std::string& bytes, std::string& errors) {
    if (!ids_loaded_) {
      // Before the append: the index then follows each new record itself.
      ids_.Load(dom_);
      ids_loaded_ = true;
    }
    dom_.GoRoot();
    if (dom_.AppendXml(bytes, errors) != 0) return false;
    const TXpNode record = dom_.GetCursor();
    dom_.AddChild(kOwnerName);
    dom_.SetText(owner_);
    ids_.Update(dom_, record);  // a posted ID counts until it is replaced
    const std::string id = ids_.Draw(target_.clock);
    if (dom_.FindSibling(kIdName)) {
      dom_.DeleteCurrent();
    } else {
      dom_.GoUp();
    }
    dom_.AddChild(kIdName);
    dom_.SetText(id);
    ids_.Update(dom_, record);
    return true;
  }

  // Cursor to the first match of `xpath` that the user owns.
  bool SelectOwned(const std::u16string& xpath) {
    if (!dom_.SelectFirst(xpath)) return false;
    do {
      if (Owned()) return true;
    } while (dom_.SelectNext(xpath));
    return false;
  }

  // True when the cursor's node has an OWNER child holding the owner. The
  // cursor stays.
  bool Owned() {
    const TXpNode node = dom_.GetCursor();
    bool owned = false;
    if (dom_.FirstChild() && dom_.FindSibling(kOwnerName)) {
      do {
        std::string text;
        dom_.GetText(text);
        owned = text == owner_;
      } while (!owned && dom_.NextSibling(kOwnerName));
    }
    dom_.SetCursor(node);
    return owned;
  }

  const TRecordTarget& target_;
  TQuickDom& dom_;
  const std::string owner_;
  TRecordIdIndex ids_;
  bool ids_loaded_ = false;
};

}  // namespace

void RunRecordCommands(const TIdHTTPRequestInfo& request, const std::string& login,
                       const TRecordTarget& target, TIdHTTPResponseInfo& response) {
  const std::string xpath = request.Parameters.Values("xPath");
  const std::string command = request.Parameters.Values("Command");
  std::string record = request.Parameters.Values("XML");
  std::string redirect = WithoutLineBreaks(request.Parameters.Values("Redirect"));
  const std::u16string wide_xpath = codepage::AnsiToWide(xpath);
  TRecordCommands commands(target, login);

  auto fail = [&](const std::string& text) {
    target.write_log(text);
    response.ContentText = text;
    response.SetStatus(500);
  };

  if (Holds(command, "delete")) {
    try {
      commands.Delete(wide_xpath);
    } catch (...) {
      fail("Error deleting record: " + xpath);
      return;
    }
    target.arm_save();
    response.RedirectTo(redirect);
    return;
  }

  if (Holds(command, "edit")) {
    bool ok = false;
    try {
      ok = commands.Edit(wide_xpath, record);
    } catch (...) {
    }
    if (!ok) {
      fail("Error editing record: " + xpath);
      return;
    }
  }

  if (Holds(request.RawParameters, kVCardUploadMarker)) {
    int added = 0;
    int skipped = 0;
    try {
      commands.Upload(request.RawParameters, record, added, skipped);
    } catch (...) {
      fail("Error while uploading vcf file");
      return;
    }
    redirect = ImportedPageFor(added, skipped);
  }

  if (Holds(command, "insert") && !record.empty()) {
    std::string errors;
    bool ok = false;
    try {
      ok = commands.Insert(record, errors);
      if (ok) commands.HashPasswords();
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      fail("Error inserting record." + errors);
      return;
    }
  }

  target.arm_save();
  response.RedirectTo(redirect);
}
