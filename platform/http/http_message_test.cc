/*
 * Exercises request parsing and answer writing in memory, with no socket or thread. ParseRequest
 * takes a whole request in one string and reports a ParseResult. RequestReader takes the same
 * bytes in pieces, keeps its progress between Feed calls, and is handed to BuildRequest once it
 * reports kComplete. UrlDecode, DecodeBase64 and DocumentPathOf have tables of their own, and the
 * last group fills a response object and compares the text WriteAnswer makes of it. The tests
 * share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/http_server_internal.h"

namespace http_internal {
namespace {

// One row of the table below: the input bytes, then the request fields expected from them. Rows
// are filled by position, so the order of the members matters.
struct RequestCase {
  std::string bytes;
  std::string path;
  std::string method;
  // Still encoded. With both a body and a query, the body comes first and CR LF joins them, as in
  // "x=%41&y&z\r\nq=1".
  std::string raw;
  // Split first, decoded second: "N=a%26b" stays one entry, "N=a&b", because the escaped "&" is
  // not yet a separator when the text is cut.
  std::vector<std::string> params;
};

// The rows cover lenient input as well: a method in any case, a missing version, bare LF line
// ends, empty lines before the request line and a full URL as target. In the last row
// Content-Length 4 cuts "ab\ncd" to "ab\nc", and the line break inside the body then separates two
// parameters.
TEST(ParseRequestTest, BuildsRequestObject) {
  const RequestCase cases[] = {
      {"GET /veltrin/index.htm?a=1&b=x+y%21 HTTP/1.1\r\nHost: h\r\n\r\n",
       "/veltrin/index.htm", "GET", "a=1&b=x+y%21", {"a=1", "b=x y!"}},
      {"get index.htm HTTP/1.0\r\n\r\n", "/index.htm", "GET", "", {}},
      {"GET index.htm\r\n\r\n", "/index.htm", "GET", "", {}},
      {"GET /a?x=1 HTTP/1.1\nHost: h\n\n", "/a", "GET", "x=1", {"x=1"}},
      {"\r\n\nHEAD /a HTTP/1.1\r\n\r\n", "/a", "HEAD", "", {}},
      {"GET /a\\b/%41/../\xE9.htm#x?y HTTP/1.1\r\n\r\n", "/a/b/%41/../\xE9.htm", "GET", "", {}},
      {"GET http://host:1/x/y?z HTTP/1.1\r\n\r\n", "/x/y", "GET", "z", {"z"}},
      {"GET http://host HTTP/1.1\r\n\r\n", "/", "GET", "", {}},
      {"POST /p?q=1 HTTP/1.1\r\nContent-Length: 9\r\n\r\nx=%41&y&z", "/p", "POST",
       "x=%41&y&z\r\nq=1", {"x=A", "y", "z", "q=1"}},
      {"POST /p HTTP/1.1\r\nContent-Length: 7\r\n\r\nN=a%26b", "/p", "POST", "N=a%26b", {"N=a&b"}},
      {"Post /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n4\r\n&b=2\r\n0\r\n\r\n",
       "/p", "POST", "a=1&b=2", {"a=1", "b=2"}},
      {"POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\nab\ncd", "/p", "POST", "ab\nc", {"ab", "c"}},
  };
  for (const RequestCase& c : cases) {
    TIdHTTPRequestInfo request;
    // A failed parse ends the whole test here, since the fields compared below mean something only
    // after kOk.
    ASSERT_EQ(ParseRequest(c.bytes, &request), ParseResult::kOk) << c.bytes;
    EXPECT_EQ(request.DocumentPath, c.path) << c.bytes;
    EXPECT_EQ(request.Method, c.method) << c.bytes;
    EXPECT_EQ(request.RawParameters, c.raw) << c.bytes;
    EXPECT_EQ(request.Parameters.Lines(), c.params) << c.bytes;
  }
}

// The Basic value is decoded and split at the first colon, so "joe:se:cret" keeps a colon in the
// password. "ann" has no colon and is all user name, and ":pw" has an empty user. The scheme name
// matches in any case, blanks around the value are dropped, and an empty Authorization value
// counts as no credentials.
TEST(ParseRequestTest, CredentialsHostAndOrigin) {
  struct Case {
    std::string auth;
    std::string user;
    std::string password;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Authorization: Basic am9lOnNlOmNyZXQ=\r\n", "joe", "se:cret"},
      {"Authorization: basic   YW5u  \r\n", "ann", ""},
      {"Authorization: Basic OnB3\r\n", "", "pw"},
      {"Authorization: \r\n", "", ""},
  };
  for (const Case& c : cases) {
    // Each auth text brings its own CR LF, so the empty one adds nothing; a separate line end here
    // would close the header before Origin.
    std::string bytes = "GET / HTTP/1.1\r\nHost: example:9555\r\n" + c.auth +
                        "Origin: http://example:9555\r\nsec-fetch-site:  cross-site\r\n"
                        "Referer: http://other/a?b\r\n\r\n";
    TIdHTTPRequestInfo request;
    ASSERT_EQ(ParseRequest(bytes, &request), ParseResult::kOk) << c.auth;
    EXPECT_EQ(request.BasicUser, c.user) << c.auth;
    EXPECT_EQ(request.BasicPassword, c.password) << c.auth;
    EXPECT_EQ(request.Host, "example:9555");
    EXPECT_EQ(request.Origin, "http://example:9555");
    // The header was sent in lower case with two blanks after the colon: names match in any case
    // and leading blanks are not part of the value.
    EXPECT_EQ(request.SecFetchSite, "cross-site");
    EXPECT_EQ(request.Referer, "http://other/a?b");
  }
  // A request without these header lines leaves the fields empty rather than failing.
  TIdHTTPRequestInfo request;
  ASSERT_EQ(ParseRequest("GET / HTTP/1.1\r\n\r\n", &request), ParseResult::kOk);
  EXPECT_EQ(request.Host, "");
  EXPECT_EQ(request.Origin, "");
  EXPECT_EQ(request.SecFetchSite, "");
  EXPECT_EQ(request.Referer, "");
}

// The two names differ only in case, so the lookup has two candidates and must return the first.
// An absent name gives an empty string, which a caller cannot tell from an empty value.
TEST(ParseRequestTest, ParametersLookUpIgnoringCase) {
  TIdHTTPRequestInfo request;
  ASSERT_EQ(ParseRequest("GET /?Xpath=%2FvCard&xpath=second HTTP/1.1\r\n\r\n", &request),
            ParseResult::kOk);
  EXPECT_EQ(request.Parameters.Values("XPATH"), "/vCard");
  EXPECT_EQ(request.Parameters.Values("missing"), "");
}

// Several causes share one result: methods that are not served, schemes other than Basic, input
// that ends early, and broken or contradictory framing such as chunked together with
// Content-Length. The row with a zero byte passes its length, 19, because a plain literal would
// end at that byte and test only "GET /".
TEST(ParseRequestTest, RequestsWithoutAnswer) {
  const std::string cases[] = {
      "",
      "PUT / HTTP/1.1\r\n\r\n",
      "DELETE / HTTP/1.1\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nAuthorization: Digest username=\"a\"\r\n\r\n",
      "GET / HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n",
      "GET / HTTP/1.1\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n",
      "GET /a b HTTP/1.1\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/1.1\r\nBad header\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort",
      "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
      std::string("GET /\0 HTTP/1.1\r\n\r\n", 19),
  };
  for (const std::string& c : cases) {
    TIdHTTPRequestInfo request;
    EXPECT_EQ(ParseRequest(c, &request), ParseResult::kNoAnswer) << c;
  }
}

// The first bytes of a TLS 1.2/1.3 ClientHello, as a browser sends them to
// an https:// address.
const char kTlsHello[] =
    "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x5a\x11\x3c\x9e\x20\x8b\x44";

// The reader has to give up at the first impossible byte. Serve keeps reading while it sees
// kNeedMore, so a TLS greeting on this plain port would otherwise hold a thread until the request
// timeout. An unknown method such as M-SEARCH is still well formed here; methods are judged after
// the header.
TEST(ParseRequestTest, BytesThatCannotBeginARequestLine) {
  struct Case {
    // May contain zero bytes. The TLS row therefore uses sizeof less one, which drops only the
    // closing zero; measuring it as a C string would stop after four bytes.
    std::string bytes;
    RequestReader::State state;  // after feeding `bytes`, without more
  } cases[] = {
      {"G", RequestReader::State::kNeedMore},
      {"\r\n\nGET /x", RequestReader::State::kNeedMore},
      {"GET /x?a=%20b HTTP/1.", RequestReader::State::kNeedMore},
      {"get /x\r\nHost: a", RequestReader::State::kNeedMore},
      {"GET /\xE4 HTTP/1.1\r\nHost: \x01\x02", RequestReader::State::kNeedMore},
      {"M-SEARCH * HTTP/1.1\r", RequestReader::State::kNeedMore},
      {std::string(kTlsHello, sizeof kTlsHello - 1), RequestReader::State::kMalformed},
      {"\x16", RequestReader::State::kMalformed},
      {std::string("\0", 1), RequestReader::State::kMalformed},
      {" GET", RequestReader::State::kMalformed},
      {"GET  /", RequestReader::State::kMalformed},
      {"GET\t/", RequestReader::State::kMalformed},
      {"GET\r", RequestReader::State::kMalformed},
      {"GET /\x7f", RequestReader::State::kMalformed},
      {"GET / HTTQ", RequestReader::State::kMalformed},
      {"GET / HTTP/x", RequestReader::State::kMalformed},
      {"GET / HTTP/1.1 ", RequestReader::State::kMalformed},
      {"GET / HTTP/1.1\rX", RequestReader::State::kMalformed},
      {"SSH-2.0-OpenSSH_9.2\r\n", RequestReader::State::kMalformed},
  };
  for (const Case& c : cases) {
    RequestReader whole;
    EXPECT_EQ(whole.Feed(c.bytes), c.state) << c.bytes;
    // The same bytes one by one.
    RequestReader bytewise;
    RequestReader::State state = RequestReader::State::kNeedMore;
    // Feeding goes on after a bad byte, as in the TLS row, so kMalformed must stick. The view
    // points at a loop variable, so the reader may not hold on to it after Feed returns.
    for (char b : c.bytes) state = bytewise.Feed(std::string_view(&b, 1));
    EXPECT_EQ(state, c.state) << c.bytes;
  }
}

// The limit counts the request line, the header lines and the closing empty line. Here 19 bytes of
// head and 4 of tail leave 65513 for the filler; one more byte turns kOk into kNoAnswer.
TEST(ParseRequestTest, HeaderLimit) {
  const std::string head = "GET / HTTP/1.1\r\nX: ";
  const std::string tail = "\r\n\r\n";
  std::string fits = head + std::string(kMaxHeaderBytes - head.size() - tail.size(), 'a') + tail;
  // Pins the limit to a literal, so changing kMaxHeaderBytes fails here and not unnoticed.
  ASSERT_EQ(fits.size(), 65536u);
  TIdHTTPRequestInfo request;
  EXPECT_EQ(ParseRequest(fits, &request), ParseResult::kOk);

  std::string over = head + std::string(kMaxHeaderBytes - head.size() - tail.size() + 1, 'a') + tail;
  EXPECT_EQ(ParseRequest(over, &request), ParseResult::kNoAnswer);

  // ParseRequest folds this state into kNoAnswer, so the reader is asked directly. The input has
  // no line end at all: the limit must act without waiting for one.
  RequestReader reader;
  EXPECT_EQ(reader.Feed(std::string(kMaxHeaderBytes + 1, 'a')),
            RequestReader::State::kHeaderTooLarge);
}

// A declared length one over the limit, 33554433, is refused from the header alone, with no body
// byte present.
TEST(ParseRequestTest, BodyLimit) {
  TIdHTTPRequestInfo request;
  EXPECT_EQ(ParseRequest("POST / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n", &request),
            ParseResult::kTooLarge);
  // A body of exactly the limit is read.
  std::string exact = "POST / HTTP/1.1\r\nContent-Length: 33554432\r\n\r\n" +
                      std::string(32 * 1024 * 1024, 'b');
  ASSERT_EQ(ParseRequest(exact, &request), ParseResult::kOk);
  EXPECT_EQ(request.RawParameters.size(), 33554432u);
  // A method that gets no answer gets none, whatever its body.
  EXPECT_EQ(ParseRequest("PUT / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n", &request),
            ParseResult::kNoAnswer);

  // A chunked body announces no total, so the reader must add up the chunks. Two of 0x1000000
  // bytes make exactly 32 MiB and are accepted, still waiting for the last chunk; the single byte
  // after them goes over.
  RequestReader reader;
  ASSERT_EQ(reader.Feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"),
            RequestReader::State::kNeedMore);
  std::string chunk = "1000000\r\n" + std::string(0x1000000, 'c') + "\r\n";
  EXPECT_EQ(reader.Feed(chunk), RequestReader::State::kNeedMore);
  EXPECT_EQ(reader.Feed(chunk), RequestReader::State::kNeedMore);
  EXPECT_EQ(reader.Feed("1\r\nc\r\n"), RequestReader::State::kBodyTooLarge);
}

// Mixes CR LF with bare LF and puts a second request behind the first. Its bytes are fed after
// completion and must change neither the state nor the finished request, as a connection serves
// one request.
TEST(RequestReaderTest, ByteByByteGivesTheSameRequest) {
  const std::string bytes =
      "\r\nPOST /up?q=1 HTTP/1.1\nHost: h\r\nTransfer-Encoding: chunked\n\n"
      "5\r\na=b&c\r\n0\r\n\r\nGET /next HTTP/1.1\r\n\r\n";
  RequestReader reader;
  RequestReader::State state = RequestReader::State::kNeedMore;
  for (char c : bytes) state = reader.Feed(std::string_view(&c, 1));
  // BuildRequest is called only on a complete reader, which is also the order Serve keeps.
  ASSERT_EQ(state, RequestReader::State::kComplete);
  TIdHTTPRequestInfo request;
  BuildRequest(reader, &request);
  EXPECT_EQ(request.DocumentPath, "/up");
  EXPECT_EQ(request.Host, "h");
  EXPECT_EQ(request.RawParameters, "a=b&c\r\nq=1");
}

TEST(RequestReaderTest, EmptyChunkedBodyByteByByte) {
  // The last chunk comes first: the parser stops on "0\r\n" and must not
  // get the next single bytes on their own.
  const std::string bytes =
      "POST /e?q=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n\r\n";
  RequestReader reader;
  RequestReader::State state = RequestReader::State::kNeedMore;
  for (char c : bytes) state = reader.Feed(std::string_view(&c, 1));
  ASSERT_EQ(state, RequestReader::State::kComplete);
  TIdHTTPRequestInfo request;
  BuildRequest(reader, &request);
  EXPECT_EQ(request.DocumentPath, "/e");
  // The trailer line "X-T: 1" is read but is not body. With the body empty, the query stands
  // alone, without a joining CR LF.
  EXPECT_EQ(request.RawParameters, "q=1");
}

// Covers what Serve asks between reads. GotSome stays false for bare line ends, so a client that
// sends nothing else and hangs up is dropped without FinishInput. HeaderDone turns true before the
// body, which lets Serve reject a request without reading the rest.
TEST(RequestReaderTest, HeaderDoneBeforeBodyArrives) {
  RequestReader reader;
  EXPECT_FALSE(reader.GotSome());
  EXPECT_EQ(reader.Feed("\r\n"), RequestReader::State::kNeedMore);
  EXPECT_FALSE(reader.GotSome());
  EXPECT_EQ(reader.Feed("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n"),
            RequestReader::State::kNeedMore);
  EXPECT_TRUE(reader.GotSome());
  ASSERT_TRUE(reader.HeaderDone());
  EXPECT_EQ(reader.Method(), "POST");
  // Three body bytes were promised and none came, so the end of input makes the request malformed.
  EXPECT_EQ(reader.FinishInput(), RequestReader::State::kMalformed);
}

// Decoding is a single pass: "%2B" becomes "+" and is not then turned into a blank. A "%" without
// two hexadecimal digits stays as it is, so in "%%41" the first one is kept and the second starts
// "%41", giving "%A".
TEST(UrlDecodeTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"}, {"%41%e9", "A\xE9"}, {"100%", "100%"}, {"%4", "%4"},
      {"%zz%4g", "%zz%4g"}, {"%%41", "%A"}, {"%2B+", "+ "}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.first), c.second) << c.first;
}

// Line breaks inside the text are skipped, and decoding ends at the first "=", so whatever follows
// the padding is ignored.
TEST(DecodeBase64Test, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"YQ==", "a"}, {"YWI=", "ab"}, {"YW5u", "ann"}, {"YW\r\n5u", "ann"}, {"", ""},
      {"YW5u=YW5u", "ann"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.first), c.second) << c.first;
}

// The fragment is cut before the query is looked for, so "/a#b?c" has no query, while in
// "/a%20b?c?d#e" the first "?" splits and the second belongs to the query. Dot segments and
// escapes stay untouched, so a handler must not take the path as normalized.
TEST(DocumentPathOfTest, Table) {
  struct Case {
    std::string target, path, query;
  };
  const Case cases[] = {
      {"/a/b.htm", "/a/b.htm", ""},
      {"a.htm?x=1", "/a.htm", "x=1"},
      {"\\a\\b", "/a/b", ""},
      {"//a/./b/../c", "//a/./b/../c", ""},
      {"/a%20b?c?d#e", "/a%20b", "c?d"},
      {"/a#b?c", "/a", ""},
      {"?only", "/", "only"},
      {"HTTPS://h:1/z", "/z", ""},
  };
  for (const Case& c : cases) {
    // Starts with old text to prove that the output is overwritten even when the target has no
    // query.
    std::string query = "stale";
    EXPECT_EQ(DocumentPathOf(c.target, &query), c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

// A handler that sets nothing yields an empty 200. No Content-Length is written, so the client
// learns the end of the answer from the closed connection.
TEST(WriteAnswerTest, DefaultAnswer) {
  TIdHTTPResponseInfo response;
  EXPECT_EQ(WriteAnswer(response),
            "HTTP/1.1 200 OK\r\nServer: Veltrin\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n");
}

// A code without a known reason, like 299, is still sent, with "Unknown" as its text.
TEST(WriteAnswerTest, StatusLines) {
  const std::pair<int, std::string> cases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {302, "HTTP/1.1 302 Moved Temporarily\r\n"},
      {401, "HTTP/1.1 401 Unauthorized\r\n"},
      {403, "HTTP/1.1 403 Forbidden\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {500, "HTTP/1.1 500 Internal Server Error\r\n"},
      {299, "HTTP/1.1 299 Unknown\r\n"},
  };
  for (const auto& c : cases) {
    TIdHTTPResponseInfo response;
    response.SetStatus(c.first);
    // Only the start is compared, but the expected text includes CR LF, so a longer reason phrase
    // would fail.
    EXPECT_EQ(WriteAnswer(response).substr(0, c.second.size()), c.second);
  }
}

// The Location line takes its place after the header added before it. The length counts bytes as
// stored: "b", one byte for \xE9, CR and LF make 4.
TEST(WriteAnswerTest, HeadersInOrderThenBody) {
  TIdHTTPResponseInfo response;
  response.ResponseHeaders.Add("Cache-Control: max-age=0");
  response.RedirectTo("../veltrin/index.htm");
  response.ContentType = "text/vnd.wap.wml";
  response.ContentText = "b\xE9\r\n";
  EXPECT_EQ(WriteAnswer(response),
            "HTTP/1.1 302 Moved Temporarily\r\n"
            "Cache-Control: max-age=0\r\n"
            "Location: ../veltrin/index.htm\r\n"
            "Server: Veltrin\r\nConnection: close\r\n"
            "Content-Type: text/vnd.wap.wml\r\n"
            "Content-Length: 4\r\n"
            "\r\n"
            "b\xE9\r\n");
}

// A realm alone turns the default 200 into 401. This is why Serve clears Realm before it reports a
// handler's exception as 500.
TEST(WriteAnswerTest, RealmMakesUnauthorized) {
  TIdHTTPResponseInfo response;
  response.ResponseHeaders.Add("Cache-Control: max-age=0");
  response.Realm = "Please select your account.";
  response.ContentText = "Veltrin web service. Account required.";
  EXPECT_EQ(WriteAnswer(response),
            "HTTP/1.1 401 Unauthorized\r\n"
            "Cache-Control: max-age=0\r\n"
            "Server: Veltrin\r\nConnection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 38\r\n"
            "WWW-Authenticate: Basic realm=\"Please select your account.\"\r\n"
            "\r\n"
            "Veltrin web service. Account required.");
}

// Line breaks are removed from header text, so one entry can never become two lines or end the
// header early: "X-A: 1\r\nSet-Cookie: s=1" goes out as a single line. An entry with nothing left
// is skipped, since an empty line would start the body. The empty redirect target keeps status 302
// but writes no Location.
TEST(WriteAnswerTest, EmptyRedirectTargetAndLineBreaksInHeaders) {
  TIdHTTPResponseInfo response;
  response.RedirectTo("");
  response.ResponseHeaders.Add("\r\n");
  response.ResponseHeaders.Add("X-A: 1\r\nSet-Cookie: s=1");
  response.ContentType = "text/plain\r\n\r\n<b>";
  EXPECT_EQ(WriteAnswer(response),
            "HTTP/1.1 302 Moved Temporarily\r\n"
            "X-A: 1Set-Cookie: s=1\r\n"
            "Server: Veltrin\r\nConnection: close\r\n"
            "Content-Type: text/plain<b>\r\n"
            "\r\n");
}

// Serve sends this answer without calling the handler. The text names the limit in words, so a
// change of kMaxBodyBytes has to be carried through to the text, its length of 39 and the numbers
// in BodyLimit.
TEST(WriteAnswerTest, TooLarge) {
  EXPECT_EQ(TooLargeAnswer(),
            "HTTP/1.1 413 Request Entity Too Large\r\n"
            "Server: Veltrin\r\nConnection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 39\r\n"
            "\r\n"
            "The request body is larger than 32 MiB.");
}

}  // namespace
}  // namespace http_internal
