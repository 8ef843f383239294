// Whisper's special tokens, which sit after the text tokens and whose numbers follow from
// the vocabulary's size (English-only 51864, multilingual 51865, large-v3 51866), and the
// byte-level decoding of text tokens into UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stepquill::transcription {

struct SpecialTokens {
  int32_t eot = 0, sot = 0, translate = 0, transcribe = 0, solm = 0, prev = 0, nosp = 0, no_timestamps = 0;
  int32_t timestamp_begin = 0;  // <|0.00|>; each later one is 20 ms on
  int32_t language(int index) const { return sot + 1 + index; }  // 0 is English
  bool is_timestamp(int32_t token) const { return token >= timestamp_begin; }
  bool is_text(int32_t token) const { return token < eot; }
};

SpecialTokens special_tokens(int32_t n_vocab);

// Tokens are byte strings; a character can be split between two tokens. Bytes are kept
// until they make whole characters, and bytes that never will become U+FFFD.
class TextAssembler {
 public:
  void add(const std::string& token_bytes);
  // The text so far, with an unfinished character at the end left out.
  std::string text() const;
  // Everything, an unfinished character at the end as U+FFFD.
  std::string finish() const;

 private:
  std::string bytes_;
};

}  // namespace stepquill::transcription
