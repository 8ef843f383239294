#include "transcribe_worker/whisper/timestamp_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace stepquill::transcription {
namespace {

const SpecialTokens EN = special_tokens(51864);
int32_t ts(int step) { return EN.timestamp_begin + step; }
constexpr int32_t WORD = 1000;  // some text token

// Which of a few probe tokens stay possible after the rules, with flat logits.
std::vector<bool> allowed(const std::vector<int32_t>& sampled, const std::vector<int32_t>& probes,
                          float text_logit = 0.0f, float timestamp_logit = 0.0f) {
  std::vector<float> logits(51864, text_logit);
  for (int32_t i = EN.timestamp_begin; i < 51864; ++i) logits[size_t(i)] = timestamp_logit;
  apply_timestamp_rules(logits, sampled, EN);
  std::vector<bool> out;
  for (const int32_t p : probes) out.push_back(std::isfinite(logits[size_t(p)]));
  return out;
}

TEST(TimestampRules, Table) {
  const struct {
    const char* what;
    std::vector<int32_t> sampled, probes;
    std::vector<bool> expected;
  } cases[] = {
      {"first token: a timestamp, at most 1 s in", {}, {WORD, EN.eot, ts(0), ts(50), ts(51), EN.no_timestamps},
       {false, false, true, true, false, false}},
      {"the first start: text (or the end) must follow", {ts(3)}, {WORD, ts(2), ts(3), ts(4), EN.eot},
       {true, false, false, false, true}},
      {"after text: time goes forward", {ts(3), WORD}, {WORD, EN.eot, ts(3), ts(4)}, {true, true, false, true}},
      {"a lone end after text: a start or the end, no text", {ts(3), WORD, ts(9)}, {WORD, EN.eot, ts(8), ts(9), ts(10)},
       {false, true, false, true, true}},
      {"a closed pair: text or the end", {ts(3), WORD, ts(9), ts(9)}, {WORD, EN.eot, ts(9), ts(12)},
       {true, true, false, false}},
      {"never <|notimestamps|>", {ts(0), WORD}, {EN.no_timestamps}, {false}},
  };
  // Timestamps far less likely than text, so that the last rule stays out of the way.
  for (const auto& c : cases) EXPECT_EQ(allowed(c.sampled, c.probes, 0.0f, -30.0f), c.expected) << c.what;
  EXPECT_EQ(allowed({}, {ts(0)}, 0.0f, 0.0f), std::vector<bool>{true});
}

TEST(TimestampRules, TimestampsTogetherLikelierThanAnyWordForceOne) {
  // 1501 timestamps a little less likely each than the best word: together far likelier.
  EXPECT_EQ(allowed({ts(0), WORD}, {WORD, ts(5)}, 0.0f, -1.0f), (std::vector<bool>{false, true}));
  // A word much likelier than all timestamps together keeps text possible.
  std::vector<float> logits(51864, -20.0f);
  logits[WORD] = 10.0f;
  apply_timestamp_rules(logits, {ts(0), WORD}, EN);
  EXPECT_TRUE(std::isfinite(logits[WORD]));
}

}  // namespace
}  // namespace stepquill::transcription
