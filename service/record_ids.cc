#include "service/record_ids.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/string_list.h"
#include "vcard/vCard2XML.h"

namespace {

const char kEntryName[] = "vCard";
const char kIdName[] = "ID";

// Days from 1 January 1970 to the given date of the proleptic Gregorian
// calendar (month 1 to 12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The identifier text of a record: the text of its first `ID` child, or the
// empty text. Leaves the cursor anywhere.
std::string FirstIdText(TQuickDom& dom, TXpNode record) {
  std::string text;
  dom.SetCursor(record);
  if (dom.FirstChild()) dom.SiblingText(kIdName, text);
  return text;
}

// The line [begin, end) of `text`.
std::string_view LineOf(const std::string& text, std::size_t begin, std::size_t end) {
  return std::string_view(text).substr(begin, end - begin);
}

}  // namespace

// ---- Identifiers ----

TLocalTimeStamp LocalTimeStampNow() {
  static const int64_t kDayZero = DaysFromCivil(1899, 12, 30);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);
  TLocalTimeStamp stamp;
  stamp.days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) - kDayZero;
  stamp.ms = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * int64_t{1000} +
             now.tv_nsec / 1000000;
  return stamp;
}

int64_t RecordIdValue(const TLocalTimeStamp& stamp) {
  const double day_count =
      static_cast<double>(stamp.days) + static_cast<double>(stamp.ms) / 86400000.0;
  // nearbyint rounds in the default mode, to nearest with halves to even.
  return static_cast<int64_t>(std::nearbyint(day_count * 1000000000.0));
}

std::string RecordIdText(const TLocalTimeStamp& stamp) {
  return std::to_string(RecordIdValue(stamp));
}

void TRecordIdIndex::Count(const std::string& id, int delta) {
  if (id.empty()) return;
  auto it = ids_.emplace(id, 0).first;
  it->second += delta;
  if (it->second <= 0) ids_.erase(it);
}

void TRecordIdIndex::Load(TQuickDom& dom) {
  ids_.clear();
  updated_.clear();
  const TXpNode saved = dom.GetCursor();
  if (dom.GoRoot() && dom.FirstChild() && dom.FindSibling(kEntryName)) {
    TXpNode entry = dom.GetCursor();
    while (entry != nullptr) {
      Count(FirstIdText(dom, entry), 1);
      // Go on from the entry itself, whatever reading its children did.
      dom.SetCursor(entry);
      entry = dom.NextSibling(kEntryName) ? dom.GetCursor() : nullptr;
    }
  }
  dom.SetCursor(saved);
}

void TRecordIdIndex::Update(TQuickDom& dom, TXpNode record) {
  const TXpNode saved = dom.GetCursor();
  auto known = updated_.find(record);
  if (known != updated_.end()) {
    Count(known->second, -1);
    updated_.erase(known);
  }
  // The record is the last child of its parent: it is named vCard exactly
  // when no vCard follows it but one is found among its siblings.
  dom.SetCursor(record);
  bool is_entry = !dom.NextSibling(kEntryName);
  if (is_entry) {
    dom.SetCursor(record);
    is_entry = dom.FindSibling(kEntryName);
  }
  if (is_entry) {
    std::string id = FirstIdText(dom, record);
    Count(id, 1);
    updated_.emplace(record, std::move(id));
  }
  dom.SetCursor(saved);
}

bool TRecordIdIndex::Contains(const std::string& id) const {
  return ids_.find(id) != ids_.end();
}

std::string TRecordIdIndex::Draw(const TRecordClock& clock) {
  int64_t value = RecordIdValue(clock());
  if (last_ != kNoneDrawn && value <= last_) value = last_ + 1;
  std::string id = std::to_string(value);
  // The entries hold at most as many numbers as there are entries, so this
  // ends; and since `last_` only grows, one index steps over each held
  // number at most once.
  while (Contains(id)) id = std::to_string(++value);
  last_ = value;
  return id;
}

void NewRecordID(TQuickDom& Dom, std::string& ID, const TRecordClock& clock) {
  TRecordIdIndex index;
  index.Load(Dom);
  ID = index.Draw(clock);
}

// ---- vCard feed ----

TVCardFeed::TVCardFeed(const std::string& text) : text_(text) {
  // A zero byte is dropped like the other characters that XML cannot hold.
  text_.erase(std::remove(text_.begin(), text_.end(), '\0'), text_.end());
}

std::size_t TVCardFeed::LineAt(std::size_t pos, std::size_t& end) const {
  const std::size_t size = text_.size();
  end = pos;
  while (end < size && text_[end] != '\r' && text_[end] != '\n') ++end;
  if (end >= size) return size;
  if (text_[end] == '\r' && end + 1 < size && text_[end + 1] == '\n') return end + 2;
  return end + 1;
}

void TVCardFeed::Next(std::u16string& Xml) {
  Xml.clear();
  const std::size_t size = text_.size();
  std::size_t end = 0;
  std::size_t next = 0;
  std::size_t begin = pos_;
  for (; begin < size; begin = next) {
    next = LineAt(begin, end);
    if (vcard2xml::IsBeginLine(LineOf(text_, begin, end))) break;
  }
  if (begin >= size) {
    pos_ = size;
    return;
  }
  // The converter gets the card alone, so that no line behind it is moved.
  TStringList card;
  std::vector<std::size_t> starts;  // where each line of `card` starts
  vcard2xml::TCardEnd card_end;
  std::size_t after = size;  // where the text after the card starts
  for (std::size_t line = begin; line < size; line = next) {
    next = LineAt(line, end);
    const vcard2xml::TCardEnd::Place place = card_end.Next(LineOf(text_, line, end));
    if (place == vcard2xml::TCardEnd::kNextCard) {
      after = line;
      break;
    }
    card.Add(text_.substr(line, end - line));
    starts.push_back(line);
    if (place == vcard2xml::TCardEnd::kLastLine) {
      after = next;
      break;
    }
  }
  TvCard2XML converter;
  converter.ConvertFirstCard(card, Xml);
  // Lines that the converter left belong to the text that follows the card.
  pos_ = card.Empty() ? after : starts[starts.size() - card.Count()];
}

std::string TVCardFeed::Rest() const {
  std::string rest;
  std::size_t end = 0;
  for (std::size_t line = pos_; line < text_.size();) {
    std::size_t next = LineAt(line, end);
    rest.append(text_, line, end - line);
    rest += "\r\n";
    line = next;
  }
  return rest;
}

void VCardTextToXml(std::string& Text, std::u16string& Xml) {
  TVCardFeed feed(Text);
  feed.Next(Xml);
  Text = feed.Rest();
}
