// Request reading and answer writing of the HTTP server.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstring>

#include "platform/http/http_server_internal.h"

namespace http_internal {

namespace beast_http = boost::beast::http;

namespace {

std::string ToString(boost::beast::string_view s) {
  return std::string(s.data(), s.size());
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Rewrites the request line and header lines with CR LF line ends and gives
// a request line without a version the version HTTP/1.0. `header` holds the
// lines up to and including the empty line, each ended by LF or CR LF.
std::string NormalizeHeader(std::string_view header) {
  std::string out;
  out.reserve(header.size() + 64);
  bool first = true;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t nl = header.find('\n', pos);
    if (nl == std::string_view::npos) nl = header.size();
    std::string_view line = header.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line.data(), line.size());
    if (first) {
      size_t space = line.find(' ');
      if (space != std::string_view::npos && space > 0 &&
          space + 1 < line.size() &&
          line.find(' ', space + 1) == std::string_view::npos) {
        out += " HTTP/1.0";
      }
      first = false;
    }
    out += "\r\n";
    pos = nl + 1;
  }
  return out;
}

// tchar of RFC 9110: the characters of a method token.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A byte that a request target may hold: no control character, no blank.
bool IsTargetChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F;
}

}  // namespace

bool RequestLineScanner::TakeLineEnd(char c) {
  if (c == '\r') {
    stage_ = Stage::kCarriageReturn;
  } else if (c == '\n') {
    stage_ = Stage::kDone;
  } else {
    return false;
  }
  return true;
}

bool RequestLineScanner::Take(char c) {
  static const char kVersion[] = "HTTP/#.#";
  switch (stage_) {
    case Stage::kMethod:
      if (IsTokenChar(c)) {
        ++count_;
        return true;
      }
      if (c == ' ' && count_ > 0) {
        stage_ = Stage::kTarget;
        count_ = 0;
        return true;
      }
      break;
    case Stage::kTarget:
      if (IsTargetChar(c)) {
        ++count_;
        return true;
      }
      if (count_ == 0) break;
      if (c == ' ') {
        stage_ = Stage::kVersion;
        count_ = 0;
        return true;
      }
      // A request line without a version.
      if (TakeLineEnd(c)) return true;
      break;
    case Stage::kVersion:
      if (count_ < sizeof kVersion - 1) {
        const char want = kVersion[count_++];
        return want == '#' ? (c >= '0' && c <= '9') : c == want;
      }
      if (TakeLineEnd(c)) return true;
      break;
    case Stage::kCarriageReturn:
      if (c == '\n') {
        stage_ = Stage::kDone;
        return true;
      }
      break;
    case Stage::kDone:
      return true;
    case Stage::kFailed:
      break;
  }
  stage_ = Stage::kFailed;
  return false;
}

struct RequestReader::Impl {
  beast_http::request_parser<beast_http::string_body> parser;
  // Bytes received before the end of the header lines was found.
  std::string raw_header;
  // Where the search for the empty line goes on in raw_header.
  size_t scan_from = 0;
  bool header_fed = false;
  // Bytes handed to the parser that it has not consumed yet.
  std::string pending;
  // The parser stopped after the last chunk's size line, waiting for the
  // trailer lines and the empty line.
  bool after_last_chunk = false;
  // The request line so far, and how many bytes of raw_header it has seen.
  RequestLineScanner line;
  size_t line_scanned = 0;
};

RequestReader::RequestReader() : impl_(new Impl) {
  // Normalising can add a CR per line and a version: leave room for that;
  // the limit itself is kept on the bytes as they came.
  impl_->parser.header_limit(static_cast<std::uint32_t>(2 * kMaxHeaderBytes + 64));
  impl_->parser.body_limit(kMaxBodyBytes);
  impl_->parser.eager(true);
}

RequestReader::~RequestReader() = default;

bool RequestReader::GotSome() const {
  return impl_->header_fed || !impl_->raw_header.empty();
}

bool RequestReader::HeaderDone() const {
  // A Content-Length over the limit stops the parser right after it has
  // read every header line, before it counts the header as done.
  return impl_->header_fed &&
         (impl_->parser.is_header_done() || state_ == State::kBodyTooLarge);
}

RequestReader::State RequestReader::Feed(std::string_view bytes) {
  if (state_ != State::kNeedMore) return state_;
  Impl& d = *impl_;
  if (d.header_fed) {
    d.pending.append(bytes.data(), bytes.size());
    return state_ = RunParser();
  }

  d.raw_header.append(bytes.data(), bytes.size());
  // Empty lines before the request line are skipped.
  if (d.scan_from == 0) {
    size_t skip = 0;
    for (;;) {
      if (d.raw_header.compare(skip, 2, "\r\n") == 0) {
        skip += 2;
      } else if (d.raw_header.compare(skip, 1, "\n") == 0) {
        skip += 1;
      } else {
        break;
      }
    }
    // A lone CR at the end may still become an empty line.
    if (skip == d.raw_header.size() - 1 && d.raw_header.back() == '\r') {
      d.raw_header.erase(0, skip);
      return state_;
    }
    d.raw_header.erase(0, skip);
  }

  // Bytes that cannot begin a request line (a TLS handshake, a stray
  // protocol) end the request now rather than at the time-out.
  while (!d.line.Done() && d.line_scanned < d.raw_header.size()) {
    if (!d.line.Take(d.raw_header[d.line_scanned++])) return state_ = State::kMalformed;
  }

  // The header ends at the first empty line (LF or CR LF right after an LF).
  size_t end = std::string::npos;
  size_t pos = d.scan_from;
  for (;;) {
    size_t nl = d.raw_header.find('\n', pos);
    if (nl == std::string::npos) break;
    size_t line_start = pos;
    if (nl == line_start || (nl == line_start + 1 && d.raw_header[line_start] == '\r')) {
      if (line_start > 0) {
        end = nl + 1;
        break;
      }
    }
    pos = nl + 1;
  }
  if (end == std::string::npos) {
    d.scan_from = pos;
    if (d.raw_header.size() > kMaxHeaderBytes) return state_ = State::kHeaderTooLarge;
    return state_;
  }
  if (end > kMaxHeaderBytes) return state_ = State::kHeaderTooLarge;

  d.pending = NormalizeHeader(std::string_view(d.raw_header).substr(0, end));
  d.pending.append(d.raw_header, end, std::string::npos);
  d.raw_header.clear();
  d.raw_header.shrink_to_fit();
  d.header_fed = true;
  return state_ = RunParser();
}

RequestReader::State RequestReader::RunParser() {
  Impl& d = *impl_;
  size_t used = 0;
  State result = State::kNeedMore;
  while (used < d.pending.size()) {
    // Once it stopped after the last chunk, Beast asserts when it is handed
    // fewer than five bytes again (boostorg/beast#2861); no chunked body
    // ends in fewer ("0\r\n\r\n"), so such bytes wait for more.
    if (d.after_last_chunk && d.pending.size() - used < 5) break;
    boost::beast::error_code ec;
    size_t n = d.parser.put(
        boost::asio::const_buffer(d.pending.data() + used, d.pending.size() - used), ec);
    used += n;
    if (ec == beast_http::error::need_more) {
      // Of the chunk size lines only the last one stays unconsumed once it
      // is whole: a CR LF after the previous chunk's own CR LF shows it.
      if (d.parser.is_header_done() && d.parser.chunked()) {
        std::string_view rest(d.pending.data() + used, d.pending.size() - used);
        if (rest.substr(0, 2) == "\r\n") rest.remove_prefix(2);
        if (rest.find("\r\n") != std::string_view::npos) d.after_last_chunk = true;
      }
      break;
    }
    if (ec == beast_http::error::body_limit) {
      result = State::kBodyTooLarge;
      break;
    }
    if (ec) {
      result = State::kMalformed;
      break;
    }
    if (d.parser.is_done()) {
      result = State::kComplete;
      break;
    }
    if (n == 0) break;
  }
  // A request without a body is done once its header is read, even when no
  // byte follows it.
  if (result == State::kNeedMore && d.parser.is_done()) result = State::kComplete;
  d.pending.erase(0, used);
  return result;
}

RequestReader::State RequestReader::FinishInput() {
  if (state_ != State::kNeedMore) return state_;
  Impl& d = *impl_;
  if (d.header_fed && d.parser.got_some()) {
    boost::beast::error_code ec;
    d.parser.put_eof(ec);
    if (!ec && d.parser.is_done()) return state_ = State::kComplete;
  }
  return state_ = State::kMalformed;
}

std::string RequestReader::Method() const {
  return ToString(impl_->parser.get().method_string());
}

std::string RequestReader::Target() const {
  return ToString(impl_->parser.get().target());
}

std::string RequestReader::Field(std::string_view name) const {
  const auto& fields = impl_->parser.get();
  auto it = fields.find(boost::beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::string();
  return ToString(it->value());
}

bool RequestReader::HasField(std::string_view name) const {
  const auto& fields = impl_->parser.get();
  return fields.find(boost::beast::string_view(name.data(), name.size())) != fields.end();
}

std::string RequestReader::Body() const { return impl_->parser.get().body(); }

bool HeaderAcceptable(const RequestReader& reader) {
  std::string method = reader.Method();
  if (!EqualsIgnoringCase(method, "GET") && !EqualsIgnoringCase(method, "POST") &&
      !EqualsIgnoringCase(method, "HEAD")) {
    return false;
  }
  std::string auth = reader.Field("Authorization");
  std::string_view value = TrimBlanks(auth);
  if (value.empty()) return true;
  size_t blank = 0;
  while (blank < value.size() && !IsBlank(value[blank])) ++blank;
  return EqualsIgnoringCase(value.substr(0, blank), "Basic");
}

std::string DocumentPathOf(std::string_view target, std::string* query) {
  size_t hash = target.find('#');
  std::string_view before_fragment = target.substr(0, hash);
  size_t question = before_fragment.find('?');
  std::string_view path = before_fragment.substr(0, question);
  if (query != nullptr) {
    query->clear();
    if (question != std::string_view::npos) {
      std::string_view q = before_fragment.substr(question + 1);
      query->assign(q.data(), q.size());
    }
  }
  // Absolute form: keep the path after the authority.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (path.size() >= scheme.size() &&
        EqualsIgnoringCase(path.substr(0, scheme.size()), scheme)) {
      size_t slash = path.find('/', scheme.size());
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
      break;
    }
  }
  std::string out;
  out.reserve(path.size() + 1);
  if (path.empty() || (path.front() != '/' && path.front() != '\\')) out += '/';
  for (char c : path) out += (c == '\\') ? '/' : c;
  return out;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  unsigned int bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = Base64Value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned int>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

void BuildRequest(const RequestReader& reader, TIdHTTPRequestInfo* request) {
  std::string query;
  request->DocumentPath = DocumentPathOf(reader.Target(), &query);
  request->Method = reader.Method();
  for (char& c : request->Method) c = AsciiUpper(c);

  request->BasicUser.clear();
  request->BasicPassword.clear();
  std::string auth = reader.Field("Authorization");
  std::string_view value = TrimBlanks(auth);
  if (!value.empty()) {
    size_t blank = 0;
    while (blank < value.size() && !IsBlank(value[blank])) ++blank;
    std::string credentials = DecodeBase64(TrimBlanks(value.substr(blank)));
    size_t colon = credentials.find(':');
    request->BasicUser = credentials.substr(0, colon);
    if (colon != std::string::npos) request->BasicPassword = credentials.substr(colon + 1);
  }

  std::string body = reader.Body();
  if (body.empty()) {
    request->RawParameters = query;
  } else if (query.empty()) {
    request->RawParameters = body;
  } else {
    request->RawParameters = body + "\r\n" + query;
  }

  // Each piece between "&" and line breaks is one line, decoded on its own.
  std::string lines = request->RawParameters;
  for (char& c : lines) {
    if (c == '&') c = '\n';
  }
  request->Parameters.SetText(lines);
  for (int i = 0; i < request->Parameters.Count(); ++i) {
    request->Parameters[i] = UrlDecode(request->Parameters[i]);
  }

  request->Host = reader.Field("Host");
  request->Origin = reader.Field("Origin");
  request->SecFetchSite = reader.Field("Sec-Fetch-Site");
  request->Referer = reader.Field("Referer");
}

ParseResult ParseRequest(std::string_view bytes, TIdHTTPRequestInfo* request) {
  RequestReader reader;
  RequestReader::State state = reader.Feed(bytes);
  if (state == RequestReader::State::kNeedMore) state = reader.FinishInput();
  if (reader.HeaderDone() && !HeaderAcceptable(reader)) return ParseResult::kNoAnswer;
  if (state == RequestReader::State::kBodyTooLarge) return ParseResult::kTooLarge;
  if (state != RequestReader::State::kComplete) return ParseResult::kNoAnswer;
  BuildRequest(reader, request);
  return ParseResult::kOk;
}

const char* ReasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 302: return "Moved Temporarily";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Request Entity Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

namespace {

// Appends `text` without CR and LF, then CR LF.
void AppendHeaderLine(std::string* out, std::string_view text) {
  for (char c : text) {
    if (c != '\r' && c != '\n') *out += c;
  }
  *out += "\r\n";
}

bool HasVisibleText(std::string_view text) {
  for (char c : text) {
    if (c != '\r' && c != '\n') return true;
  }
  return false;
}

}  // namespace

std::string WriteAnswer(const TIdHTTPResponseInfo& response) {
  int code = response.Realm.empty() ? response.ResponseNo : 401;
  std::string out;
  out.reserve(256 + response.ContentText.size());
  out += "HTTP/1.1 ";
  out += std::to_string(code);
  out += ' ';
  out += ReasonPhrase(code);
  out += "\r\n";
  for (const std::string& line : response.ResponseHeaders.Lines()) {
    if (HasVisibleText(line)) AppendHeaderLine(&out, line);
  }
  AppendHeaderLine(&out, std::string("Server: ") + kServerName);
  // Every connection carries one request; saying so keeps HTTP/1.1 clients
  // from sending a second request that the close would cut off.
  AppendHeaderLine(&out, "Connection: close");
  AppendHeaderLine(&out, "Content-Type: " + response.ContentType);
  if (!response.ContentText.empty()) {
    AppendHeaderLine(&out, "Content-Length: " + std::to_string(response.ContentText.size()));
  }
  if (!response.Realm.empty()) {
    AppendHeaderLine(&out, "WWW-Authenticate: Basic realm=\"" + response.Realm + "\"");
  }
  out += "\r\n";
  out += response.ContentText;
  return out;
}

std::string TooLargeAnswer() {
  TIdHTTPResponseInfo response;
  response.SetStatus(413);
  response.ContentText = "The request body is larger than 32 MiB.";
  return WriteAnswer(response);
}

}  // namespace http_internal

const char kServerName[] = "Veltrin";

void TIdHTTPResponseInfo::RedirectTo(const std::string& target) {
  ResponseNo = 302;
  if (!target.empty()) ResponseHeaders.Add("Location: " + target);
}
