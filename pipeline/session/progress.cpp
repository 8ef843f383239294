#include "pipeline/session/progress.h"

#include <cstdio>

namespace stepquill {

void print_progress(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace stepquill
