// Wrong passwords against the real service over loopback: does a flood of
// refused logins hold up a signed-in user, and how many guesses does it get?
//
// The service runs in a temporary program folder with the site's pages and
// an address book of --entries entries. First the signed-in user's listing
// page is asked for --samples times in a row on an idle service (the
// baseline); then --connections connections send wrong passwords for the
// administrator for --seconds seconds, one request per connection, while
// the same page is asked for --samples times again.
//
// Prints one line with the page's median and 90th-percentile time, idle and
// under the flood, their ratios (goal: median ratio at most 2), and the
// guesses per second that the flood achieved. Only 127.0.0.1 is contacted.
//
//   guess_load --program P --scm S --site DIR [--connections 32]
//              [--seconds 10] [--samples 40] [--entries 500]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_util.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string program, scm, site;
  int connections = 32;
  int seconds = 10;
  int samples = 40;
  int entries = 500;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--program") o->program = value;
    else if (name == "--scm") o->scm = value;
    else if (name == "--site") o->site = value;
    else if (name == "--connections") o->connections = std::min(std::atoi(value.c_str()), 64);
    else if (name == "--seconds") o->seconds = std::min(std::atoi(value.c_str()), 60);
    else if (name == "--samples") o->samples = std::atoi(value.c_str());
    else if (name == "--entries") o->entries = std::atoi(value.c_str());
    else return false;
  }
  return argc % 2 == 1 && !o->program.empty() && !o->scm.empty() && !o->site.empty() &&
         o->connections > 0 && o->seconds > 0 && o->samples > 0;
}

std::string Book(int entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<xBase>\r\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    xml += "<vCard><N><FAMILY>Family " + n + "</FAMILY><GIVEN>Given</GIVEN></N><FN>Given Family " + n +
           "</FN><TEL><NUMBER>+49 30 555 " + n + "</NUMBER></TEL><EMAIL><USERID>g" + n +
           "@example.org</USERID></EMAIL><OWNER>bob</OWNER><ID>" + n + "</ID></vCard>\r\n";
  }
  return xml + "</xBase>\r\n";
}

// Milliseconds of one page request; negative when it was not answered 200.
double PageMs(int port) {
  const Clock::time_point start = Clock::now();
  e2e::Answer a = e2e::Send(port, e2e::GetRequest(port, "/veltrin/index.htm", "bob:bob pw"));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return a.ok && a.status == 200 ? ms : -1;
}

// Median and 90th percentile of `port`'s page over `samples` requests.
bool Measure(int port, int samples, double* median, double* p90) {
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    const double ms = PageMs(port);
    if (ms < 0) return false;
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  *median = times[times.size() / 2];
  *p90 = times[times.size() * 9 / 10];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: guess_load --program P --scm S --site DIR [--connections 32] "
                 "[--seconds 10] [--samples 40] [--entries 500]\n");
    return 2;
  }
  const int port = e2e::FreePort();
  e2e::Site site(o.program, o.scm,
                 {{"/config/configinit.xml",
                   "<xConfig><ServiceProviderPort>" + std::to_string(port) +
                       "</ServiceProviderPort><SiteName>Load</SiteName></xConfig>"},
                  {"/user/userinit.xml",
                   "<xUser><User><USER>admin</USER><PASSWORD>veltrin</PASSWORD><NAME>Admin</NAME>"
                   "<ADMIN/></User><User><USER>bob</USER><PASSWORD>bob pw</PASSWORD>"
                   "<NAME>Bob</NAME></User></xUser>"},
                  {"/veltrin/baseinit.xml", Book(o.entries)}},
                 o.site);
  if (!site.Start()) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  // Warm up: the first page fills the password cache and the stylesheet's
  // file cache.
  for (int i = 0; i < 5; ++i) PageMs(port);
  double idle_median = 0, idle_p90 = 0;
  if (!Measure(port, o.samples, &idle_median, &idle_p90)) {
    std::fprintf(stderr, "the idle page was not answered 200\n");
    return 1;
  }

  std::atomic<bool> stop{false};
  std::atomic<long> refused{0};
  std::atomic<long> other{0};
  std::vector<std::thread> flood;
  for (int c = 0; c < o.connections; ++c) {
    flood.emplace_back([&, c] {
      long guess = 0;
      while (!stop.load()) {
        const std::string credentials = "admin:guess-" + std::to_string(c) + "-" + std::to_string(guess++);
        e2e::Answer a = e2e::Send(port, e2e::GetRequest(port, "/veltrin/index.htm", credentials));
        (a.ok && a.status == 401 ? refused : other)++;
      }
    });
  }
  const Clock::time_point flood_start = Clock::now();
  // Let the flood reach its pace before the page is measured.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double load_median = 0, load_p90 = 0;
  const bool measured = Measure(port, o.samples, &load_median, &load_p90);
  const Clock::time_point until = flood_start + std::chrono::seconds(o.seconds);
  if (Clock::now() < until) std::this_thread::sleep_until(until);
  stop = true;
  for (std::thread& t : flood) t.join();
  const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
  site.Stop();
  if (!measured) {
    std::fprintf(stderr, "the page under load was not answered 200\n");
    return 1;
  }
  std::printf(
      "[guess_load] connections=%d seconds=%.1f entries=%d idle_median_ms=%.2f idle_p90_ms=%.2f "
      "load_median_ms=%.2f load_p90_ms=%.2f median_ratio=%.2f p90_ratio=%.2f refused=%ld "
      "unexpected=%ld guesses_per_s=%.1f\n",
      o.connections, flood_seconds, o.entries, idle_median, idle_p90, load_median, load_p90,
      load_median / idle_median, load_p90 / idle_p90, refused.load(), other.load(),
      refused.load() / flood_seconds);
  return load_median <= 2 * idle_median && other.load() == 0 ? 0 : 1;
}
