// The rules that keep a Whisper decoder's timestamps meaningful, applied to the logits of
// the next token before it is chosen:
//   - <|notimestamps|> is never chosen;
//   - the first token is a timestamp, at most MAX_INITIAL_TIMESTAMP_S in;
//   - timestamps come in pairs (an end then a start), except just before the end of text:
//     after a lone timestamp text may not follow, after a pair a timestamp may not;
//   - timestamps never go back, and a segment is never empty;
//   - when the timestamps together are likelier than any single text token, a timestamp it is.
#pragma once

#include <cstdint>
#include <vector>

#include "transcribe_worker/whisper/vocabulary.h"

namespace stepquill::transcription {

inline constexpr double TIMESTAMP_STEP_S = 0.02;
inline constexpr double MAX_INITIAL_TIMESTAMP_S = 1.0;

// `sampled` is what this window's decoder has chosen so far, after its prompt.
void apply_timestamp_rules(std::vector<float>& logits, const std::vector<int32_t>& sampled, const SpecialTokens& special);

}  // namespace stepquill::transcription
