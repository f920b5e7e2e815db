// Pieces of the HTTP server that work on bytes alone: reading a request,
// building the request object and writing the answer. Nothing here touches a
// socket, so each piece can be tested on literal bytes.
#ifndef VELTRIN_PLATFORM_HTTP_HTTP_SERVER_INTERNAL_H_
#define VELTRIN_PLATFORM_HTTP_HTTP_SERVER_INTERNAL_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http_server.h"

namespace http_internal {

// Follows a request line byte by byte: a method token, one blank, a target
// of visible characters, then the line end (a request line without a
// version) or one blank, "HTTP/", a digit, "." and a digit and the line
// end, which is LF or CR LF.
class RequestLineScanner {
 public:
  // Takes the next byte; false once the bytes taken so far cannot begin
  // such a line (and for every byte after that).
  bool Take(char c);
  // True once the line end was taken.
  bool Done() const { return stage_ == Stage::kDone; }

 private:
  enum class Stage { kMethod, kTarget, kVersion, kCarriageReturn, kDone, kFailed };
  // Moves on when `c` begins the line end (CR or a bare LF).
  bool TakeLineEnd(char c);
  Stage stage_ = Stage::kMethod;
  size_t count_ = 0;  // bytes of the current part
};

// Reads one request from bytes that arrive in pieces of any size.
//
// Line ends of the request line and the header lines may be CR LF or a bare
// LF; a request line without a version ("GET index.htm") counts as HTTP/1.0.
// Empty lines before the request line are skipped. Bytes that cannot begin a
// request line make the request malformed at once (RequestLineScanner),
// without waiting for the end of the header. The body may be sent with
// Content-Length or chunked; bytes after the request are ignored.
class RequestReader {
 public:
  enum class State {
    kNeedMore,       // the request is not complete yet
    kComplete,       // a whole request was read
    kMalformed,      // not a request we understand
    kHeaderTooLarge, // no end of the header lines within kMaxHeaderBytes
    kBodyTooLarge,   // the body is, or is announced to be, over kMaxBodyBytes
  };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Takes the next bytes of the connection. Once the state is no longer
  // kNeedMore, further bytes are ignored and the state stays.
  State Feed(std::string_view bytes);
  // The client will send nothing more: a request that is not complete now is
  // malformed.
  State FinishInput();
  State state() const { return state_; }
  // True once any byte other than leading empty lines arrived.
  bool GotSome() const;

  // True once the request line and the header lines have been read; the
  // accessors below are valid from then on.
  bool HeaderDone() const;
  // The method as sent (letter case unchanged).
  std::string Method() const;
  std::string Target() const;
  // The value of the first header line of that name (letter case ignored);
  // empty when there is none.
  std::string Field(std::string_view name) const;
  bool HasField(std::string_view name) const;
  // The body, after removal of chunked framing; complete once kComplete.
  std::string Body() const;

 private:
  State RunParser();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  State state_ = State::kNeedMore;
};

// Whether a request whose header lines are read gets to the handler: its
// method is GET, POST or HEAD in any letter case, and an Authorization line,
// when present and not empty, names the Basic scheme.
bool HeaderAcceptable(const RequestReader& reader);

// Fills `request` from a complete request.
void BuildRequest(const RequestReader& reader, TIdHTTPRequestInfo* request);

// What became of a whole connection's input, for ParseRequest.
enum class ParseResult {
  kOk,          // `request` is filled in; the handler gets it
  kNoAnswer,    // the connection is closed without an answer
  kTooLarge,    // the answer is TooLargeAnswer()
};

// Reads `bytes` as everything the client sent and builds the request
// object. For tests and fuzzing.
ParseResult ParseRequest(std::string_view bytes, TIdHTTPRequestInfo* request);

// The bytes of the answer: status line, handler's header lines, Server,
// Content-Type, Content-Length (non-empty body only), WWW-Authenticate (with
// a realm, which also makes the status 401), an empty line and the body.
// CR and LF inside header texts are dropped, and empty header lines skipped,
// so that no text of the handler can end the header early.
std::string WriteAnswer(const TIdHTTPResponseInfo& response);
// The answer to a request whose body is over kMaxBodyBytes.
std::string TooLargeAnswer();
// The reason text of a status code; "Unknown" for a code not in the table.
const char* ReasonPhrase(int code);

// Path part of a request target, as in TIdHTTPRequestInfo::DocumentPath.
// `query` receives the text between "?" and any "#"; may be null.
std::string DocumentPathOf(std::string_view target, std::string* query);
// "+" becomes a blank, "%" and two hexadecimal digits the byte they name;
// everything else stays.
std::string UrlDecode(std::string_view text);
// Decodes Base64 text; characters outside the alphabet are skipped and the
// first "=" ends the data.
std::string DecodeBase64(std::string_view text);

}  // namespace http_internal

#endif  // VELTRIN_PLATFORM_HTTP_HTTP_SERVER_INTERNAL_H_
