// A program for the launcher's tests: writes its working folder and its
// arguments (from argument 1 on), one a line, to the file named by the
// environment variable LAUNCHER_RECORD. The file appears whole or not at all.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("LAUNCHER_RECORD");
  if (record == nullptr) return 2;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return 3;
  std::string text = std::string("cwd ") + cwd + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg [") + argv[i] + "]\n";
  std::string temp = std::string(record) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return 4;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), record) != 0) return 5;
  return 0;
}
