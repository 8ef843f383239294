#include "transcribe_worker/whisper/segments.h"

#include <gtest/gtest.h>

namespace stepquill::transcription {
namespace {

const SpecialTokens EN = special_tokens(51864);
int32_t ts(int step) { return EN.timestamp_begin + step; }
const std::vector<std::string> WORDS{" Open", " the", " page", " caf", "\xC3", "\xA9", "."};

struct Expected {
  double start, end;
  std::string text;
};

void expect_segments(const WindowResult& got, const std::vector<Expected>& want, const std::string& what) {
  ASSERT_EQ(got.segments.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got.segments[i].start_s, want[i].start, 1e-9) << what << " #" << i;
    EXPECT_NEAR(got.segments[i].end_s, want[i].end, 1e-9) << what << " #" << i;
    EXPECT_EQ(got.segments[i].text, want[i].text) << what << " #" << i;
  }
}

TEST(WindowSegments, PairsAndTheNextWindowsStart) {
  const struct {
    const char* what;
    std::vector<int32_t> tokens;
    double offset;
    int64_t frames;
    std::vector<Expected> segments;
    int64_t advance;
  } cases[] = {
      {"two segments, the text ran to the end", {ts(0), 0, 1, ts(50), ts(50), 2, ts(100)}, 0, 3000,
       {{0.0, 1.0, " Open the"}, {1.0, 2.0, " page"}}, 3000},
      {"the last segment cut off: start again at the last complete end", {ts(0), 0, ts(50), ts(60), 2}, 0, 3000,
       {{0.0, 1.0, " Open"}}, 100},
      {"no timestamps at all: one segment for the window", {0, 1, 2}, 30.0, 3000, {{30.0, 60.0, " Open the page"}}, 3000},
      {"one pair around everything", {ts(0), 0, 1, ts(80)}, 30.0, 1200, {{30.0, 31.6, " Open the"}}, 1200},
      {"a character split between tokens", {ts(10), 3, 4, 5, 6, ts(40), ts(40), 0, ts(45)}, 0, 3000,
       {{0.2, 0.8, " caf\xC3\xA9."}, {0.8, 0.9, " Open"}}, 3000},
      {"timestamps past a short last window's audio end there", {ts(0), 0, ts(40), ts(40), 1, ts(90), ts(90), 2, ts(95)}, 60.0, 120,
       {{60.0, 60.8, " Open"}, {60.8, 61.2, " the"}}, 120},
      {"a cut-off segment whose complete one ends past the audio", {ts(0), 0, ts(80), ts(80), 1}, 0, 100,
       {{0.0, 1.0, " Open"}}, 100},
  };
  for (const auto& c : cases) {
    const WindowResult got = window_segments(c.tokens, WORDS, EN, c.offset, c.frames);
    expect_segments(got, c.segments, c.what);
    EXPECT_EQ(got.advance_frames, c.advance) << c.what;
  }
}

}  // namespace
}  // namespace stepquill::transcription
