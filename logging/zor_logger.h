// TZOR_Logger: appends lines of 8-bit text to a log file that changes every
// day.
//
// The file is named by the local date, "YYYYMMDD" followed by an extension,
// in one folder. Each entry is, in this order: the local time "hh:nn:ss:zzz"
// and ": " (when FTimeStamp is on), the message bytes unchanged, and CR LF
// (when FLineBreak is on). No header, no byte-order mark, no conversion.
//
// Every WriteLine opens the day's file for append (it is never truncated,
// also when two writers race to create it), takes an exclusive, non-blocking
// flock on it, writes the entry, and closes the file. A writer that finds the
// file locked by another writer, of this process or another, loses its entry:
// WriteLine returns false and WriteErrors() grows by one. No retry.
//
// Before it writes, the writer can remove old log files (FAutoDelete): by age
// (FMaxAgeDays) and by number (FMaxFiles), always the file whose name sorts
// first, one file per pass, until neither limit applies. With both limits 0
// nothing is searched or removed.
//
// Typical use, one writer per line, as the service logs:
//
//   TZOR_Logger logger(app_dir + "/", "");   // "" gives ".log"
//   logger.FTimeStamp = true;
//   logger.FAutoDelete = true;
//   logger.FDeleteAlways = true;
//   logger.WriteLine("Starting Veltrin Version 1.0.1");  // result optional
//
// The writer holds no open file between calls, so it may as well be kept for
// many lines.
//
// Thread safety: with FThreadSafe on, one writer may be shared by several
// threads; WriteLine then holds the writer's own lock for its whole run
// (time stamp and pruning included). With it off, one thread at a time. The
// options and the counters are plain fields: set the options before sharing
// the writer, and read the counters when no WriteLine is running. A writer
// must not be destroyed while another thread is inside its WriteLine.
#ifndef VELTRIN_LOGGING_ZOR_LOGGER_H_
#define VELTRIN_LOGGING_ZOR_LOGGER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TZOR_Logger {
 public:
  // A local date and time of day, as the clock gives it.
  struct LocalTime {
    int year;         // e.g. 2024
    int month;        // 1-12
    int day;          // 1-31
    int hour;         // 0-23
    int minute;       // 0-59
    int second;       // 0-59 (60 on a leap second)
    int millisecond;  // 0-999
  };
  // Gives the current local time. Tests inject a fixed or stepped clock.
  using Clock = std::function<LocalTime()>;

  // The system clock in the system's time zone.
  static LocalTime SystemLocalTime();

  // `path` is the log folder; when it is empty or names no existing folder,
  // the process's current directory is used instead. No folder is ever
  // created. The folder always ends in "/" afterwards. `extension` empty
  // gives ".log"; one without a leading "." gets one ("txt" gives ".txt").
  // `clock` empty gives SystemLocalTime.
  TZOR_Logger(const std::string& path, const std::string& extension,
              Clock clock = nullptr);
  ~TZOR_Logger();

  TZOR_Logger(const TZOR_Logger&) = delete;
  TZOR_Logger& operator=(const TZOR_Logger&) = delete;

  // Appends one entry to the day's file. Returns true when every byte was
  // written and the file closed cleanly; false when the entry was lost (the
  // file could not be created, opened or locked, or the write or close
  // failed), in which case WriteErrors() grows by one. Never throws. Each
  // call, failed or not, adds one to LineCount().
  bool WriteLine(const std::string& msg);

  // The log folder, ending in "/".
  const std::string& Path() const { return FPath; }
  // The extension, beginning with ".".
  const std::string& Extension() const { return FExtension; }
  // Full path of the day's file of the latest write; empty before the first.
  const std::string& FileName() const { return FFileName; }

  // Counters for the user; nothing resets them. They wrap around at 2^31.
  int32_t LineCount() const { return FLineCount; }
  int32_t WriteErrors() const { return FWriteErrors; }
  int32_t DeleteErrors() const { return FDeleteErrors; }

  // Options, set directly after construction; nothing checks their values.
  bool FLineBreak = true;      // CR LF after each message
  bool FTimeStamp = false;     // local time and ": " before each message
  bool FAutoDelete = false;    // prune before the day's file is created
  bool FDeleteAlways = false;  // with FAutoDelete: prune before every write
  int32_t FMaxAgeDays = 0;     // > 0: remove files dated before today - N days
  int32_t FMaxFiles = 0;       // > 0: remove oldest names while more exist
  bool FThreadSafe = false;    // WriteLine holds FLock for its whole run

 private:
  bool WriteEntry(const LocalTime& now, const std::string& entry);
  void UpdateFileName(const LocalTime& now);
  // Removes old log files by the two limits. False when a deletion failed
  // or when both limits are off; a failed folder search leaves it true.
  bool DeleteOldFiles(const LocalTime& now);
  // True when `name` sorts byte-wise before the file name of the day
  // FMaxAgeDays days before `now`.
  bool IsExpired(const std::string& name, const LocalTime& now) const;
  // Counts the log files in the folder (sub-folders excluded) and finds the
  // name that sorts first. False when the folder cannot be searched.
  bool ScanFiles(std::string* first_name, int32_t* count) const;

  std::string FPath;
  std::string FExtension;
  std::string FFileName;
  std::mutex FLock;
  Clock clock_;

  int32_t FLineCount = 0;
  int32_t FWriteErrors = 0;
  int32_t FDeleteErrors = 0;
};

#endif  // VELTRIN_LOGGING_ZOR_LOGGER_H_
