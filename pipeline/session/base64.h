// Base64 (RFC 4648, with padding) for data URIs and image blocks.
#pragma once

#include <string>
#include <string_view>

namespace stepquill {

std::string base64_encode(std::string_view bytes);

}  // namespace stepquill
