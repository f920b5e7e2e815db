/*
 * Gives the fuzz targets scratch files and two ways to take input bytes apart. ScratchPath makes a
 * temporary folder on its first call, keeps its name in a static string and registers an exit
 * handler that deletes it; later calls only join names to it. File errors end the process, so
 * callers need no error path.
 */
#include "fuzz/fuzz_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fuzz_util {

namespace {

std::string& ScratchFolder() {
  static std::string folder;
  return folder;
}

void RemoveScratchFolder() {
  // The error_code form returns file system errors instead of throwing; an exception leaving an
  // exit handler would terminate the process.
  std::error_code ec;
  std::filesystem::remove_all(ScratchFolder(), ec);
}

}  // namespace

std::string ScratchPath(const std::string& name) {
  std::string& folder = ScratchFolder();
  if (folder.empty()) {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
      base = tmp;
    } else if (access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    }
    std::string pattern = base + "/veltrin-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    folder = pattern;
    // The static string was constructed before this registration, so the handler runs before the
    // string is destroyed.
    std::atexit(RemoveScratchFolder);
  }
  return folder + "/" + name;
}

void WriteFileOrDie(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string_view> Split(std::string_view data, std::string_view separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = data.find(separator, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(data.substr(start, at - start));
    start = at + separator.size();
  }
  // The text after the last separator counts even when empty: "a,b," cut at "," gives "a", "b" and
  // "". The pieces are views, so the data must outlive them.
  pieces.push_back(data.substr(start));
  return pieces;
}

std::u16string WideFromBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  auto cont = [&](size_t k) {
    return k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
  };
  auto low6 = [&](size_t k) { return static_cast<unsigned char>(bytes[k]) & 0x3Fu; };
  while (i < bytes.size()) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    // For example, C3 BC gives (3 << 6) | 0x3C = 0xFC.
    if (b >= 0xC0 && b < 0xE0 && cont(i + 1)) {
      out += static_cast<char16_t>(((b & 0x1Fu) << 6) | low6(i + 1));
      i += 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
      out += static_cast<char16_t>(((b & 0x0Fu) << 12) | (low6(i + 1) << 6) | low6(i + 2));
      i += 3;
    } else {
      // Only one byte is consumed, so the bytes after a broken lead byte are examined afresh.
      out += static_cast<char16_t>(b);
      i += 1;
    }
  }
  return out;
}

}  // namespace fuzz_util
