// A bounded load test of the service program over loopback: the real
// program in a temporary program folder with the site's pages, started
// through the service manager in a temporary root; many connections that
// mix page renders, static files, inserts and deletes by several users,
// beside idle connections that send half a request and wait.
//
// The load runs twice, the same way: the first run brings the C library's
// heap to the working size of that many connections, the second is
// measured. Afterwards: every insert that was answered with its redirect
// and not deleted since is in the saved address book exactly once, every
// delete answered with its redirect removed its entry, no request got a
// malformed or unexpected answer, the service's thread count came back to
// its idle value after each run, and its resident memory after the second
// run is less than 10 % above what it was after the first.
//
//   robust_load --program P --scm S --site DIR [--seconds 60]
//               [--connections 200] [--idle 500] [--users 20]
//               [--entries 2000] [--check-memory yes|no]
//
// Prints one line "[robust] load key=value ..." with the figures, and the
// first few failures; exits 0 when every check holds, 1 otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::Answer;
using e2e::Send;

struct Options {
  std::string program;
  std::string scm;
  std::string site;
  int seconds = 60;
  int connections = 200;
  int idle = 500;
  int users = 20;
  int entries = 2000;
  // Off for instrumented builds, whose shadow memory grows on its own.
  bool check_memory = true;
};

// Longest wait for one answer: the idle connections may hold nearly every
// connection thread, and the rest wait in the listen backlog.
constexpr int kAnswerTimeoutMs = 60000;
// Entries a connection keeps at most before it deletes its oldest one.
constexpr std::size_t kLiveLimit = 2;
const char kIdleRequest[] = "GET /veltrin/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n";

std::mutex failures_mutex;
std::vector<std::string> failures;  // Guarded by failures_mutex; the first few only.
std::atomic<long> failure_count{0};

void Fail(const std::string& what) {
  ++failure_count;
  std::lock_guard<std::mutex> lock(failures_mutex);
  if (failures.size() < 20) failures.push_back(what);
}

std::string Credentials(int user) {
  return "user" + std::to_string(user) + ":pw " + std::to_string(user);
}

// What one connection did.
struct Worker {
  long pages = 0, statics = 0, inserts = 0, deletes = 0, errors = 0;
  std::deque<std::string> live;  // inserted, answered, not deleted
  std::set<std::string> deleted;  // deletes answered with the redirect
  std::set<std::string> uncertain;  // requests without a proper answer
};

void RunWorker(const std::string& prefix, int index, const Options& o, int port,
               Clock::time_point deadline, const std::string& logo, Worker* w) {
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 17u);
  const int user = index % o.users;
  const std::string credentials = Credentials(user);
  long serial = 0;
  while (Clock::now() < deadline) {
    unsigned roll = random() % 100;
    if (roll < 35) {
      ++w->pages;
      Answer a = Send(port, e2e::GetRequest(port, "/veltrin/index.htm", credentials), kAnswerTimeoutMs);
      bool page = a.ok && a.status == 200 && a.Header("Content-Type") == "text/html" &&
                  a.body.compare(0, 5, "<?xml") == 0 &&
                  a.body.size() >= 7 && a.body.compare(a.body.size() - 7, 7, "</html>") == 0;
      if (!page) {
        ++w->errors;
        Fail("page: " + (a.ok ? "status " + std::to_string(a.status) : a.error));
      }
    } else if (roll < 65) {
      ++w->statics;
      // Images go out as "text/html" too: only pages set their own type.
      Answer a = Send(port, e2e::GetRequest(port, "/veltrin/logo.gif", credentials), kAnswerTimeoutMs);
      if (!(a.ok && a.status == 200 && a.Header("Content-Type") == "text/html" && a.body == logo)) {
        ++w->errors;
        Fail("static: " + (a.ok ? "status " + std::to_string(a.status) + " " + a.Header("Content-Type") +
                                      " " + std::to_string(a.body.size()) + " bytes"
                                : a.error));
      }
    } else if (roll < 90 && w->live.size() < kLiveLimit) {
      ++w->inserts;
      std::string family = prefix + std::to_string(index) + "-" + std::to_string(serial++);
      Answer a = Send(port,
                      e2e::PostRequest(port, "/veltrin/index.htm", credentials,
                                          e2e::InsertForm(family, "index.htm")),
                      kAnswerTimeoutMs);
      if (a.ok && a.status == 302 && a.Header("Location") == "index.htm" && a.body.empty()) {
        w->live.push_back(family);
      } else {
        ++w->errors;
        w->uncertain.insert(family);
        Fail("insert: " + (a.ok ? "status " + std::to_string(a.status) : a.error));
      }
    } else if (!w->live.empty()) {
      ++w->deletes;
      std::string family = w->live.front();
      w->live.pop_front();
      Answer a = Send(port,
                      e2e::PostRequest(port, "/veltrin/index.htm", credentials,
                                          e2e::DeleteForm(family, "index.htm")),
                      kAnswerTimeoutMs);
      if (a.ok && a.status == 302 && a.Header("Location") == "index.htm" && a.body.empty()) {
        w->deleted.insert(family);
      } else {
        ++w->errors;
        w->uncertain.insert(family);
        Fail("delete: " + (a.ok ? "status " + std::to_string(a.status) : a.error));
      }
    }
  }
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, kIdleRequest, sizeof kIdleRequest - 1, MSG_NOSIGNAL) !=
          static_cast<ssize_t>(sizeof kIdleRequest - 1)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Holds `count` connections that sent half a request, until `stop`. The
// service closes such a connection, unanswered, when its time to receive a
// request has passed; it is then opened again. Any byte that the service
// sends on one is a failure.
struct IdleStats {
  long opened = 0, closed_by_service = 0, answered = 0, refused = 0;
};

void HoldIdle(int count, int port, const std::atomic<bool>& stop, IdleStats* stats) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(port);
    if (fd < 0) {
      ++stats->refused;
      Fail("idle connection refused");
      continue;
    }
    ++stats->opened;
    fds.push_back(fd);
  }
  std::vector<pollfd> polls(fds.size());
  while (!stop) {
    for (std::size_t i = 0; i < fds.size(); ++i) polls[i] = {fds[i], POLLIN, 0};
    int ready = poll(polls.data(), polls.size(), 100);
    if (ready <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (polls[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        ++stats->answered;
        Fail("an idle connection got " + std::to_string(n) + " bytes: " +
             std::string(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 40))));
      }
      if (n == 0 || n > 0 || (errno != EAGAIN && errno != EINTR)) {
        if (n <= 0) ++stats->closed_by_service;
        close(fds[i]);
        fds[i] = stop ? -1 : Connect(port);
        if (fds[i] >= 0) ++stats->opened;
      }
    }
    fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
    polls.resize(fds.size());
  }
  for (int fd : fds) close(fd);
}

// The service's mappings that hold 256 kB or more, one line each: the place
// to look first when the resident memory grew.
std::string LargeMappings(pid_t pid) {
  std::string out, mapping;
  std::istringstream lines(e2e::ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      mapping = line;
    } else if (line.compare(0, 4, "Rss:") == 0 && std::atol(line.c_str() + 4) >= 256) {
      out += "  " + mapping + " " + line + "\n";
    }
  }
  return out;
}

// Polls every 100 ms, at most `limit` times, until the service's thread count
// is `idle`; the last count seen.
int WaitThreads(pid_t pid, int idle, int limit) {
  int threads = e2e::ThreadCount(pid);
  for (int i = 0; i < limit && threads != idle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    threads = e2e::ThreadCount(pid);
  }
  return threads;
}

// One run of the load: the connections' work, the idle connections and
// the highest thread count seen.
struct Phase {
  std::vector<Worker> workers;
  IdleStats idle;
  int peak_threads = 0;
};

// Runs `o.connections` connections for `seconds` beside `o.idle` idle ones;
// the entries that it inserts are named "<prefix><connection>-<n>".
Phase RunPhase(const std::string& prefix, int seconds, const Options& o, int port, pid_t pid,
               const std::string& logo) {
  Phase phase;
  phase.workers.resize(static_cast<std::size_t>(o.connections));
  std::atomic<bool> stop_idle{false};
  std::thread idle(HoldIdle, o.idle, port, std::cref(stop_idle), &phase.idle);
  std::atomic<bool> stop_monitor{false};
  std::thread monitor([&] {
    while (!stop_monitor) {
      phase.peak_threads = std::max(phase.peak_threads, e2e::ThreadCount(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<std::thread> threads;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < o.connections; ++i) {
    threads.emplace_back(RunWorker, prefix, i, std::cref(o), port, deadline, std::cref(logo),
                         &phase.workers[static_cast<std::size_t>(i)]);
  }
  for (std::thread& t : threads) t.join();
  stop_idle = true;
  idle.join();
  stop_monitor = true;
  monitor.join();
  return phase;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--program") o->program = value;
    else if (name == "--scm") o->scm = value;
    else if (name == "--site") o->site = value;
    else if (name == "--seconds") o->seconds = std::atoi(value.c_str());
    else if (name == "--connections") o->connections = std::atoi(value.c_str());
    else if (name == "--idle") o->idle = std::atoi(value.c_str());
    else if (name == "--users") o->users = std::atoi(value.c_str());
    else if (name == "--entries") o->entries = std::atoi(value.c_str());
    else if (name == "--check-memory" && (value == "yes" || value == "no")) o->check_memory = value == "yes";
    else return false;
  }
  return argc % 2 == 1 && !o->program.empty() && !o->scm.empty() && !o->site.empty() &&
         o->seconds > 0 && o->seconds <= 600 && o->connections > 0 && o->connections <= 1000 &&
         o->idle >= 0 && o->idle <= 2000 && o->users > 0 && o->entries >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: robust_load --program P --scm S --site DIR [--seconds 60] "
                 "[--connections 200] [--idle 500] [--users 20] [--entries 2000] "
                 "[--check-memory yes|no]\n");
    return 2;
  }
  // One descriptor per connection, of both kinds, and some to spare.
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const int port = e2e::FreePort();
  std::string users = "<xUser>\r\n";
  for (int u = 0; u < o.users; ++u) {
    users += "  <User>\r\n    <USER>user" + std::to_string(u) + "</USER>\r\n    <PASSWORD>pw " +
             std::to_string(u) + "</PASSWORD>\r\n    <NAME>User " + std::to_string(u) +
             "</NAME>\r\n  </User>\r\n";
  }
  users += "</xUser>";
  std::string book = "<xBase>\r\n";
  for (int i = 0; i < o.entries; ++i) {
    book += "  <vCard>\r\n    <N>\r\n      <FAMILY>seed-" + std::to_string(i) +
            "</FAMILY>\r\n    </N>\r\n    <OWNER>user" + std::to_string(i % o.users) +
            "</OWNER>\r\n    <ID>" + std::to_string(i + 1) + "</ID>\r\n  </vCard>\r\n";
  }
  book += "</xBase>";
  e2e::Site site(o.program, o.scm,
                    {{"/config/configinit.xml",
                      "<xConfig>\r\n  <ServiceProviderPort>" + std::to_string(port) +
                          "</ServiceProviderPort>\r\n  <SaveInterval>1000</SaveInterval>\r\n</xConfig>"},
                     {"/veltrin/baseinit.xml", book},
                     {"/user/userinit.xml", users}},
                    o.site);
  const std::string logo = e2e::ReadFile(site.Path("/veltrin/logo.gif"));
  if (logo.empty() || !site.Start()) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  const pid_t pid = site.Pid();
  const int idle_threads = e2e::ThreadCount(pid);

  // Warm-up: every user signs in once (the password check is cached after
  // its first success), every kind of request runs once.
  for (int u = 0; u < o.users; ++u) {
    std::string credentials = Credentials(u);
    Answer page = Send(port, e2e::GetRequest(port, "/veltrin/index.htm", credentials));
    Answer gif = Send(port, e2e::GetRequest(port, "/veltrin/logo.gif", credentials));
    std::string family = "warm-" + std::to_string(u);
    Answer insert = Send(port, e2e::PostRequest(port, "/veltrin/index.htm", credentials,
                                                   e2e::InsertForm(family, "index.htm")));
    Answer remove = Send(port, e2e::PostRequest(port, "/veltrin/index.htm", credentials,
                                                   e2e::DeleteForm(family, "index.htm")));
    if (page.status != 200 || gif.status != 200 || insert.status != 302 || remove.status != 302) {
      std::fprintf(stderr, "warm-up failed for user %d: %d %d %d %d %s\n", u, page.status,
                   gif.status, insert.status, remove.status, page.error.c_str());
      return 1;
    }
  }
  const int warm_threads = WaitThreads(pid, idle_threads, 600);
  const long rss_cold = e2e::ResidentKb(pid);

  // The same load once before the measured run: the C library's heap grows
  // to the working size of that many connections at once and keeps it
  // (freed memory stays with the process, in pieces). What the measured run
  // adds on top of that is what the service accumulates.
  Phase first = RunPhase("f", o.seconds, o, port, pid, logo);
  const int first_threads_after = WaitThreads(pid, idle_threads, 600);
  if (first_threads_after != idle_threads) {
    Fail("threads " + std::to_string(first_threads_after) + " after the first run, " +
         std::to_string(idle_threads) + " idle");
  }
  const long rss_before = e2e::ResidentKb(pid);
  const std::string mappings_before = LargeMappings(pid);

  Phase load = RunPhase("m", o.seconds, o, port, pid, logo);

  // Back to idle: spare connection threads end a few seconds after their
  // last connection.
  const int threads_after = WaitThreads(pid, idle_threads, 600);
  const long rss_after = e2e::ResidentKb(pid);
  const std::string mappings_after = LargeMappings(pid);

  if (!site.Stop()) Fail("the service did not stop");
  std::vector<std::string> saved;
  if (!e2e::ReadEntries(e2e::ReadFile(site.Path("/veltrin/base.xml")), "xBase", &saved)) {
    Fail("the saved address book is not well-formed");
  }
  std::map<std::string, int> count;
  for (const std::string& name : saved) ++count[name];

  long pages = 0, statics = 0, inserts = 0, deletes = 0, errors = 0;
  long lost = 0, duplicated = 0, resurrected = 0, unknown = 0, live_total = 0;
  std::set<std::string> known;
  std::vector<const Worker*> all;
  for (const Phase* phase : {&first, &load}) {
    for (const Worker& w : phase->workers) all.push_back(&w);
  }
  for (const Worker* each : all) {
    const Worker& w = *each;
    errors += w.errors;
    live_total += static_cast<long>(w.live.size());
    for (const std::string& f : w.live) {
      known.insert(f);
      if (w.uncertain.count(f) != 0) continue;
      if (count[f] == 0) {
        ++lost;
        Fail("lost insert " + f);
      } else if (count[f] > 1) {
        ++duplicated;
        Fail("insert " + f + " saved " + std::to_string(count[f]) + " times");
      }
    }
    for (const std::string& f : w.deleted) {
      known.insert(f);
      if (w.uncertain.count(f) == 0 && count[f] != 0) {
        ++resurrected;
        Fail("deleted " + f + " still saved");
      }
    }
    for (const std::string& f : w.uncertain) {
      known.insert(f);
      if (count[f] > 1) {
        ++duplicated;
        Fail("insert " + f + " saved " + std::to_string(count[f]) + " times");
      }
    }
  }
  long seeds = 0;
  for (const auto& entry : count) {
    if (entry.first.compare(0, 5, "seed-") == 0) {
      seeds += entry.second;
    } else if (known.count(entry.first) == 0) {
      ++unknown;
      Fail("unknown entry " + entry.first);
    }
  }
  if (seeds != o.entries) Fail("seed entries saved: " + std::to_string(seeds));
  if (threads_after != idle_threads) {
    Fail("threads " + std::to_string(threads_after) + " after the load, " +
         std::to_string(idle_threads) + " idle");
  }
  if (o.check_memory && (rss_before <= 0 || rss_after * 10 >= rss_before * 11)) {
    Fail("resident memory " + std::to_string(rss_before) + " kB before, " +
         std::to_string(rss_after) + " kB after");
    std::fprintf(stderr, "large mappings before the load:\n%sand after it:\n%s",
                 mappings_before.c_str(), mappings_after.c_str());
  }
  // Requests of the long run; errors of both.
  for (const Worker& w : load.workers) {
    pages += w.pages;
    statics += w.statics;
    inserts += w.inserts;
    deletes += w.deletes;
  }
  const long requests = pages + statics + inserts + deletes;
  if (requests == 0) Fail("no request was made");

  long first_requests = 0;
  for (const Worker& w : first.workers) first_requests += w.pages + w.statics + w.inserts + w.deletes;
  std::printf(
      "[robust] load seconds=%d connections=%d idle=%d users=%d requests=%ld pages=%ld "
      "statics=%ld inserts=%ld deletes=%ld errors=%ld lost_inserts=%ld duplicated=%ld "
      "resurrected=%ld unknown=%ld live_entries=%ld first_run_requests=%ld "
      "idle_opened=%ld idle_closed_by_service=%ld idle_answered=%ld threads_idle=%d "
      "threads_warm=%d threads_peak=%d threads_after=%d rss_cold_kb=%ld rss_before_kb=%ld "
      "rss_after_kb=%ld failures=%ld\n",
      o.seconds, o.connections, o.idle, o.users, requests, pages, statics, inserts, deletes, errors,
      lost, duplicated, resurrected, unknown, live_total, first_requests,
      first.idle.opened + load.idle.opened,
      first.idle.closed_by_service + load.idle.closed_by_service,
      first.idle.answered + load.idle.answered, idle_threads, warm_threads,
      std::max(first.peak_threads, load.peak_threads), threads_after, rss_cold, rss_before,
      rss_after, failure_count.load());
  for (const std::string& f : failures) std::printf("FAIL: %s\n", f.c_str());
  std::fflush(stdout);
  return failure_count == 0 ? 0 : 1;
}
