#include "platform/path_escape.h"

namespace stepquill::platform {

void append_path_escaped(std::string& uri, std::string_view path_utf8) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const unsigned char c : path_utf8) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-' || c == '~' || c == '/';
    if (plain) {
      uri += char(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 15];
    }
  }
}

}  // namespace stepquill::platform
