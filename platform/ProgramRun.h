// Running an outside program to its end.
//
// The program starts with posix_spawn from an absolute path with an argument
// vector (never a shell or a search path), stdin from /dev/null, no inherited
// descriptor but 0 to 2, and is waited for here (it is not one of the
// children that Process::Spawn reaps in the background).  Its standard output
// can be captured, bounded in size.
#pragma once

#include <string>
#include <vector>

namespace korvain::platform {

struct ProgramResult {
  bool started = false;  // false: the program could not be started
  int exitCode = -1;     // exit status; -1 when it did not exit normally
  std::string output;    // captured standard output (when asked for)
};

// Runs `path` with `args` after argv[0] and waits for it.  With
// `captureOutput` its standard output (at most `maxOutputBytes`, the rest
// read and dropped) is returned; otherwise it goes to /dev/null.
// Standard error always goes to /dev/null.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         bool captureOutput = false, size_t maxOutputBytes = 4 * 1024 * 1024);

}  // namespace korvain::platform
