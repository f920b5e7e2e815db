#include "service/record_commands.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <vector>

#include "platform/codepage.h"
#include "service/password_store.h"
#include "service/record_xpath.h"
#include "service/request_rules.h"

const char kVCardUploadMarker[] = "vcfupload";
const char kImportedPage[] = "importedmsg.htm";
const char kXPathTooCostly[] = " The XPath expression was too costly.";
const char kXPathNotAccepted[] = " The XPath expression is not accepted: ";

std::string ImportedPageFor(int added, int skipped) {
  return std::string(kImportedPage) + "?added=" + std::to_string(added) +
         "&skipped=" + std::to_string(skipped);
}

namespace {

const char kOwnerName[] = "OWNER";
const char kIdName[] = "ID";

// Bounds the selections of `dom` (TQuickDom::SetXPathBudget) while it
// lives, and lifts the bound at its end, also when a selection throws.
class TSelectionBound {
 public:
  TSelectionBound(TQuickDom& dom, uint64_t steps, std::chrono::milliseconds time) : dom_(dom) {
    dom_.SetXPathBudget(steps, time);
  }
  ~TSelectionBound() { dom_.SetXPathBudget(0); }
  TSelectionBound(const TSelectionBound&) = delete;
  TSelectionBound& operator=(const TSelectionBound&) = delete;

 private:
  TQuickDom& dom_;
};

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

// A wide text as the bytes AppendXml reads: UTF-16LE behind its byte-order
// mark.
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

// The bytes that AppendXml reads for a record text. The text is 8-bit text in
// the code page, and the parser reads bytes without a byte-order mark as
// ISO-8859-1, which would turn the code page's characters 0x80 to 0x9F (the
// euro sign, curly quotes, dashes, ...) into control characters. So the text
// goes over as UTF-16 behind a byte-order mark: unlike UTF-8, whose mark a
// declared encoding "ISO-8859-1" overrides, nothing in the text changes how
// UTF-16 is read. A text that begins with a byte-order mark of its own goes
// over unchanged.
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

  // Removes the (owned) matches of `xpath` as the loop of one removal and
  // one fresh selection after another would, until no match is left or one
  // cannot be removed. `in_one_pass` (the expression's matches do not
  // depend on each other, see TRecordXPathCheck::removal_independent)
  // selects once and removes the matches in order; otherwise the loop runs,
  // and ends with EXPathTooCostly once it has run for the target's
  // command_time. Each selection gets the target's xpath_steps and
  // kRecordXPathTime (TSelectionBound); one that runs out throws
  // EXPathTooCostly too.
  void Delete(const std::u16string& xpath, bool in_one_pass) {
    not_owned_.clear();
    if (in_one_pass) {
      std::vector<TXpNode> matches;
      {
        TSelectionBound bound(dom_, target_.xpath_steps, kRecordXPathTime);
        matches = dom_.SelectAll(xpath);
      }
      // The matches stand at one depth: removing one leaves the others.
      for (TXpNode node : matches) {
        dom_.SetCursor(node);
        if (target_.address_book && !Owned()) continue;
        if (!dom_.DeleteCurrent()) return;
      }
      return;
    }
    const auto end = std::chrono::steady_clock::now() + target_.command_time;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw EXPathTooCostly();
      TSelectionBound bound(dom_, target_.xpath_steps, std::min(kRecordXPathTime, left));
      const bool found = target_.address_book ? SelectOwned(xpath) : dom_.SelectFirst(xpath);
      if (!found || !dom_.DeleteCurrent()) return;
    }
  }

  // Replaces the first (owned) match of `xpath` by `xml` with the user as
  // its owner, at the end of the document. False, nothing changed, when
  // `xml` does not parse.
  bool Edit(const std::u16string& xpath, const std::string& xml) {
    not_owned_.clear();
    bool found = false;
    {
      // The bound ends with the selection: what follows is the service's
      // own work.
      TSelectionBound bound(dom_, target_.xpath_steps, kRecordXPathTime);
      found = target_.address_book ? SelectOwned(xpath) : dom_.SelectFirst(xpath);
    }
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
  // False, with the cards before it stored, when the service began to stop
  // before a card was stored.
  bool Upload(const std::string& raw, std::string& last, int& added, int& skipped) {
    TVCardFeed feed(raw);
    std::u16string card;
    do {
      feed.Next(card);
      if (card.empty()) continue;
      if (target_.stopping && target_.stopping()) return false;
      std::string errors;
      if (InsertBytes(WideFragmentBytes(card), errors)) {
        ++added;
      } else {
        ++skipped;
      }
    } while (!feed.Done());
    last = codepage::WideToAnsi(card);
    return true;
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
      if (target_.last_id != nullptr) ids_.SetLastDrawn(*target_.last_id);
      ids_loaded_ = true;
    }
    dom_.GoRoot();
    if (dom_.AppendXml(bytes, errors) != 0) return false;
    const TXpNode record = dom_.GetCursor();
    dom_.AddChild(kOwnerName);
    dom_.SetText(owner_);
    ids_.Update(dom_, record);  // a posted ID counts until it is replaced
    const std::string id = ids_.Draw(target_.clock);
    if (target_.last_id != nullptr) *target_.last_id = ids_.LastDrawn();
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

  // Cursor to the first match of `xpath` that the user owns. One evaluation
  // serves the whole walk: the matches are those that SelectFirst and
  // SelectNext would visit, without evaluating the expression once per
  // match.
  //
  // A node found not owned is remembered for the rest of the command, so
  // that the delete loop, which walks the matches anew after each removal,
  // tests each node once. The verdict cannot go stale: the loop removes only
  // owned nodes, and removing a subtree never gives another node an OWNER
  // child with the owner's text. Nor can a remembered address come back for
  // another node, since the loop creates none.
  bool SelectOwned(const std::u16string& xpath) {
    const TXpNode start = dom_.GetCursor();
    for (TXpNode node : dom_.SelectAll(xpath)) {
      if (not_owned_.count(node) != 0) continue;
      dom_.SetCursor(node);
      if (Owned()) return true;
      not_owned_.insert(node);
    }
    dom_.SetCursor(start);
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
  std::unordered_set<TXpNode> not_owned_;  // of the running delete or edit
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

  auto fail = [&](const std::string& text, const std::string& why = "") {
    target.write_log(text);
    response.ContentText = text + why;
    response.SetStatus(500);
  };
  // Expressions are checked before anything evaluates them.
  TRecordXPathCheck check;
  if (Holds(command, "delete") || Holds(command, "edit")) check = CheckRecordXPath(xpath);
  const std::string refused = check.Accepted() ? "" : kXPathNotAccepted + check.refusal + ".";

  if (Holds(command, "delete")) {
    if (!check.Accepted()) {
      fail("Error deleting record: " + xpath, refused);
      return;
    }
    try {
      commands.Delete(wide_xpath, check.removal_independent);
    } catch (const EXPathTooCostly&) {
      fail("Error deleting record: " + xpath, kXPathTooCostly);
      return;
    } catch (...) {
      fail("Error deleting record: " + xpath);
      return;
    }
    target.arm_save();
    response.RedirectTo(redirect);
    return;
  }

  if (Holds(command, "edit")) {
    if (!check.Accepted()) {
      fail("Error editing record: " + xpath, refused);
      return;
    }
    bool ok = false;
    std::string why;
    try {
      ok = commands.Edit(wide_xpath, record);
    } catch (const EXPathTooCostly&) {
      why = kXPathTooCostly;
    } catch (...) {
    }
    if (!ok) {
      fail("Error editing record: " + xpath, why);
      return;
    }
  }

  if (Holds(request.RawParameters, kVCardUploadMarker)) {
    int added = 0;
    int skipped = 0;
    bool ok = false;
    try {
      ok = commands.Upload(request.RawParameters, record, added, skipped);
    } catch (...) {
    }
    if (!ok) {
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
