// TIdHTTPServer: a small HTTP/1.1 server on POSIX sockets.
//
// One dual-stack listening socket on all local addresses, one thread per
// connection and one request per connection (a thread that is done with its
// connection waits a few seconds for the next one rather than end, so a busy
// server does not create a thread per request): the server reads a request,
// hands GET, POST and HEAD requests to OnCommandGet, writes the answer from
// the response object and closes the connection. Requests with any other
// method, with an Authorization header of another scheme than Basic, and
// malformed requests get no answer; the connection is closed. A body over
// kMaxBodyBytes gets "413 Request Entity Too Large".
//
// The server knows nothing of the program that uses it.
#ifndef VELTRIN_PLATFORM_HTTP_HTTP_SERVER_H_
#define VELTRIN_PLATFORM_HTTP_HTTP_SERVER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/string_list.h"

// Limits of one connection.
// Request line plus header lines, line ends and the closing empty line.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Request body, after removal of any chunked framing.
constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;
// Time from the connection's acceptance until its request is complete.
constexpr int kRequestTimeoutMs = 30 * 1000;
// Connection threads at once; further connections wait in the listen backlog.
constexpr int kMaxConnectionThreads = 512;

// The text of the "Server" header line of every answer.
extern const char kServerName[];

// One request, as the handler sees it. Owned by the connection's thread.
class TIdHTTPRequestInfo {
 public:
  // Path of the request target: always begins with "/", backslashes turned
  // into "/", without query and fragment; percent escapes, dot segments and
  // doubled slashes are left as they came.
  std::string DocumentPath;
  // The request method in upper case: "GET", "POST" or "HEAD".
  std::string Method;
  // HTTP Basic credentials, split at the first ":"; empty without an
  // Authorization header.
  std::string BasicUser;
  std::string BasicPassword;
  // The body; the query alone when the body is empty; body, CR LF and query
  // when there are both.
  std::string RawParameters;
  // RawParameters as name=value lines, one for each piece between "&" and
  // line breaks, each URL-decoded ("+" is a blank, "%" and two hexadecimal
  // digits the byte they name). Free for the handler to change.
  TStringList Parameters;
  // Values of the Host, Origin, Sec-Fetch-Site and Referer header lines;
  // empty when absent.
  std::string Host;
  std::string Origin;
  std::string SecFetchSite;
  std::string Referer;
};

// The answer to one request, filled in by the handler.
class TIdHTTPResponseInfo {
 public:
  // Header lines "Name: value", written right after the status line in the
  // order of addition.
  TStringList ResponseHeaders;
  // When not empty the answer gets status 401 and a WWW-Authenticate line
  // for the Basic scheme with this realm.
  std::string Realm;
  std::string ContentType = "text/html";
  // The body: 8-bit text, sent as it is; an empty body gets no
  // Content-Length line.
  std::string ContentText;
  int ResponseNo = 200;

  void SetStatus(int code) { ResponseNo = code; }
  // Status 302 and a "Location" line holding `target`; no Location line for
  // an empty target.
  void RedirectTo(const std::string& target);
};

using THTTPCommandEvent =
    std::function<void(TIdHTTPRequestInfo&, TIdHTTPResponseInfo&)>;

// Owns its listening socket while active. SetActive, Active,
// BoundPort and LastError are meant for one controlling thread; the handler
// runs on connection threads, several at once.
class TIdHTTPServer {
 public:
  TIdHTTPServer();
  // Deactivates the server.
  ~TIdHTTPServer();
  TIdHTTPServer(const TIdHTTPServer&) = delete;
  TIdHTTPServer& operator=(const TIdHTTPServer&) = delete;

  // The TCP port to listen on; 0 lets the system choose (see BoundPort).
  int DefaultPort = 80;
  // How long deactivation waits for the connection threads, in ms.
  int TerminateWaitTime = 5000;
  // How long a client may take to send its whole request, in ms.
  int RequestTimeout = kRequestTimeoutMs;
  // The request handler, called on the connection's thread for each GET,
  // POST and HEAD request. An exception that leaves it becomes a 500 answer
  // with the exception's message as the body; header lines already added
  // stay. Read at activation: a change takes effect at the next one.
  THTTPCommandEvent OnCommandGet;

  // Activates or deactivates the server and returns whether it is now in the
  // requested state. Activation binds and listens on all local addresses at
  // DefaultPort; when it fails the server stays inactive and LastError()
  // says why. Deactivation stops listening, closes the open connections and
  // waits at most TerminateWaitTime for their threads; a handler that is
  // still running then finishes on its own thread, and its answer is lost.
  bool SetActive(bool active);
  bool Active() const { return listen_fd_ >= 0; }
  // The port listened on while active (useful with DefaultPort 0); 0 when
  // inactive.
  int BoundPort() const { return bound_port_; }
  // Connections open now, each with its thread; 0 when inactive.
  int Connections() const;
  // Why the last activation failed.
  const std::string& LastError() const { return last_error_; }

  // Shared with the connection threads, which may outlive the server.
  struct State;

 private:
  bool Activate();
  void Deactivate();

  int listen_fd_ = -1;
  int bound_port_ = 0;
  std::string last_error_;
  std::shared_ptr<State> state_;
};

#endif  // VELTRIN_PLATFORM_HTTP_HTTP_SERVER_H_
