// Fuzz target: the HTTP server's request builder, from the raw bytes a client
// sends to the request object the handler gets.
//
// The bytes go through ParseRequest in one piece, and again through a
// RequestReader in pieces of sizes drawn from the bytes themselves, the way
// a socket hands them over. Both must come to the same result and the same
// request: how the network cuts a request must never change what the
// handler sees. A built request must keep the request object's promises
// (upper-case method of the three, path from "/" without backslashes).
//
// One difference is let pass: a refused request may end as "too large" in
// one way and without answer in the other. Beast counts a chunk's size
// against the body limit again each time it re-reads a chunk line whose
// extension runs past the line end, and how often it re-reads depends on
// the pieces; such a line is broken, so the request is refused either way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/http_server.h"
#include "platform/http/http_server_internal.h"

namespace {

using http_internal::ParseResult;
using http_internal::RequestReader;

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "http_request_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// ParseRequest, with the bytes fed in pieces of 1 to 16 bytes; the sizes
// follow from a hash of the bytes, so a failing input replays exactly.
ParseResult ParseInPieces(std::string_view bytes, TIdHTTPRequestInfo* request) {
  uint32_t state = 2166136261u;
  for (char c : bytes) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  RequestReader reader;
  RequestReader::State result = RequestReader::State::kNeedMore;
  size_t at = 0;
  while (at < bytes.size() && result == RequestReader::State::kNeedMore) {
    state = state * 1103515245u + 12345u;
    size_t piece = 1 + ((state >> 16) % 16);
    result = reader.Feed(bytes.substr(at, piece));
    at += piece;
  }
  if (result == RequestReader::State::kNeedMore) result = reader.FinishInput();
  if (reader.HeaderDone() && !http_internal::HeaderAcceptable(reader)) return ParseResult::kNoAnswer;
  if (result == RequestReader::State::kBodyTooLarge) return ParseResult::kTooLarge;
  if (result != RequestReader::State::kComplete) return ParseResult::kNoAnswer;
  http_internal::BuildRequest(reader, request);
  return ParseResult::kOk;
}

std::string Describe(const TIdHTTPRequestInfo& r) {
  std::string out = "Method=" + r.Method + "\nDocumentPath=" + r.DocumentPath +
                    "\nBasicUser=" + r.BasicUser + "\nBasicPassword=" + r.BasicPassword +
                    "\nHost=" + r.Host + "\nOrigin=" + r.Origin +
                    "\nRawParameters=" + r.RawParameters + "\nParameters:\n";
  out += r.Parameters.Text();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  TIdHTTPRequestInfo whole;
  ParseResult whole_result = http_internal::ParseRequest(bytes, &whole);
  TIdHTTPRequestInfo pieces;
  ParseResult pieces_result = ParseInPieces(bytes, &pieces);

  const bool both_refused = whole_result != ParseResult::kOk && pieces_result != ParseResult::kOk;
  if (whole_result != pieces_result && !both_refused) {
    Fail("the result depends on how the bytes arrive",
         "whole: " + std::to_string(static_cast<int>(whole_result)) +
             ", in pieces: " + std::to_string(static_cast<int>(pieces_result)));
  }
  if (whole_result != ParseResult::kOk) return 0;

  std::string a = Describe(whole);
  std::string b = Describe(pieces);
  if (a != b) Fail("the request depends on how the bytes arrive", a + "----\n" + b);

  if (whole.Method != "GET" && whole.Method != "POST" && whole.Method != "HEAD") {
    Fail("a request with another method got through", a);
  }
  if (whole.DocumentPath.empty() || whole.DocumentPath[0] != '/' ||
      whole.DocumentPath.find('\\') != std::string::npos) {
    Fail("the document path breaks its form", a);
  }
  return 0;
}
