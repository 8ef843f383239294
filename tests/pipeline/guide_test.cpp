#include "pipeline/guide.h"

#include <gtest/gtest.h>

namespace stepquill {
namespace {

std::vector<Step> recorded(int count) {
  std::vector<Step> steps(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) steps[static_cast<size_t>(i)].n = i + 1;
  return steps;
}

TEST(FallbackGuide, DetailsFromNarrationTypingOrButton) {
  const struct {
    const char* narration;
    const char* typed;
    const char* button;
    const char* details;
  } cases[] = {
      {"", "", "left", "Left click at the highlighted spot."},
      {"", "", "RIGHT", "Right click at the highlighted spot."},
      {"", "Maria [Tab]", "left", "(Typed: Maria [Tab])"},
      {"Type her name.", "Maria", "left", "Type her name.  (Typed: Maria)"},
      {"Open the form.", "", "right", "Open the form."},
  };
  for (const auto& c : cases) {
    Step step;
    step.n = 4;
    step.narration = c.narration;
    step.typed = c.typed;
    step.button = c.button;
    const Json guide = fallback_guide(Json::object(), {step});
    EXPECT_EQ(guide["steps"][0]["details"], c.details) << c.narration << "|" << c.typed;
    EXPECT_EQ(guide["steps"][0].dump(), R"({"action":"Click the highlighted spot","details":")" +
                                            std::string(c.details) + R"(","source_step":4})");
  }
}

TEST(FallbackGuide, TitleOverviewAndFieldOrder) {
  const Json guide =
      fallback_guide(Json{{"title", "Add a contact"}}, recorded(2), "We add a contact.");
  EXPECT_EQ(
      guide.dump(),
      R"({"title":"Add a contact","overview":"We add a contact.","when_to_use":"",)"
      R"("steps":[{"action":"Click the highlighted spot","details":"Left click at the highlighted spot.","source_step":1},)"
      R"({"action":"Click the highlighted spot","details":"Left click at the highlighted spot.","source_step":2}],)"
      R"("closing":""})");
  const Json untitled = fallback_guide(Json{{"title", ""}}, {});
  EXPECT_EQ(untitled["title"], "Training Guide");
  EXPECT_EQ(untitled["overview"], "Step-by-step recording of the task.");
}

TEST(ValidateGuide, SourceStepsBecomeZeroUnlessTheyNameARecordedStep) {
  Json guide = Json::parse(R"({"title": "T", "steps": [
      {"action": "a", "source_step": 3},
      {"action": "b", "source_step": 99},
      {"action": "c"},
      {"source_step": 2.0, "action": "d"},
      {"action": "e", "source_step": "2"},
      {"action": "f", "source_step": true},
      {"action": "g", "source_step": -1},
      {"action": "h", "source_step": 18446744073709551615}
    ], "extra": {"kept": true}})");
  validate_guide(guide, recorded(5));
  std::vector<Json> sources;
  for (const Json& s : guide["steps"]) sources.push_back(s["source_step"]);
  EXPECT_EQ(sources, (std::vector<Json>{3, 0, 0, 0, 0, 0, 0, 0}));
  // A field that had to be added comes last in its step; a replaced one keeps its place.
  EXPECT_EQ(guide["steps"][2].dump(), R"({"action":"c","source_step":0})");
  EXPECT_EQ(guide["steps"][3].dump(), R"({"source_step":0,"action":"d"})");
  EXPECT_EQ(guide["extra"]["kept"], true);
  EXPECT_EQ(guide.begin().key(), "title");
}

TEST(ValidateGuide, NoStepsGivesTheBasicGuideUnderTheWritersTitle) {
  for (const char* json : {R"({"title": "Mine", "overview": "x", "steps": []})",
                           R"({"title": "Mine", "overview": "x", "steps": null})",
                           R"({"title": "Mine", "overview": "x"})"}) {
    Json guide = Json::parse(json);
    const Json result = validate_guide(guide, recorded(2));
    EXPECT_EQ(result["title"], "Mine") << json;
    EXPECT_EQ(result["overview"], "Step-by-step recording of the task.");
    EXPECT_EQ(result["steps"].size(), 2u);
    EXPECT_EQ(guide, result) << "the guide is changed in place";
  }
  Json untitled = Json::parse(R"({"steps": []})");
  EXPECT_EQ(validate_guide(untitled, recorded(1))["title"], "Training Guide");
}

TEST(ValidateGuide, UnusableWriterOutputIsAnError) {
  for (const char* json : {R"([1, 2])", R"("guide")", R"({"steps": [1]})", R"({"steps": ["a"]})",
                           R"({"steps": "abc"})", R"({"steps": {"a": 1}})"}) {
    Json guide = Json::parse(json);
    EXPECT_THROW(validate_guide(guide, recorded(1)), GuideError) << json;
  }
}

}  // namespace
}  // namespace stepquill
