// The local writer: a vision model served by Ollama on the user's own machine.
#pragma once

#include <string>

#include "llm/writer.h"

namespace stepquill {

// Model listings must answer within this time, or the server counts as not there.
inline constexpr std::chrono::milliseconds OLLAMA_LISTING_LIMIT{2500};

std::string _ollama_url(const Settings& cfg);

// Whether the server lists the configured model, or another tag of the same model.
bool ollama_available(const Settings& cfg);

// A Base64 JPEG no wider than max_w, re-encoded at `quality`; the input when it cannot be read.
std::string _shrink_jpeg_b64(const std::string& b64, int max_w, int quality);

// The system message and the user message: texts joined by line feeds, each image replaced
// by a numbered marker and attached under "images".
Json _to_ollama_messages(const Settings& cfg, const std::string& system, const Json& content);

// One non-streaming chat request whose output format is `schema`; the parsed JSON the
// model wrote. Raises WriterError with the messages users see.
Json _ollama_write(const Settings& cfg, const std::string& system, const Json& content,
                   const Json& schema, const Progress& progress);

}  // namespace stepquill
