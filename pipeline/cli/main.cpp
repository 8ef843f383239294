#include <string>
#include <vector>

#include "pipeline/cli/command_line.h"

int main(int argc, char** argv) {
  return stepquill::run_command_line(std::vector<std::string>(argv + 1, argv + argc));
}
