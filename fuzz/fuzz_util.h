// Small helpers shared by the fuzz targets.
#ifndef VELTRIN_FUZZ_FUZZ_UTIL_H_
#define VELTRIN_FUZZ_FUZZ_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

namespace fuzz_util {

// A path `name` inside a folder of this process's own, created on first use
// (in $TMPDIR when set, else in /dev/shm when it exists, else in /tmp) and
// removed with its files when the process exits normally; a process that
// crashes leaves it behind. Parallel fuzzing jobs never share a file.
std::string ScratchPath(const std::string& name);

// Writes `bytes` to `path`, replacing it; aborts when that fails, since a
// target cannot go on without its input file.
void WriteFileOrDie(const std::string& path, std::string_view bytes);

// Reads a whole file; aborts when that fails.
std::string ReadFileOrDie(const std::string& path);

// Splits `data` at every occurrence of `separator`; always at least one piece.
std::vector<std::string_view> Split(std::string_view data, std::string_view separator);

// Wide text from bytes, so that seeds stay readable and the fuzzer can still
// reach every UTF-16 code unit: UTF-8 sequences of up to three bytes give the
// unit they encode (lone surrogates included, overlong forms accepted), and
// any other byte gives the unit of the same value.
std::u16string WideFromBytes(std::string_view bytes);

}  // namespace fuzz_util

#endif  // VELTRIN_FUZZ_FUZZ_UTIL_H_
