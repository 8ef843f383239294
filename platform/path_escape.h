// The part of a file: URI that is the same on every system: a path's UTF-8 bytes with every
// byte but a letter, a digit, "_", ".", "-", "~" or "/" percent-encoded (upper-case hex).
// Each backend's file_uri adds what its paths need before it (on Windows, the drive).
#pragma once

#include <string>
#include <string_view>

namespace stepquill::platform {

void append_path_escaped(std::string& uri, std::string_view path_utf8);

}  // namespace stepquill::platform
