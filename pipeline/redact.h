// Masks what looks like a secret in narration and typing before it reaches a step,
// the intro, a writer request or a page.
//
//   redact_secrets("my password is hunter22")  ->  "my password [hidden]"
//
// Three passes, each over the output of the last: labelled values ("PIN: 4821"),
// known token shapes (service tokens, Bearer tokens, card and identification numbers),
// and long words mixing lower case, upper case and digits.
#pragma once

#include <string>
#include <string_view>

namespace stepquill {

inline constexpr std::string_view HIDDEN = "[hidden]";

std::string redact_secrets(std::string_view text);

}  // namespace stepquill
