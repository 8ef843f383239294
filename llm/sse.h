// Server-sent events, read from a byte stream that arrives in arbitrary chunks.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace stepquill {

class EventStreamReader {
 public:
  using Handler = std::function<void(const std::string& event, const std::string& data)>;
  explicit EventStreamReader(Handler handler) : handler_(std::move(handler)) {}

  // Feeds the next chunk; complete events are handed on as they finish. A chunk may end
  // anywhere, in the middle of a line or of a UTF-8 character.
  void feed(std::string_view chunk);

 private:
  void line(std::string_view text);

  Handler handler_;
  std::string pending_;  // an unfinished line
  std::string event_;
  std::string data_;
  bool has_data_ = false;
};

}  // namespace stepquill
