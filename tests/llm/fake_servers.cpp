#include "tests/llm/fake_servers.h"

#include <nlohmann/json.hpp>

namespace stepquill::test {

std::vector<std::string> FakeAnthropic::stream_for(const std::string& text, const std::string& stop_reason,
                                                   size_t piece_size) {
  using nlohmann::ordered_json;
  const auto event = [](const std::string& name, const ordered_json& data) {
    return "event: " + name + "\ndata: " + data.dump() + "\n\n";
  };
  std::string all;
  all += event("message_start", {{"type", "message_start"},
                                 {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                              {"model", "claude-opus-4-8"}, {"content", ordered_json::array()},
                                              {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                              {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
  all += event("content_block_start",
               {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
  all += ": a comment line\n\n";
  all += event("ping", {{"type", "ping"}});
  // The text in three deltas, cut between characters (the pieces below cut anywhere).
  const auto boundary = [&](size_t at) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
    return at;
  };
  const size_t one = boundary(text.size() / 3), two = boundary(2 * text.size() / 3);
  for (const std::string& part : {text.substr(0, one), text.substr(one, two - one), text.substr(two)}) {
    all += event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                         {"delta", {{"type", "text_delta"}, {"text", part}}}});
  }
  all += event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  all += event("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                                 {"usage", {{"output_tokens", 42}}}});
  all += event("message_stop", {{"type", "message_stop"}});
  std::vector<std::string> pieces;
  for (size_t at = 0; at < all.size(); at += piece_size) pieces.push_back(all.substr(at, piece_size));
  return pieces;
}

}  // namespace stepquill::test
