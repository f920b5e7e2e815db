#include "logging/zor_logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// Names of up to this many bytes before the extension are log files.
constexpr size_t kMaxStemLength = 8;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Owns a file descriptor; Close() reports the error, the destructor is the
// backstop.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close() is interrupted.
    return close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

// Adds one and wraps around like a 32-bit register instead of overflowing.
void Bump(int32_t* counter) {
  *counter = static_cast<int32_t>(static_cast<uint32_t>(*counter) + 1u);
}

std::string CurrentDirectory() {
  std::unique_ptr<char, FreeDeleter> cwd(getcwd(nullptr, 0));
  // "." still names the current directory when its path cannot be had.
  return cwd ? std::string(cwd.get()) : std::string(".");
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp + (mp < 10 ? 3 : -9);
  *y = yoe + era * 400 + (*m <= 2);
}

std::string FormatDate(int64_t y, int64_t m, int64_t d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld",
                static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

// "hh:nn:ss:zzz: "
std::string FormatTimeStamp(const TZOR_Logger::LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d: ", t.hour, t.minute,
                t.second, t.millisecond);
  return buf;
}

// Writes all of `data`; false on the first failed write (a full disk
// included).
bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TZOR_Logger::LocalTime TZOR_Logger::SystemLocalTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

TZOR_Logger::TZOR_Logger(const std::string& path, const std::string& extension,
                         Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&SystemLocalTime)) {
  FPath = path.empty() ? CurrentDirectory() : path;
  if (!IsFolder(FPath)) FPath = CurrentDirectory();
  if (FPath.back() != '/') FPath += '/';

  FExtension = extension.empty() ? std::string(".log") : extension;
  if (FExtension[0] != '.') FExtension.insert(0, 1, '.');
}

TZOR_Logger::~TZOR_Logger() = default;

bool TZOR_Logger::WriteLine(const std::string& msg) {
  std::unique_lock<std::mutex> guard(FLock, std::defer_lock);
  if (FThreadSafe) guard.lock();

  bool ok = false;
  try {
    Bump(&FLineCount);
    // One reading of the clock serves the stamp, the file name and the age
    // limit, so an entry stamped before midnight never lands in the next
    // day's file.
    const LocalTime now = clock_();
    std::string entry;
    if (FTimeStamp) entry = FormatTimeStamp(now);
    entry += msg;
    if (FLineBreak) entry += "\r\n";
    ok = WriteEntry(now, entry);
  } catch (...) {
    ok = false;
  }
  if (!ok) Bump(&FWriteErrors);
  return ok;
}

bool TZOR_Logger::WriteEntry(const LocalTime& now, const std::string& entry) {
  UpdateFileName(now);
  // Pruning runs before the day's file is created, or before every write
  // with FDeleteAlways; without FAutoDelete the test is not needed.
  if (FAutoDelete && (FDeleteAlways || !Exists(FFileName))) {
    DeleteOldFiles(now);
  }

  // Append, never truncate: a writer that lost the race to create the day's
  // file simply appends to the one the other writer made. O_NONBLOCK keeps a
  // FIFO of that name from hanging the writer; regular files ignore it.
  ScopedFd fd(open(FFileName.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                   0644));
  if (fd.get() < 0) return false;
  // The file is ours alone while the entry is written; a writer that finds
  // it held elsewhere loses its entry rather than waiting.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  const bool written = WriteAll(fd.get(), entry);
  const bool closed = fd.Close();
  return written && closed;
}

void TZOR_Logger::UpdateFileName(const LocalTime& now) {
  FFileName = FPath + FormatDate(now.year, now.month, now.day) + FExtension;
}

bool TZOR_Logger::DeleteOldFiles(const LocalTime& now) {
  if (FMaxAgeDays <= 0 && FMaxFiles <= 0) return false;
  bool result = true;
  for (;;) {
    std::string first_name;
    int32_t count = 0;
    if (!ScanFiles(&first_name, &count)) break;
    const bool to_go =
        (count > 0 && FMaxAgeDays > 0 && IsExpired(first_name, now)) ||
        (FMaxFiles > 0 && count > FMaxFiles);
    if (!to_go) break;
    if (unlink((FPath + first_name).c_str()) != 0) {
      Bump(&FDeleteErrors);
      result = false;
      break;
    }
  }
  return result;
}

bool TZOR_Logger::IsExpired(const std::string& name,
                            const LocalTime& now) const {
  int64_t days = DaysFromCivil(now.year, now.month, now.day) - FMaxAgeDays;
  // The calendar starts at 0001-01-01; an older limit stays there.
  days = std::max(days, DaysFromCivil(1, 1, 1));
  int64_t y, m, d;
  CivilFromDays(days, &y, &m, &d);
  const std::string limit = FormatDate(y, m, d) + FExtension;
  // std::string compares like memcmp: byte-wise, as unsigned values.
  return name.compare(limit) < 0;
}

bool TZOR_Logger::ScanFiles(std::string* first_name, int32_t* count) const {
  first_name->clear();
  *count = 0;
  std::unique_ptr<DIR, DirCloser> dir(opendir(FPath.c_str()));
  if (!dir) return false;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return false;
      break;
    }
    const std::string name = e->d_name;
    if (name.size() < FExtension.size() ||
        name.size() - FExtension.size() > kMaxStemLength ||
        name.compare(name.size() - FExtension.size(), FExtension.size(),
                     FExtension) != 0) {
      continue;
    }
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      folder = fstatat(dirfd(dir.get()), e->d_name, &st, 0) == 0 &&
               S_ISDIR(st.st_mode);
    }
    if (folder) continue;
    Bump(count);
    if (first_name->empty() || name.compare(*first_name) < 0) {
      *first_name = name;
    }
  }
  return true;
}
