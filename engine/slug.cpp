#include "engine/slug.h"

#include "pipeline/session/text.h"

namespace stepquill {

std::string slugify(std::string_view title) {
  std::string slug;
  bool in_run = false;
  for (char c : trim(title)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      slug += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
      in_run = false;
    } else if (!in_run) {
      slug += '-';
      in_run = true;
    }
  }
  const size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "session";
  slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  return slug.substr(0, 40);
}

}  // namespace stepquill
