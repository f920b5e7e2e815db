// A tiny server for the HTTP benchmark: answers every request with the same
// 1 KiB body. Usage: http_bench_server PORT. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/http/http_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so that only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const std::string body(1024, 'x');
  TIdHTTPServer server;
  server.DefaultPort = std::atoi(argv[1]);
  server.OnCommandGet = [&body](TIdHTTPRequestInfo&, TIdHTTPResponseInfo& response) {
    response.ContentText = body;
  };
  if (!server.SetActive(true)) {
    std::fprintf(stderr, "%s\n", server.LastError().c_str());
    return 1;
  }
  int sig = 0;
  sigwait(&signals, &sig);
  server.SetActive(false);
  return 0;
}
