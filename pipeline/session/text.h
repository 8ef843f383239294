// Small text rules shared by every reader of records and settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/session/json_io.h"

namespace stepquill {

// Strips white space from both ends: ASCII white space and the Unicode space characters
// (no-break space, ideographic space, line and paragraph separators, ...).
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);

// Calls `visit` with every line of `text`, trimmed, skipping blank ones. Lines end with LF;
// a CR before it goes with the trimming, so CR LF files read the same.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty()) visit(line);
  }
}

// Decodes the character at `at` and moves `at` past it; nothing (and `at` one byte on)
// for a byte that does not start a well-formed character.
std::optional<uint32_t> next_code_point(std::string_view text, size_t& at);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Truth value of a record or settings value: false, null, 0, "", [] and {} are false.
bool truthy(const Json& value);

// The text form of a value: strings as they are, numbers in decimal, other values as JSON;
// missing, null, empty, zero and false give empty text.
std::string text_form(const Json& value);

// Text of a member that should hold a string; anything else counts as empty.
std::string string_member(const Json& record, std::string_view key);

}  // namespace stepquill
