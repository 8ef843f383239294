// Any bytes as events.jsonl (and as a transcript) must neither crash the reader nor step
// assembly, and every record read must survive our writer's one-line form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/session/json_io.h"
#include "pipeline/session/records.h"
#include "pipeline/steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto events = stepquill::parse_events(text);
  for (const auto& event : events) {
    if (stepquill::Json::parse(stepquill::to_line_json(event)) != event) std::abort();
  }
  const auto transcript = stepquill::segments_from_json(stepquill::parse_json_or_null(text));
  stepquill::assemble_steps_from(events, transcript, [](const std::string&) {});
  return 0;
}
