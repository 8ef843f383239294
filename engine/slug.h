#pragma once

#include <string>
#include <string_view>

namespace stepquill {

// The folder-name part of a title: runs of anything but ASCII letters and digits become
// "-", the ends are stripped of "-", lower case, "session" when empty, at most 40 characters.
std::string slugify(std::string_view title);

}  // namespace stepquill
