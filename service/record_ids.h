// Record identifiers and the vCard upload feed of the record commands.
//
// Identifiers: every entry that an insert or an upload stores gets an `ID`
// element holding a decimal number taken from the local clock: the day count
// (days since 30 December 1899, plus the time of day as a fraction of a day
// at millisecond resolution) times 1,000,000,000, rounded half to even. An
// identifier is unique among the `vCard` children of the document element at
// the moment it is drawn, and above the last identifier that the same index
// drew: when an entry holds the clock's value, or the value is not above the
// last one drawn, the next higher number that no entry holds is taken. Nothing
// waits for the clock, so a request stores entries as fast as it converts
// them.
//
// Feed: an uploaded text holds any number of vCards among other lines (the
// headers and boundaries of a form post, for one). TVCardFeed hands them to
// the converter TvCard2XML one card at a time, from a cursor over the text,
// so that a large upload costs time in proportion to its size.
//
// Uploaded text is bytes, read by the converter (UTF-8 or Windows-1252). Nothing
// here is thread-safe; the service runs all of it under its document lock.
#ifndef VELTRIN_SERVICE_RECORD_IDS_H_
#define VELTRIN_SERVICE_RECORD_IDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "xmldoc/quickdom.h"

// ---- Identifiers ----

// A local date and time as the identifier reads it.
struct TLocalTimeStamp {
  int64_t days = 0;  // whole days from 30 December 1899 (day 0)
  int64_t ms = 0;    // milliseconds since local midnight, 0 to 86,399,999
};

// The source of the current local date and time. Tests pass their own.
using TRecordClock = std::function<TLocalTimeStamp()>;

// The local date and time now, from the system's real-time clock.
TLocalTimeStamp LocalTimeStampNow();

// (days + ms / 86,400,000) x 1,000,000,000 in double precision, rounded to
// the nearest integer, halves to the even neighbour.
int64_t RecordIdValue(const TLocalTimeStamp& stamp);

// The identifier text of a stamp: RecordIdValue in plain decimal digits.
std::string RecordIdText(const TLocalTimeStamp& stamp);

// The identifier texts of the entries of one document: for every `vCard`
// child of the document element, the text of its first `ID` child. Entries
// without an `ID` child hold the empty text, which equals no identifier.
//
// A request that stores many entries loads the index once and keeps it in
// step with each entry that it appends (Update), so that every draw costs a
// look-up instead of a walk over the whole document. The identifiers that
// one index draws increase, so a run of numbers that the entries hold is
// stepped over at most once by one index.
class TRecordIdIndex {
 public:
  TRecordIdIndex() = default;

  // Reads the entries of `dom`, replacing whatever the index held. Dom's
  // cursor is put back where it was.
  void Load(TQuickDom& dom);

  // Re-reads one record after it was appended or its children changed.
  // `record` must be the last child of the document element (a record that
  // AppendXml has just added below it): it counts when it is named `vCard`,
  // with the text of its first `ID` child. Dom's cursor is put back where it
  // was.
  void Update(TQuickDom& dom, TXpNode record);

  // True when an entry holds `id` as its identifier text.
  bool Contains(const std::string& id) const;

  // A new identifier: the clock's value once read, raised to one above the
  // last identifier drawn when it is not above it, then raised by one while
  // an entry holds it. Returns its text and remembers it as the last drawn.
  std::string Draw(const TRecordClock& clock);

  // The last identifier drawn; kNoneDrawn before the first draw. SetLastDrawn
  // carries it from one index to the next (a later request), so that
  // identifiers also increase from request to request.
  static constexpr int64_t kNoneDrawn = INT64_MIN;
  int64_t LastDrawn() const { return last_; }
  void SetLastDrawn(int64_t last) { last_ = last; }

 private:
  void Count(const std::string& id, int delta);

  int64_t last_ = kNoneDrawn;
  std::unordered_map<std::string, int> ids_;  // identifier text -> entries
  // The records that Update has seen, with the text each one counts with.
  std::unordered_map<TXpNode, std::string> updated_;
};

// An identifier that no `vCard` child of Dom's document element holds as its
// first `ID` text: the clock's value, or the next higher number that no entry
// holds. Dom's cursor is put back where it was, also when it was no node;
// nothing in the document changes.
void NewRecordID(TQuickDom& Dom, std::string& ID,
                 const TRecordClock& clock = LocalTimeStampNow);

// ---- vCard feed ----

// The cards of an uploaded text, one at a time.
//
// The text is read as lines: a line ends at CR LF, at a lone CR or at a lone
// LF; a last line without line end counts; a line break at the very end adds
// no empty line; zero bytes are dropped, wherever they stand. Each Next()
// converts the first card among the lines that are left (from the first line
// that reads BEGIN:VCARD to where vcard2xml::TCardEnd ends it: its END:VCARD
// line, past any embedded AGENT card; before a BEGIN:VCARD line that opens
// the next card; or the last line) and leaves the lines that follow the
// card; without a card it leaves no line at all.
class TVCardFeed {
 public:
  explicit TVCardFeed(const std::string& text);

  // True when no line is left.
  bool Done() const { return pos_ >= text_.size(); }

  // Converts the first card of the lines left into Xml, the XML of one entry;
  // Xml is empty when they hold no card. Every call leaves fewer lines, so a
  // loop of calls while !Done() ends. Throws only what TvCard2XML throws.
  void Next(std::u16string& Xml);

  // The lines left, each followed by CR LF; empty when none is left.
  std::string Rest() const;

 private:
  // The line that starts at `pos`: sets `end` to its end and returns where
  // the next line starts.
  std::size_t LineAt(std::size_t pos, std::size_t& end) const;

  std::string text_;     // the text without its zero bytes
  std::size_t pos_ = 0;  // start of the first line left
};

// One step of an upload: Xml := the first card of Text converted to one entry
// (empty when Text holds no card); Text := the lines that follow that card,
// each followed by CR LF. When the converter throws, Text keeps its value.
void VCardTextToXml(std::string& Text, std::u16string& Xml);

#endif  // VELTRIN_SERVICE_RECORD_IDS_H_
