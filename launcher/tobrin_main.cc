// Tobrin: starts the program file named by argument 1 in that file's own
// folder. The exit code is always 0.
#include <exception>

#include "launcher/tobrin_execute.h"

int main(int argc, char** argv) {
  try {
    if (argc >= 2) tobrin::ExecuteTarget(argv[1]);
  } catch (const std::exception&) {
    // Nothing can be reported beyond what ExecuteTarget already wrote.
  }
  return 0;
}
