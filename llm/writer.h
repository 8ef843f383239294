// The AI writer: turns a request (system text, content blocks, schema) into a guide record
// with a local model through Ollama or with Anthropic's Messages API.
//
//   Json guide = write_guide(cfg, load_api_key(), SYSTEM_PROMPT, blocks, GUIDE_SCHEMA, progress);
//
// Content blocks are the Messages API's: {"type": "text", "text": ...} and
// {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": ...}}.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/session/progress.h"
#include "pipeline/session/json_io.h"
#include "pipeline/session/settings.h"

namespace stepquill {

// One engine, or every engine, could not write the guide; the message is for the user.
struct WriterError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The engines to try, first to last: "local", "cloud"; never empty.
std::vector<std::string> resolve_order(const Settings& cfg, const std::string& api_key);

bool will_use_local(const Settings& cfg, const std::string& api_key);

// The first engine's result that succeeds, parsed but not validated; raises WriterError
// with the last engine's message when every engine fails.
Json write_guide(const Settings& cfg, const std::string& api_key, const std::string& system,
                 const Json& content, const Json& schema, const Progress& progress = print_progress);

// One line for the host window about what the writer will use.
std::string status_line(const Settings& cfg, const std::string& api_key);

}  // namespace stepquill
