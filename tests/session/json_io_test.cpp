#include "pipeline/session/json_io.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

TEST(JsonWriter, LineFormSeparatesItemsAndKeysWithOneBlank) {
  const Json record = Json::parse(R"({"t": 4.0, "kind": "click", "mon": {"left": 0, "top": -1080},
                                      "list": [1, [], {}], "none": null})");
  EXPECT_EQ(
      to_line_json(record),
      R"({"t": 4.0, "kind": "click", "mon": {"left": 0, "top": -1080}, "list": [1, [], {}], "none": null})");
}

TEST(JsonWriter, IndentedFormUsesTwoSpacesAndKeepsInsertionOrder) {
  Json meta = Json::object();
  meta["title"] = "Zebra";
  meta["date"] = "Mar 04, 2026 09:05 PM";
  meta["monitors"] = Json::array({Json{{"left", 0}}});
  meta["empty"] = Json::array();
  EXPECT_EQ(to_indented_json(meta),
            "{\n  \"title\": \"Zebra\",\n  \"date\": \"Mar 04, 2026 09:05 PM\",\n"
            "  \"monitors\": [\n    {\n      \"left\": 0\n    }\n  ],\n  \"empty\": []\n}");
}

TEST(JsonWriter, FloatsStayFloats) {
  EXPECT_EQ(to_line_json(Json::parse("[10.0, 0.1, 1.5e-7, -0.0, 33.9, 10]")),
            "[10.0, 0.1, 1.5e-07, -0.0, 33.9, 10]");
}

TEST(JsonWriter, NonAsciiAsWrittenOrEscapedWithSurrogatePairs) {
  const Json text = "Café 😀";
  EXPECT_EQ(to_line_json(text, Escaping::Unicode), "\"Café 😀\"");
  EXPECT_EQ(to_line_json(text, Escaping::Ascii), R"("Caf\u00e9 \ud83d\ude00")");
  EXPECT_EQ(to_indented_json(Json{{"t", "é"}}, Escaping::Ascii), "{\n  \"t\": \"\\u00e9\"\n}");
}

TEST(JsonWriter, QuotesBackslashesAndControlCharactersRoundTrip) {
  const std::string nasty =
      std::string("say \"hi\" C:\\dir\\ tab\t nl\n cr\r bell\x07 nul") + '\0' + " end é";
  for (Escaping escaping : {Escaping::Unicode, Escaping::Ascii}) {
    Json record = Json::object();
    record[nasty] = nasty;
    for (const std::string& text :
         {to_line_json(record, escaping), to_indented_json(record, escaping)}) {
      SCOPED_TRACE(text);
      const Json back = Json::parse(text);
      ASSERT_TRUE(back.contains(nasty));
      EXPECT_EQ(back[nasty], nasty);
    }
    // A one-line record must stay on one line, whatever its text holds.
    EXPECT_EQ(to_line_json(record, escaping).find('\n'), std::string::npos);
  }
}

TEST(JsonWriter, InvalidUtf8IsReplacedInsteadOfThrowing) {
  EXPECT_EQ(to_line_json(Json(std::string("a\xff"
                                          "b"))),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonReader, ParseErrorNamesTheSourceWithoutLibraryNoise) {
  try {
    parse_json("{\"title\": ", "meta.json");
    FAIL() << "no error";
  } catch (const FileError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("meta.json is not valid JSON: ", 0), 0u) << message;
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
}

TEST(Files, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto file = dir.path() / "guide.json";
  write_file_atomically(file, "first");
  write_file_atomically(file, "second");
  EXPECT_EQ(read_text_file(file), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_THROW(write_file_atomically(dir.path() / "missing" / "x.json", "x"), FileError);
  EXPECT_THROW(read_text_file(dir.path() / "absent.json"), FileError);
}

}  // namespace
}  // namespace stepquill
