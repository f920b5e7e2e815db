// Loopback tests: the server on port 0 and a raw socket client that reports
// the bytes it received and whether the server closed the connection cleanly.
#include "platform/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a TIdHTTPServer through real loopback sockets and compares its answers byte for byte. A
// test passes a handler to Start, which activates the server and stores the chosen port in port_.
// Exchange then connects, sends the request in one or more pieces and lets ReadReply collect bytes
// until the connection ends, so a Reply tells both what was sent and how it ended. Handlers run
// outside the test's own thread, which is why calls_ is atomic and the later tests coordinate with
// promises and mutexes. TearDown deactivates the server after each test.
struct Reply {
  std::string bytes;
  // The server ended the connection with a FIN (not a reset, not silence).
  bool clean = false;
};

// Returns a connected descriptor that the caller must close or hand to ReadReply, or -1. The -1 is
// also a wanted result: DeactivationClosesIdleConnections uses it to show that nothing listens on
// the port any more.
int Connect(int port, bool v6 = false) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 addr = {};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Stops silently when sending fails, because the server may end a connection before it has taken
// the whole request; the test then judges the reply. MSG_NOSIGNAL turns a closed peer into an
// error return where SIGPIPE would end the test process.
void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads until the server closes; gives up after a minute of silence.
Reply ReadReply(int fd) {
  Reply reply;
  char buf[65536];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    // A time-out here and an error from recv below both leave the loop with `clean` still false,
    // so a test that checks it can tell an orderly end from a reset or a hang.
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) {
      reply.clean = true;
      break;
    }
    if (n < 0) break;
    reply.bytes.append(buf, static_cast<size_t>(n));
  }
  // The descriptor is used up here; callers must not close it again.
  close(fd);
  return reply;
}

Reply Exchange(int port, const std::vector<std::string>& pieces, bool half_close = false,
               bool v6 = false) {
  // The pieces go out one after another without a pause, so the server may receive them joined or
  // split. `half_close` ends the sending side while the reply can still be read; without it an
  // incomplete request would last until the server's request time-out.
  int fd = Connect(port, v6);
  // The text lands in `bytes` so that a failed comparison shows the cause, also in tests that
  // expect an empty reply.
  if (fd < 0) return Reply{"connect failed", false};
  for (const std::string& piece : pieces) SendAll(fd, piece);
  if (half_close) shutdown(fd, SHUT_WR);
  return ReadReply(fd);
}

Reply Exchange(int port, const std::string& request) {
  return Exchange(port, std::vector<std::string>{request});
}

// Waits, without a time limit of its own, until the server counts `n`
// connection threads.
void WaitForConnections(const TIdHTTPServer& server, int n) {
  while (server.Connections() != n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Server settings that must hold from the first connection are set before this call. The ASSERT
  // macros return from Start alone, so the test body goes on after a failure here.
  void Start(THTTPCommandEvent handler) {
    server_.DefaultPort = 0;
    server_.OnCommandGet = [this, handler](TIdHTTPRequestInfo& request,
                                           TIdHTTPResponseInfo& response) {
      // Counted before the handler runs, so a handler that throws is counted too.
      ++calls_;
      handler(request, response);
    };
    ASSERT_TRUE(server_.SetActive(true)) << server_.LastError();
    ASSERT_TRUE(server_.Active());
    port_ = server_.BoundPort();
    ASSERT_NE(port_, 0);
  }
  // Also runs after tests that have already deactivated the server, so deactivating an inactive
  // server has to succeed.
  void TearDown() override { EXPECT_TRUE(server_.SetActive(false)); }

  TIdHTTPServer server_;
  int port_ = 0;
  std::atomic<int> calls_{0};
};

// Answers with the request object's fields in the body.
void Echo(TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
  // "GET /lf?q=1" gives "GET /lf|q=1|q=1\r\n": method and path, the raw parameters, then the
  // decoded list, in which every entry ends in CR LF.
  response.ContentText = request.Method + " " + request.DocumentPath + "|" +
                         request.RawParameters + "|" + request.Parameters.Text();
}

// `body` must not be empty, since an answer without a body has no Content-Length line.
std::string EchoAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nServer: Veltrin\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(HttpServerTest, EachStatusWithItsReason) {
  Start([](TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
    // The path selects the status: "/404" loses its slash and becomes 404.
    response.SetStatus(std::stoi(request.DocumentPath.substr(1)));
  });
  const std::pair<std::string, std::string> cases[] = {
      {"200", "HTTP/1.1 200 OK\r\n"},
      {"302", "HTTP/1.1 302 Moved Temporarily\r\n"},
      {"401", "HTTP/1.1 401 Unauthorized\r\n"},
      {"403", "HTTP/1.1 403 Forbidden\r\n"},
      {"404", "HTTP/1.1 404 Not Found\r\n"},
      {"500", "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  for (const auto& c : cases) {
    Reply reply = Exchange(port_, "GET /" + c.first + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.bytes, c.second + "Server: Veltrin\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n");
    EXPECT_TRUE(reply.clean) << c.first;
  }
  // The same socket takes IPv6 connections.
  Reply reply = Exchange(port_, {"GET /404 HTTP/1.1\r\n\r\n"}, false, true);
  EXPECT_EQ(reply.bytes, "HTTP/1.1 404 Not Found\r\nServer: Veltrin\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n");
}

TEST_F(HttpServerTest, HeaderOrderRealmAndBody) {
  Start([](TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
    // Added before the branch, so both answers show that the handler's own lines come directly
    // after the status line.
    response.ResponseHeaders.Add("Cache-Control: max-age=0");
    if (request.DocumentPath == "/redirect") {
      response.RedirectTo("../veltrin/index.htm");
    } else {
      // The realm alone turns the status into 401; the handler sets no status. The text below has
      // 17 bytes, the Content-Length expected.
      response.Realm = "Please select your account.";
      response.ContentText = "Account required.";
    }
  });
  EXPECT_EQ(Exchange(port_, "GET /redirect HTTP/1.1\r\n\r\n").bytes,
            "HTTP/1.1 302 Moved Temporarily\r\n"
            "Cache-Control: max-age=0\r\n"
            "Location: ../veltrin/index.htm\r\n"
            "Server: Veltrin\r\nConnection: close\r\n"
            "Content-Type: text/html\r\n"
            "\r\n");
  EXPECT_EQ(Exchange(port_, "GET /x HTTP/1.1\r\n\r\n").bytes,
            "HTTP/1.1 401 Unauthorized\r\n"
            "Cache-Control: max-age=0\r\n"
            "Server: Veltrin\r\nConnection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 17\r\n"
            "WWW-Authenticate: Basic realm=\"Please select your account.\"\r\n"
            "\r\n"
            "Account required.");
}

TEST_F(HttpServerTest, HeadWithAndWithoutBody) {
  Start([](TIdHTTPRequestInfo& request, TIdHTTPResponseInfo& response) {
    if (request.DocumentPath == "/body") response.ContentText = "abc";
  });
  EXPECT_EQ(Exchange(port_, "HEAD /body HTTP/1.1\r\n\r\n").bytes,
            "HTTP/1.1 200 OK\r\nServer: Veltrin\r\nConnection: close\r\nContent-Type: text/html\r\n"
            "Content-Length: 3\r\n\r\nabc");
  Reply reply = Exchange(port_, "HEAD /empty HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.bytes, "HTTP/1.1 200 OK\r\nServer: Veltrin\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n");
  EXPECT_TRUE(reply.clean);
}

TEST_F(HttpServerTest, RequestForms) {
  Start(Echo);
  // In the first case the path keeps "%41" and the byte E9 as sent while the backslash becomes a
  // slash; just the parameter list is decoded, so x=%41 is listed as x=A. "index.htm" gains a
  // leading slash, and the method "get" reaches the handler as "GET".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"GET /a%41\xE9\\b%?x=%41 HTTP/1.1\r\n\r\n"}, "GET /a%41\xE9/b%|x=%41|x=A\r\n"},
      {{"GET index.htm\r\n\r\n"}, "GET /index.htm||"},
      {{"get /low HTTP/1.1\r\n\r\n"}, "GET /low||"},
      {{"GET /lf?q=1 HTTP/1.1\nHost: x\n\n"}, "GET /lf|q=1|q=1\r\n"},
      {{"POST /c?q=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\na=", "%4\r\n1\r",
        "\n1\r\n3\r\n&b=\r\n0\r\n", "\r\n"},
       "POST /c|a=%41&b=\r\nq=1|a=A\r\nb=\r\nq=1\r\n"},
      {{"POST /f HTTP/1.1\r\nContent-Length: 10\r\n\r\nXML=a+b", "%3C"}, "POST /f|XML=a+b%3C|XML=a b<\r\n"},
  };
  // The chunked case is cut inside chunk data and inside a CR LF. Its chunks "a=%4", "1" and "&b="
  // join to "a=%41&b=", and the query follows on a line of its own. In the last case "XML=a+b" and
  // "%3C" make up the announced 10 bytes and decode to "XML=a b<".
  for (const auto& c : cases) {
    Reply reply = Exchange(port_, c.first);
    EXPECT_EQ(reply.bytes, EchoAnswer(c.second)) << c.first[0];
    EXPECT_TRUE(reply.clean) << c.first[0];
  }
}

TEST_F(HttpServerTest, RequestsWithoutAnswer) {
  Start(Echo);
  // The reasons differ: a method other than GET, POST or HEAD, an Authorization scheme other than
  // Basic, a request line that breaks the grammar, and input that ends within the body, within the
  // header or before any byte. The outcome is the same: an orderly close, no bytes and no handler
  // call.
  const std::string cases[] = {
      "PUT /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
      "DELETE /x HTTP/1.1\r\n\r\n",
      "GET /x HTTP/1.1\r\nAuthorization: Digest username=\"a\"\r\n\r\n",
      "hello\r\n\r\n",
      "GET /a b HTTP/1.1\r\n\r\n",
      "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
      "GET /x HTTP/1.1\r\nHost",
      "",
  };
  for (const std::string& c : cases) {
    // The client says it is done, so that incomplete requests end too.
    Reply reply = Exchange(port_, {c}, true);
    EXPECT_EQ(reply.bytes, "") << c;
    EXPECT_TRUE(reply.clean) << c;
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpServerTest, TlsHelloIsClosedAtOnce) {
  Start(Echo);
  const char kHello[] =
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x5a\x11\x3c\x9e\x20\x8b\x44";
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  // The length is passed because the data holds NUL bytes, the first as its fifth byte; a plain
  // conversion would stop after four. The -1 drops the NUL that ends the literal.
  SendAll(fd, std::string(kHello, sizeof kHello - 1));
  // The client waits for the server's hello and sends nothing more: the
  // server ends the connection without an answer, long before its request
  // time-out of 30 s.
  pollfd p = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "the connection stays open";
  char b;
  // Zero shows two things at once: no byte was sent, and the connection ended with a FIN, since a
  // reset would give -1.
  EXPECT_EQ(recv(fd, &b, 1, 0), 0);
  close(fd);
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpServerTest, HeaderAndBodyLimits) {
  Start(Echo);
  // The value of X alone fills the whole header allowance. Unlike a body that is too large, such a
  // header gets no answer.
  Reply reply = Exchange(
      port_, "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n");
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(reply.clean);

  const std::string too_large =
      "HTTP/1.1 413 Request Entity Too Large\r\nServer: Veltrin\r\nConnection: close\r\nContent-Type: text/html\r\n"
      "Content-Length: 39\r\n\r\nThe request body is larger than 32 MiB.";
  // 33554433 is 32 * 1048576 + 1, one byte over the limit. No body follows, so the answer has to
  // come from the announced length alone.
  reply = Exchange(port_, "POST / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n");
  EXPECT_EQ(reply.bytes, too_large);
  EXPECT_TRUE(reply.clean);

  // 0x1000000 bytes are 16 MiB. Two such chunks reach exactly the 32 MiB allowed, and the chunk of
  // one byte after them goes over.
  std::string chunk = "1000000\r\n" + std::string(0x1000000, 'c') + "\r\n";
  reply = Exchange(port_,
                   {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, chunk,
                    "1\r\nc\r\n"},
                   true);
  EXPECT_EQ(reply.bytes, too_large);
  EXPECT_TRUE(reply.clean);
  EXPECT_EQ(calls_, 0);

  // A body of exactly the limit is accepted. Only the status line, 17 bytes with its CR LF, is
  // compared, as the echoed body is large.
  reply = Exchange(port_, {"POST /big HTTP/1.1\r\nContent-Length: 33554432\r\n\r\n",
                           std::string(kMaxBodyBytes, 'b')});
  EXPECT_EQ(reply.bytes.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(calls_, 1);
}

TEST_F(HttpServerTest, SlowClientIsCutOff) {
  // Set before Start so that it applies to the connection below. The client does not half-close,
  // so the time-out is what must end the request.
  server_.RequestTimeout = 200;
  Start(Echo);
  // Part of a request, then silence: the server closes without an answer.
  Reply reply = Exchange(port_, "GET / HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(reply.clean);
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpServerTest, ExceptionBecomes500WithHeadersKept) {
  Start([](TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
    response.ResponseHeaders.Add("Cache-Control: max-age=0");
    response.ContentText = "partial";
    // The exception text replaces "partial" as the body, which is why 16 bytes are expected, while
    // the header line added before the throw stays.
    throw std::runtime_error("Access violation");
  });
  EXPECT_EQ(Exchange(port_, "GET / HTTP/1.1\r\n\r\n").bytes,
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Cache-Control: max-age=0\r\n"
            "Server: Veltrin\r\nConnection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 16\r\n"
            "\r\n"
            "Access violation");
}

TEST_F(HttpServerTest, ActivationFailureLeavesServerInactive) {
  Start(Echo);
  TIdHTTPServer second;
  // The port is held by server_, so binding must fail and the system's reason must appear in
  // LastError. Deactivating a server that never became active still succeeds.
  second.DefaultPort = port_;
  EXPECT_FALSE(second.SetActive(true));
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.LastError(),
            "Could not bind to port " + std::to_string(port_) + ": Address already in use");
  EXPECT_TRUE(second.SetActive(false));
}

TEST_F(HttpServerTest, DeactivationClosesIdleConnections) {
  Start(Echo);
  int idle = Connect(port_);
  ASSERT_GE(idle, 0);
  SendAll(idle, "GET / HTTP/1.1\r\n");
  // Makes sure the server has taken the connection before it is deactivated; otherwise the test
  // might close one that no thread serves yet.
  WaitForConnections(server_, 1);
  EXPECT_TRUE(server_.SetActive(false));
  EXPECT_FALSE(server_.Active());
  Reply reply = ReadReply(idle);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(reply.clean);
  EXPECT_EQ(Connect(port_), -1);
  EXPECT_EQ(calls_, 0);

  // Activated again, it answers again.
  ASSERT_TRUE(server_.SetActive(true)) << server_.LastError();
  // The port is asked for again because DefaultPort is still 0, so the second activation may get
  // another one.
  EXPECT_EQ(Exchange(server_.BoundPort(), "GET /again HTTP/1.1\r\n\r\n").bytes,
            EchoAnswer("GET /again||"));
}

TEST_F(HttpServerTest, DeactivationLetsBusyHandlerFinish) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  // Serves a single request, as a second set_value on a promise would throw; the idle connection
  // below sends nothing and so never gets here.
  Start([&, released](TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
    entered.set_value();
    released.wait();
    response.ContentText = "late";
    finished.set_value();
  });
  // Bounds the wait inside SetActive(false). The handler is released after that call returns, so
  // an unbounded wait would block the test for good.
  server_.TerminateWaitTime = 100;
  std::future<Reply> busy = std::async(std::launch::async, [this] {
    return Exchange(port_, "GET / HTTP/1.1\r\n\r\n");
  });
  entered.get_future().wait();
  int idle = Connect(port_);
  ASSERT_GE(idle, 0);
  WaitForConnections(server_, 2);

  // Returns although the handler still runs.
  EXPECT_TRUE(server_.SetActive(false));
  EXPECT_FALSE(server_.Active());
  Reply idle_reply = ReadReply(idle);
  EXPECT_EQ(idle_reply.bytes, "");
  EXPECT_TRUE(idle_reply.clean);
  // The client's end arrives while the handler is still blocked, so closing the connection does
  // not depend on the handler.
  Reply busy_reply = busy.get();
  EXPECT_EQ(busy_reply.bytes, "");

  release.set_value();
  // The promises are locals that the handler uses by reference, so the test must not return before
  // the handler has set `finished`.
  finished.get_future().wait();  // the handler completes its work
  EXPECT_EQ(calls_, 1);
}

TEST_F(HttpServerTest, HandlersHoldingOneLockRunOneAtATime) {
  constexpr int kClients = 8;
  std::mutex document_lock;
  std::mutex arrival_mutex;
  std::condition_variable all_arrived;
  int arrived = 0;
  int inside = 0;
  int most_inside = 0;
  bool first = true;
  Start([&](TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
    {
      // Arrivals are counted before document_lock is taken. Counted under that lock, the other
      // handlers could not report in and the first would wait forever.
      std::lock_guard<std::mutex> lock(arrival_mutex);
      ++arrived;
    }
    all_arrived.notify_all();
    std::lock_guard<std::mutex> lock(document_lock);
    ++inside;
    most_inside = std::max(most_inside, inside);
    if (first) {
      // Hold the lock until every request has reached its handler, so that
      // all of them are under way at once.
      first = false;
      // Waiting gives up arrival_mutex but keeps document_lock, so the others can arrive yet queue
      // up behind this handler.
      std::unique_lock<std::mutex> wait(arrival_mutex);
      all_arrived.wait(wait, [&] { return arrived == kClients; });
    }
    response.ContentText = "done";
    --inside;
  });
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < kClients; ++i) {
    // The clients need threads of their own: the first answer comes after the eighth request has
    // arrived, so sending them in turn would hang.
    replies.push_back(std::async(std::launch::async, [this] {
      return Exchange(port_, "POST /edit HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
    }));
  }
  for (auto& r : replies) EXPECT_EQ(r.get().bytes, EchoAnswer("done"));
  std::lock_guard<std::mutex> lock(document_lock);
  EXPECT_EQ(most_inside, 1);
  std::lock_guard<std::mutex> arrivals(arrival_mutex);
  EXPECT_EQ(arrived, kClients);
}

}  // namespace
