// Connection threads of the HTTP server.
#include "platform/http/http_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "platform/http/http_server_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// After the answer (or instead of one) the server shuts down its sending
// side and reads what the client still sends, so that closing the socket
// with unread input does not reset the connection before the client has read
// the answer. This bounds that wait.
constexpr int kDrainMs = 1000;
constexpr size_t kReadChunk = 64 * 1024;
// How long a spare connection thread waits for a connection before it ends.
constexpr int kIdleThreadMs = 5000;
// After a connection that moved at least this many bytes (an upload, an
// export of the whole address book) the heap gives its free pages back to
// the system: the request, its answer and everything built on the way can
// take several times the size of the document, and the allocator would
// otherwise keep that much resident for good.
constexpr size_t kTrimAfterBytes = 1024 * 1024;

std::string PosixError(const std::string& context, int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return context + ": " + text;
}

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Round up so that a poll does not wake just before the deadline.
  return static_cast<int>(left.count()) + 1;
}

// Waits until `fd` is readable or the deadline passes; false on time-out.
bool WaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    int ms = MillisecondsUntil(deadline);
    if (ms == 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) continue;  // the deadline is checked again above
    if (errno != EINTR) return true;  // let the read report the error
  }
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

void Drain(int fd) {
  shutdown(fd, SHUT_WR);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
  char buf[4096];
  while (WaitReadable(fd, deadline)) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0 && errno != EINTR && errno != EAGAIN) break;
  }
}

}  // namespace

struct TIdHTTPServer::State {
  std::mutex mutex;
  // Signalled when a connection ends, when a thread leaves accept() during
  // deactivation and when a thread ends.
  std::condition_variable changed;
  // Guarded by mutex.
  bool stopping = false;
  // Connection threads alive.
  int threads = 0;
  // Threads in accept(), or about to call it.
  int accepting = 0;
  // Sockets of open connections; a connection thread takes its socket out
  // before it closes it, so deactivation never touches a reused number.
  std::unordered_set<int> open;

  // Fixed at activation. The listening socket stays open until no thread
  // can call accept() on it any more.
  int listen_fd = -1;
  THTTPCommandEvent handler;
  int request_timeout_ms = kRequestTimeoutMs;
};

namespace {

using State = TIdHTTPServer::State;
using http_internal::RequestReader;

// Reads one request, calls the handler and answers. Returns when the
// connection is done with, with the number of bytes read and answered; the
// caller closes the socket.
size_t Serve(State& state, int fd, char* buf) {
  timeval send_timeout = {state.request_timeout_ms / 1000,
                          (state.request_timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(state.request_timeout_ms);
  RequestReader reader;
  RequestReader::State result = RequestReader::State::kNeedMore;
  bool header_checked = false;
  size_t moved = 0;
  while (result == RequestReader::State::kNeedMore) {
    if (!WaitReadable(fd, deadline)) return moved;  // too slow: no answer
    ssize_t n = recv(fd, buf, kReadChunk, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return moved;
    }
    if (n == 0) {
      if (!reader.GotSome()) return moved;
      result = reader.FinishInput();
    } else {
      moved += static_cast<size_t>(n);
      result = reader.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    if (!header_checked && reader.HeaderDone()) {
      header_checked = true;
      if (!http_internal::HeaderAcceptable(reader)) return moved;
    }
  }

  if (result == RequestReader::State::kBodyTooLarge) {
    SendAll(fd, http_internal::TooLargeAnswer());
    return moved;
  }
  if (result != RequestReader::State::kComplete) return moved;

  TIdHTTPRequestInfo request;
  http_internal::BuildRequest(reader, &request);
  TIdHTTPResponseInfo response;
  try {
    if (state.handler) state.handler(request, response);
  } catch (const std::exception& e) {
    response.SetStatus(500);
    response.Realm.clear();
    response.ContentText = e.what();
  } catch (...) {
    response.SetStatus(500);
    response.Realm.clear();
    response.ContentText = "Unknown exception";
  }
  std::string answer = http_internal::WriteAnswer(response);
  SendAll(fd, answer);
  return moved + answer.size();
}

void ConnectionThread(std::shared_ptr<State> state);

// Starts a connection thread that the caller has already counted.
bool StartThread(const std::shared_ptr<State>& state) {
  try {
    std::thread(ConnectionThread, state).detach();
    return true;
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      --state->threads;
    }
    state->changed.notify_all();
    return false;
  }
}

// Each connection thread accepts its own connection, so that no hand-over
// sits between the listening socket and the thread that serves. A thread
// that takes the last waiting place in accept() starts another thread
// first, up to kMaxConnectionThreads; when all of them are busy, new
// connections wait in the listen backlog. After its connection the thread
// accepts the next one; a spare thread that waits in vain for
// kIdleThreadMs ends.
void ConnectionThread(std::shared_ptr<State> state) {
  char buf[kReadChunk];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->stopping) break;
      ++state->accepting;
    }
    int fd = accept4(state->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    int err = errno;
    bool start_another = false;
    bool out_of_resources = false;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      --state->accepting;
      if (state->stopping) {
        state->changed.notify_all();
        if (fd >= 0) close(fd);
        break;
      }
      if (fd < 0) {
        // SO_RCVTIMEO ends the wait with EAGAIN: one thread keeps waiting.
        if ((err == EAGAIN || err == EWOULDBLOCK) && state->accepting > 0) break;
        out_of_resources =
            err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
      } else {
        state->open.insert(fd);
        if (state->accepting == 0 && state->threads < kMaxConnectionThreads) {
          ++state->threads;
          start_another = true;
        }
      }
    }
    if (fd < 0) {
      // Out of descriptors or memory: give running connections a moment.
      if (out_of_resources) poll(nullptr, 0, 10);
      continue;
    }
    if (start_another) StartThread(state);

    size_t moved = 0;
    try {
      moved = Serve(*state, fd, buf);
      Drain(fd);
    } catch (...) {
      // Nothing leaves a connection thread; the connection is closed below.
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->open.erase(fd);
    }
    close(fd);
    state->changed.notify_all();
    if (moved >= kTrimAfterBytes) malloc_trim(0);
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    --state->threads;
  }
  state->changed.notify_all();
}

}  // namespace

TIdHTTPServer::TIdHTTPServer() = default;

TIdHTTPServer::~TIdHTTPServer() { SetActive(false); }

bool TIdHTTPServer::SetActive(bool active) {
  if (active == Active()) return true;
  if (active) return Activate();
  Deactivate();
  return true;
}

int TIdHTTPServer::Connections() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(state_->open.size());
}

bool TIdHTTPServer::Activate() {
  if (DefaultPort < 0 || DefaultPort > 65535) {
    last_error_ = "Invalid port " + std::to_string(DefaultPort);
    return false;
  }
  const int flags = SOCK_STREAM | SOCK_CLOEXEC;
  bool v6 = true;
  int fd = socket(AF_INET6, flags, 0);
  if (fd < 0 && errno == EAFNOSUPPORT) {
    v6 = false;
    fd = socket(AF_INET, flags, 0);
  }
  if (fd < 0) {
    last_error_ = PosixError("Could not create socket", errno);
    return false;
  }
  int one = 1;
  int zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Lets a spare thread's accept() give up now and then.
  timeval idle = {kIdleThreadMs / 1000, (kIdleThreadMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  int rc;
  if (v6) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 addr = {};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(DefaultPort));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(DefaultPort));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    last_error_ = PosixError("Could not bind to port " + std::to_string(DefaultPort), errno);
    close(fd);
    return false;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    last_error_ = PosixError("Could not listen on port " + std::to_string(DefaultPort), errno);
    close(fd);
    return false;
  }
  sockaddr_storage bound = {};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  int port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  auto state = std::make_shared<State>();
  state->listen_fd = fd;
  state->handler = OnCommandGet;
  state->request_timeout_ms = RequestTimeout > 0 ? RequestTimeout : 0;
  state->threads = 1;
  if (!StartThread(state)) {
    last_error_ = "Could not start a connection thread";
    close(fd);
    return false;
  }
  state_ = std::move(state);
  listen_fd_ = fd;
  bound_port_ = port;
  last_error_.clear();
  return true;
}

void TIdHTTPServer::Deactivate() {
  State& state = *state_;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    state.stopping = true;
    // Stops taking connections and makes every accept() return at once.
    shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : state.open) shutdown(fd, SHUT_RDWR);
    // No thread calls accept() once it has seen `stopping`, so the socket
    // can be closed when those inside have left.
    state.changed.wait(lock, [&] { return state.accepting == 0; });
    close(listen_fd_);
    state.changed.wait_for(
        lock, std::chrono::milliseconds(TerminateWaitTime > 0 ? TerminateWaitTime : 0),
        [&] { return state.threads == 0; });
  }
  listen_fd_ = -1;
  bound_port_ = 0;
  // Threads still running keep the state alive until they end.
  state_.reset();
}
