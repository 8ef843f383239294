// Base64 (RFC 4648, with padding) for data URIs and image blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace stepquill {

std::string base64_encode(std::string_view bytes);

// Standard Base64 with or without "=" fill; white space is skipped. Nothing when the
// text holds any other character or is cut off mid-group.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace stepquill
