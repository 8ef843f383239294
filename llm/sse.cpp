#include "llm/sse.h"

namespace stepquill {

void EventStreamReader::feed(std::string_view chunk) {
  pending_.append(chunk);
  size_t start = 0;
  while (true) {
    const size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    // A CR at the very end may be the first half of CR LF: wait for the next chunk.
    if (pending_[end] == '\r' && end + 1 == pending_.size()) break;
    line(std::string_view(pending_).substr(start, end - start));
    start = end + (pending_[end] == '\r' && pending_[end + 1] == '\n' ? 2 : 1);
  }
  pending_.erase(0, start);
}

void EventStreamReader::line(std::string_view text) {
  if (text.empty()) {  // a blank line ends the event
    if (has_data_) handler_(event_.empty() ? "message" : event_, data_);
    event_.clear();
    data_.clear();
    has_data_ = false;
    return;
  }
  if (text.front() == ':') return;  // a comment
  const size_t colon = text.find(':');
  const std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "event") {
    event_ = value;
  } else if (field == "data") {
    if (has_data_) data_ += '\n';
    data_ += value;
    has_data_ = true;
  }
}

}  // namespace stepquill
