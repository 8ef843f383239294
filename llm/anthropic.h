// The cloud writer: a model behind Anthropic's Messages API, with one streaming call.
#pragma once

#include <string>

#include "llm/writer.h"

namespace stepquill {

inline constexpr int ANTHROPIC_MAX_TOKENS = 32000;

// https://api.anthropic.com, or ANTHROPIC_BASE_URL when set (as Anthropic's own SDKs do).
std::string anthropic_base_url();

// The request body, members in the order sent.
Json anthropic_request(const Settings& cfg, const std::string& system, const Json& content,
                       const Json& schema);

// Builds the final message from the stream's events, as the API's SDKs do.
class MessageAssembler {
 public:
  void on_event(const std::string& event, const std::string& data);
  bool complete() const { return complete_; }
  const Json& message() const { return message_; }
  // Set when the stream carried an "error" event: the API's error type and message.
  const Json& error() const { return error_; }

 private:
  Json message_ = Json::object();
  Json error_;
  bool complete_ = false;
};

// Sends the request and returns the parsed JSON the model wrote; raises WriterError.
Json _anthropic_write(const Settings& cfg, const std::string& api_key, const std::string& system,
                      const Json& content, const Json& schema, const Progress& progress);

}  // namespace stepquill
