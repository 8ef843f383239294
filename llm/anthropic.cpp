#include "llm/anthropic.h"

#include <cstdlib>

#include "llm/http.h"
#include "llm/sse.h"
#include "pipeline/session/text.h"

namespace stepquill {

namespace {


// "Anthropic API error 401 (authentication_error): invalid x-api-key"
std::string api_error(long status, const Json& error) {
  std::string text = "Anthropic API error";
  if (status > 0) text += " " + std::to_string(status);
  const std::string type = string_member(error, "type");
  const std::string message = string_member(error, "message");
  if (!type.empty()) text += " (" + type + ")";
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace

std::string anthropic_base_url() {
  const char* base = std::getenv("ANTHROPIC_BASE_URL");
  std::string url = base && *base ? base : "https://api.anthropic.com";
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Json anthropic_request(const Settings& cfg, const std::string& system, const Json& content,
                       const Json& schema) {
  Json body = Json::object();
  body["model"] = cfg.anthropic_model();
  body["max_tokens"] = ANTHROPIC_MAX_TOKENS;
  body["system"] = system;
  body["output_config"] = {{"format", {{"type", "json_schema"}, {"schema", schema}}}, {"effort", "medium"}};
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", content}}});
  body["stream"] = true;
  return body;
}

void MessageAssembler::on_event(const std::string& event, const std::string& data) {
  const Json payload = parse_json_or_null(data);
  if (!payload.is_object()) return;
  if (event == "message_start") {
    message_ = payload.value("message", Json::object());
    if (!message_.is_object()) message_ = Json::object();
    if (!message_.contains("content") || !message_["content"].is_array()) message_["content"] = Json::array();
  } else if (event == "content_block_start") {
    const size_t index = payload.value("index", size_t(0));
    Json& blocks = message_["content"];
    if (!blocks.is_array()) blocks = Json::array();
    while (blocks.size() <= index) blocks.push_back(Json::object());
    blocks[index] = payload.value("content_block", Json::object());
  } else if (event == "content_block_delta") {
    const size_t index = payload.value("index", size_t(0));
    Json& blocks = message_["content"];
    const Json delta = payload.value("delta", Json::object());
    if (!blocks.is_array() || index >= blocks.size() || !delta.is_object()) return;
    Json& block = blocks[index];
    const std::string type = string_member(delta, "type");
    if (type == "text_delta") {
      block["text"] = string_member(block, "text") + string_member(delta, "text");
    } else if (type == "thinking_delta") {
      block["thinking"] = string_member(block, "thinking") + string_member(delta, "thinking");
    } else if (type == "input_json_delta") {
      block["partial_json"] = string_member(block, "partial_json") + string_member(delta, "partial_json");
    }
  } else if (event == "message_delta") {
    const Json delta = payload.value("delta", Json::object());
    if (delta.is_object()) {
      for (const auto& [key, value] : delta.items()) message_[key] = value;
    }
    if (payload.contains("usage")) message_["usage"] = payload["usage"];
  } else if (event == "message_stop") {
    complete_ = true;
  } else if (event == "error") {
    error_ = payload.value("error", Json::object());
  }
}

Json _anthropic_write(const Settings& cfg, const std::string& api_key, const std::string& system,
                      const Json& content, const Json& schema, const Progress& /*progress*/) {
  MessageAssembler assembler;
  EventStreamReader reader([&](const std::string& event, const std::string& data) { assembler.on_event(event, data); });

  HttpRequest request;
  request.method = "POST";
  request.url = anthropic_base_url() + "/v1/messages";
  request.headers = {{"x-api-key", api_key},
                     {"anthropic-version", "2023-06-01"},
                     {"content-type", "application/json"},
                     {"accept", "text/event-stream"}};
  request.body = to_line_json(anthropic_request(cfg, system, content, schema));
  request.wait_limit = std::chrono::minutes(10);
  request.on_data = [&](std::string_view chunk) { reader.feed(chunk); };

  HttpResponse response;
  try {
    response = http_request(request);
  } catch (const HttpError& error) {
    throw WriterError(std::string("connection to the Anthropic API failed: ") + error.what());
  }
  if (response.status < 200 || response.status >= 300) {
    const Json reply = parse_json_or_null(response.body);
    Json error = reply.is_object() ? reply.value("error", Json::object()) : Json::object();
    if (!error.is_object() || string_member(error, "message").empty()) {
      error = {{"message", response.reason.empty() ? "no details" : response.reason}};
    }
    throw WriterError(api_error(response.status, error));
  }
  reader.feed("\n\n");  // a last event without its blank line still counts
  if (!assembler.error().is_null()) throw WriterError(api_error(0, assembler.error()));
  if (!assembler.complete()) throw WriterError("the Anthropic API stream ended before the message was complete");

  const Json& message = assembler.message();
  const Json stop = message.value("stop_reason", Json());
  if (stop == "max_tokens") throw WriterError("guide ran past the length limit (max_tokens)");
  std::string text;
  for (const Json& block : message.value("content", Json::array())) {
    if (string_member(block, "type") == "text") {
      text = string_member(block, "text");
      break;
    }
  }
  if (text.empty()) {
    throw WriterError("model returned no text (stop_reason=" + (stop.is_string() ? stop.get<std::string>() : std::string("None")) + ")");
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    throw WriterError("model returned malformed JSON: " + json_error_text(error));
  }
}

}  // namespace stepquill
