#include "pipeline/session/text.h"

#include <cstdint>

namespace stepquill {

namespace {

// Length in bytes of a white-space character at the front of `text`, or 0.
size_t space_at_front(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  if (c == 0xc2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (text.size() < 3) return 0;
  const uint32_t cp =
      (uint32_t(c & 0x0f) << 12) | (uint32_t(byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
  if ((c & 0xf0) != 0xe0 || (byte(1) & 0xc0) != 0x80 || (byte(2) & 0xc0) != 0x80) return 0;
  const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
  return space ? 3 : 0;
}

// Length in bytes of a white-space character at the end of `text`, or 0.
size_t space_at_back(std::string_view text) {
  for (size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    const size_t start = text.size() - width;
    // Only a lead byte can start a character; continuation bytes are 10xxxxxx.
    if (width > 1 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) continue;
    if (space_at_front(text.substr(start)) == width) return width;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const size_t n = space_at_front(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const size_t n = space_at_back(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string trimmed(std::string_view text) {
  return std::string(trim(text));
}

std::optional<uint32_t> next_code_point(std::string_view text, size_t& at) {
  static constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  const auto c = static_cast<unsigned char>(text[at]);
  const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return std::nullopt;
  }
  uint32_t cp = length == 1 ? c : c & (0x7fu >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    cp = cp << 6 | (next & 0x3f);
  }
  if (cp < SMALLEST[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (!next_code_point(text, at)) return false;
  }
  return true;
}

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  return false;
}

std::string text_form(const Json& value) {
  if (!truthy(value)) return {};
  if (value.is_string()) return value.get<std::string>();
  return to_line_json(value);
}

std::string string_member(const Json& record, std::string_view key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace stepquill
