// Runs a program from an argument list and collects what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace stepquill::test {

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// `env` entries ("NAME=value") are added to this process's environment for the child.
ProgramRun run_program(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {});

}  // namespace stepquill::test
