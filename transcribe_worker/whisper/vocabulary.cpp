#include "transcribe_worker/whisper/vocabulary.h"

#include "pipeline/session/text.h"

namespace stepquill::transcription {

SpecialTokens special_tokens(int32_t n_vocab) {
  SpecialTokens t;
  // English-only models end their text tokens at 50256; multilingual ones have one more.
  const bool multilingual = n_vocab >= 51865;
  t.eot = multilingual ? 50257 : 50256;
  t.sot = t.eot + 1;
  // The task tokens follow the language tokens: 99 languages, 100 from large-v3 on.
  const int32_t languages = n_vocab >= 51866 ? 100 : 99;
  t.translate = t.sot + 1 + languages;
  t.transcribe = t.translate + 1;
  t.solm = t.transcribe + 1;
  t.prev = t.solm + 1;
  t.nosp = t.prev + 1;
  t.no_timestamps = t.nosp + 1;
  t.timestamp_begin = t.no_timestamps + 1;
  return t;
}

void TextAssembler::add(const std::string& token_bytes) { bytes_ += token_bytes; }

namespace {

// Valid characters as they are; a byte that cannot start or continue one as U+FFFD. An
// incomplete sequence at the very end is dropped, or replaced when `replace_tail`.
std::string decoded(const std::string& bytes, bool replace_tail) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    const size_t start = at;
    if (next_code_point(bytes, at)) {
      out.append(bytes, start, at - start);
      continue;
    }
    // Is what is left only the start of a character cut off by the end?
    const unsigned char lead = static_cast<unsigned char>(bytes[start]);
    const size_t need = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    bool cut_off = need > 0 && bytes.size() - start < need;
    for (size_t i = start + 1; cut_off && i < bytes.size(); ++i) {
      cut_off = (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    }
    if (cut_off) {
      if (replace_tail) out += "\xEF\xBF\xBD";
      break;
    }
    out += "\xEF\xBF\xBD";
    at = start + 1;
  }
  return out;
}

}  // namespace

std::string TextAssembler::text() const { return decoded(bytes_, false); }
std::string TextAssembler::finish() const { return decoded(bytes_, true); }

}  // namespace stepquill::transcription
