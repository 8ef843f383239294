#include <gtest/gtest.h>

#include "llm/anthropic.h"
#include "llm/ollama.h"
#include "llm/sse.h"
#include "llm/writer.h"
#include "pipeline/image/image.h"
#include "pipeline/session/base64.h"
#include "tests/llm/fake_servers.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

using namespace std::chrono_literals;

const Json SCHEMA = Json::parse(R"({"type": "object", "properties": {"title": {"type": "string"}}})");
const std::string KEY = "sk-ant-test-KEY-0123456789abcdef";

std::string jpeg_b64(int width, int height) {
  RgbImage image(width, height);
  std::fill(image.pixels.begin(), image.pixels.end(), 90);
  return base64_encode(encode_jpeg(image, 90));
}

Json image_block(const std::string& data) {
  return {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", data}}}};
}
Json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

struct Messages {
  std::vector<std::string> list;
  Progress callback() {
    return [this](const std::string& m) { list.push_back(m); };
  }
};

// ---------------------------------------------------------------- Ollama

TEST(Ollama, AvailabilityByNameOrFamily) {
  test::FakeOllama server;
  const struct {
    Json model;
    bool available;
  } cases[] = {{"llava:13b", true}, {"llava", true}, {"llava:7b", true}, {" qwen2.5vl:7b ", true},
               {"mistral", false},  {"   ", false},  {Json(), false}};
  for (const auto& c : cases) {
    Json cfg = {{"ollama_url", server.url() + "//"}};
    if (!c.model.is_null()) cfg["ollama_model"] = c.model;
    EXPECT_EQ(ollama_available(Settings(cfg)), c.available) << c.model.dump();
  }
  for (const auto& r : server.received()) EXPECT_EQ(r.path, "/api/tags") << "trailing slashes removed";
  EXPECT_EQ(server.received().size(), 5u) << "blank or missing model asks nothing";
}

TEST(Ollama, UnusableListingsAndSilentServersAreNotAvailable) {
  for (const char* tags : {"not json", "[1]", R"({"models": 5})", R"({"models": [7, {"name": 3}]})", ""}) {
    test::FakeOllama server;
    server.tags = tags;
    EXPECT_FALSE(ollama_available(Settings({{"ollama_url", server.url()}, {"ollama_model", "llava"}}))) << tags;
  }
  test::FakeOllama slow;
  slow.tags_delay = 4s;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ollama_available(Settings({{"ollama_url", slow.url()}, {"ollama_model", "llava"}})));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3200ms);

  std::string stopped;
  {
    test::FakeOllama gone;
    stopped = gone.url();
  }
  EXPECT_FALSE(ollama_available(Settings({{"ollama_url", stopped}, {"ollama_model", "llava"}})));
}

TEST(Ollama, FlatteningNumbersScreenshotsInBlockOrder) {
  const std::string wide = jpeg_b64(1100, 619), narrow = jpeg_b64(300, 200);
  const Json content = {text_block("intro"), text_block("Step 1"), image_block(wide),
                        text_block("Step 2"), image_block("not an image"), {{"type", "video"}},
                        text_block("Step 3"), image_block(narrow)};
  const Json messages = _to_ollama_messages(Settings(), "SYSTEM", content);
  EXPECT_EQ(messages[0].dump(), R"({"role":"system","content":"SYSTEM"})");
  EXPECT_EQ(messages[1]["content"],
            "intro\nStep 1\n[Screenshot #1 for the recorded step above is attached.]\nStep 2\n"
            "[Screenshot #2 for the recorded step above is attached.]\nStep 3\n"
            "[Screenshot #3 for the recorded step above is attached.]");
  const Json& images = messages[1]["images"];
  ASSERT_EQ(images.size(), 3u);
  const auto first = decode_image(*base64_decode(images[0].get<std::string>()));
  EXPECT_EQ(first->width, 760);
  EXPECT_EQ(first->height, 428) << "619 x 760 / 1100 = 427.7 rounds to 428";
  EXPECT_EQ(images[1], "not an image") << "an undecodable image is sent unchanged";
  EXPECT_EQ(decode_image(*base64_decode(images[2].get<std::string>()))->width, 300);
  EXPECT_FALSE(_to_ollama_messages(Settings(), "S", Json::array({text_block("x")}))[1].contains("images"));
}

TEST(Ollama, ShrinkRoundsHalfToEven) {
  // 1100 x 385 to 760 wide: 266.0; 1000 x 5 to 100 wide: 0.5 rounds to 0, kept at 1 row;
  // 200 x 5 to 100 wide: 2.5 rounds to 2.
  const struct {
    int w, h, max_w, out_h;
  } cases[] = {{1100, 385, 760, 266}, {200, 5, 100, 2}, {200, 7, 100, 4}, {1000, 5, 100, 1}};
  for (const auto& c : cases) {
    const auto out = decode_image(*base64_decode(_shrink_jpeg_b64(jpeg_b64(c.w, c.h), c.max_w, 70)));
    EXPECT_EQ(out->height, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(Ollama, ChatRequestBodyMembersInOrder) {
  test::FakeOllama server;
  const Settings cfg({{"ollama_url", server.url()}, {"ollama_model", "llava:13b"}, {"ollama_keep_alive", -1},
                      {"ollama_num_ctx", 4096.9}});
  const Json guide = _ollama_write(cfg, "SYS", Json::array({text_block("é step")}), SCHEMA, print_progress);
  EXPECT_EQ(guide.dump(), R"({"title":"T","steps":[]})");
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/api/chat");
  EXPECT_EQ(received[0].headers.find("Content-Type")->second, "application/json");
  const Json body = Json::parse(received[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream", "format", "keep_alive", "options"}));
  EXPECT_EQ(body["model"], "llava:13b");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["format"], SCHEMA);
  EXPECT_EQ(body["keep_alive"], -1);
  EXPECT_EQ(body["options"].dump(), R"({"temperature":0.2,"num_ctx":4096})");
  EXPECT_EQ(body["messages"][1]["content"], "é step");
}

TEST(Ollama, ChatFailuresGiveTheirMessages) {
  const std::string long_body(500, 'x');
  const struct {
    int status;
    std::string reply;
    std::string message;
  } cases[] = {
      {404, long_body, "Ollama HTTP 404: " + std::string(300, 'x')},
      {500, "", "Ollama HTTP 500: Internal Server Error"},
      {200, "not json", "local model call failed: "},
      {200, R"({"message": {"content": ""}})", "local model returned no content"},
      {200, R"({"message": null})", "local model returned no content"},
      {200, R"([1])", "local model returned no content"},
      {200, R"({"message": {"content": "Here is your guide"}})", "local model returned malformed JSON: "},
  };
  for (const auto& c : cases) {
    test::FakeOllama server;
    server.chat_status = c.status;
    server.chat_reply = c.reply;
    try {
      _ollama_write(Settings({{"ollama_url", server.url()}, {"ollama_model", "llava"}}), "S", Json::array(),
                    SCHEMA, print_progress);
      ADD_FAILURE() << "no error for " << c.reply;
    } catch (const WriterError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.substr(0, c.message.size()), c.message);
      if (c.message.back() != ' ') {
        EXPECT_EQ(message, c.message);
      }
    }
  }
}

// ---------------------------------------------------------------- Anthropic

TEST(EventStream, EventsSurviveEveryCut) {
  const std::string stream = "event: a\ndata: {\"t\": \"é\"}\n\n: comment\n\nevent: b\r\ndata: 1\r\ndata: 2\r\n\r\ndata: 3\n\n";
  for (size_t cut = 1; cut <= stream.size(); ++cut) {
    std::vector<std::pair<std::string, std::string>> seen;
    EventStreamReader reader([&](const std::string& e, const std::string& d) { seen.emplace_back(e, d); });
    for (size_t at = 0; at < stream.size(); at += cut) reader.feed(std::string_view(stream).substr(at, cut));
    ASSERT_EQ(seen.size(), 3u) << "pieces of " << cut;
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"a", "{\"t\": \"é\"}"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"b", "1\n2"}));
    EXPECT_EQ(seen[2], (std::pair<std::string, std::string>{"message", "3"}));
  }
}

class Anthropic : public ::testing::Test {
 protected:
  test::FakeAnthropic server;
  test::ScopedEnv base{"ANTHROPIC_BASE_URL", server.url().c_str()};
  Json write(const Json& content = Json::array({text_block("Step 1")})) {
    return _anthropic_write(Settings(), KEY, "SYSTEM", content, SCHEMA, print_progress);
  }
  std::string failure() {
    try {
      write();
    } catch (const WriterError& error) {
      return error.what();
    }
    return "(no error)";
  }
};

TEST_F(Anthropic, StreamAssembledAcrossPiecesAndRequestAsSent) {
  server.pieces = test::FakeAnthropic::stream_for(R"({"title": "Añadir — contacto", "steps": []})", "end_turn", 5);
  const std::string image = jpeg_b64(20, 10);
  const Json content = {text_block("Step 1"), image_block(image)};
  EXPECT_EQ(write(content).dump(), R"({"title":"Añadir — contacto","steps":[]})");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].headers.find("x-api-key")->second, KEY);
  EXPECT_EQ(received[0].headers.find("anthropic-version")->second, "2023-06-01");
  EXPECT_EQ(received[0].headers.find("content-type")->second, "application/json");
  EXPECT_EQ(received[0].body.find(KEY), std::string::npos) << "the key travels only in its header";
  const Json body = Json::parse(received[0].body);
  EXPECT_EQ(body.dump(),
            Json({{"model", "claude-opus-4-8"},
                  {"max_tokens", 32000},
                  {"system", "SYSTEM"},
                  {"output_config", {{"format", {{"type", "json_schema"}, {"schema", SCHEMA}}}, {"effort", "medium"}}},
                  {"messages", Json::array({{{"role", "user"}, {"content", content}}})},
                  {"stream", true}})
                .dump());
}

TEST_F(Anthropic, FinalMessageRules) {
  server.pieces = test::FakeAnthropic::stream_for(R"({"title": "T"})", "max_tokens");
  EXPECT_EQ(failure(), "guide ran past the length limit (max_tokens)");
  server.pieces = test::FakeAnthropic::stream_for("Sure! Here it is.", "end_turn");
  EXPECT_EQ(failure().rfind("model returned malformed JSON: ", 0), 0u);
  server.pieces = test::FakeAnthropic::stream_for("", "end_turn");
  EXPECT_EQ(failure(), "model returned no text (stop_reason=end_turn)");
}

TEST_F(Anthropic, HttpErrorsAndBrokenStreams) {
  server.status = 401;
  server.error_body = R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}})";
  EXPECT_EQ(failure(), "Anthropic API error 401 (authentication_error): invalid x-api-key");
  server.status = 529;
  server.error_body = R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})";
  EXPECT_EQ(failure(), "Anthropic API error 529 (overloaded_error): Overloaded");
  server.error_body = "<html>gateway</html>";
  EXPECT_EQ(failure().rfind("Anthropic API error 529: ", 0), 0u) << failure();

  server.status = 200;
  server.pieces = {"event: error\ndata: {\"type\": \"error\", \"error\": {\"type\": \"overloaded_error\", \"message\": \"Overloaded\"}}\n\n"};
  EXPECT_EQ(failure(), "Anthropic API error (overloaded_error): Overloaded");

  auto pieces = test::FakeAnthropic::stream_for(R"({"title": "T"})", "end_turn");
  pieces.resize(pieces.size() / 2);
  server.pieces = pieces;
  server.hang_up = true;
  EXPECT_EQ(failure().rfind("connection to the Anthropic API failed: ", 0), 0u) << failure();
  server.hang_up = false;
  EXPECT_EQ(failure(), "the Anthropic API stream ended before the message was complete");
  for (const std::string& message : {failure()}) EXPECT_EQ(message.find(KEY), std::string::npos);
}

// ---------------------------------------------------------------- selection

TEST(WriterSelection, ModesAndOrder) {
  test::FakeOllama server;
  const auto cfg = [&](Json extra) {
    extra["ollama_url"] = server.url();
    return Settings(extra);
  };
  using Order = std::vector<std::string>;
  EXPECT_EQ(resolve_order(cfg({{"ai_provider", "LOCAL"}}), ""), Order{"local"});
  EXPECT_EQ(resolve_order(cfg({{"ai_provider", "cloud"}}), ""), Order{"cloud"});
  EXPECT_EQ(resolve_order(cfg({{"ai_provider", " cloud"}}), ""), Order{"local"}) << "not trimmed: automatic";
  EXPECT_EQ(resolve_order(cfg({{"ai_provider", ""}, {"ollama_model", "llava"}}), KEY), (Order{"local", "cloud"}));
  EXPECT_EQ(resolve_order(cfg({{"ollama_model", "mistral"}}), KEY), Order{"cloud"});
  EXPECT_FALSE(will_use_local(cfg({{"ollama_model", "mistral"}}), KEY));
  EXPECT_TRUE(will_use_local(cfg({{"ollama_model", "llava"}}), ""));
}

TEST(WriterSelection, StatusLines) {
  test::FakeOllama server;
  const auto cfg = [&](Json extra) {
    extra["ollama_url"] = server.url();
    return Settings(extra);
  };
  EXPECT_EQ(status_line(cfg({{"ai_provider", "local"}}), ""), "Local AI ready: (no model set) via Ollama (free, private).");
  EXPECT_EQ(status_line(cfg({{"ai_provider", "Cloud"}}), ""), "Cloud AI: claude-opus-4-8 (needs your API key).");
  EXPECT_EQ(status_line(cfg({{"ollama_model", "llava:13b"}}), KEY), "Local AI ready: llava:13b via Ollama (free, private).");
  EXPECT_EQ(status_line(cfg({}), KEY), "Cloud AI: claude-opus-4-8 (needs your API key).");
  EXPECT_EQ(status_line(cfg({}), ""), "No AI engine ready — install Ollama + a vision model, or add an API key.");
}

TEST(WriterSelection, FallsBackFromLocalToCloud) {
  test::FakeOllama ollama;
  ollama.chat_status = 500;
  ollama.chat_reply = "model crashed";
  test::FakeAnthropic cloud;
  cloud.pieces = test::FakeAnthropic::stream_for(R"({"title": "From the cloud"})", "end_turn");
  test::ScopedEnv base("ANTHROPIC_BASE_URL", cloud.url().c_str());
  Messages messages;
  const Settings cfg({{"ollama_url", ollama.url()}, {"ollama_model", "llava"}});
  const Json content = Json::array({text_block("Step 1"), image_block(jpeg_b64(40, 20))});
  EXPECT_EQ(write_guide(cfg, KEY, "S", content, SCHEMA, messages.callback())["title"], "From the cloud");
  EXPECT_EQ(messages.list, (std::vector<std::string>{
                               "Writing the guide on your machine with llava (local, private, no cost)…",
                               "The local writer didn't work (Ollama HTTP 500: model crashed).",
                               "Writing the guide with claude-opus-4-8…"}));
  EXPECT_EQ(Json::parse(cloud.received().at(0).body)["messages"][0]["content"], content)
      << "the second engine gets the blocks unchanged";
}

TEST(WriterSelection, EveryEngineFailing) {
  test::FakeOllama ollama;
  ollama.chat_reply = R"({"message": {"content": ""}})";
  test::FakeAnthropic cloud;
  cloud.status = 401;
  cloud.error_body = R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}})";
  test::ScopedEnv base("ANTHROPIC_BASE_URL", cloud.url().c_str());
  const Settings cfg({{"ollama_url", ollama.url()}, {"ollama_model", "llava"}});
  Messages messages;
  try {
    write_guide(cfg, KEY, "S", Json::array(), SCHEMA, messages.callback());
    FAIL() << "no error";
  } catch (const WriterError& error) {
    EXPECT_STREQ(error.what(), "Anthropic API error 401 (authentication_error): invalid x-api-key");
  }
  ASSERT_EQ(messages.list.size(), 4u);
  EXPECT_EQ(messages.list[1], "The local writer didn't work (local model returned no content).");
  EXPECT_EQ(messages.list[3],
            "The cloud writer didn't work (Anthropic API error 401 (authentication_error): invalid x-api-key).");

  Messages forced;
  try {
    write_guide(Settings(Json{{"ai_provider", "cloud"}}), "", "S", Json::array(), SCHEMA, forced.callback());
    FAIL() << "no error";
  } catch (const WriterError& error) {
    EXPECT_STREQ(error.what(), "no Anthropic API key");
  }
  EXPECT_EQ(forced.list, std::vector<std::string>{"The cloud writer didn't work (no Anthropic API key)."});

  std::string stopped;
  {
    test::FakeOllama gone;
    stopped = gone.url();
  }
  Messages nothing;
  EXPECT_THROW(write_guide(Settings(Json{{"ollama_url", stopped}}), "", "S", Json::array(), SCHEMA, nothing.callback()),
               WriterError);
  EXPECT_EQ(nothing.list.at(0), "Writing the guide on your machine with (no model set) (local, private, no cost)…");
  EXPECT_EQ(nothing.list.at(1).rfind("The local writer didn't work (local model call failed: ", 0), 0u);
}

}  // namespace
}  // namespace stepquill

// ---------------------------------------------------------------- the fakes, checked

namespace stepquill {
namespace {

// The official clients read our fake servers the way our client does.
Json official_client(const std::string& kind, const std::string& url) {
  const auto run = test::run_program({"/usr/bin/env", "node", STEPQUILL_TEST_TOOLS "/official_clients.mjs", kind, url});
  EXPECT_EQ(run.status, 0) << run.err;
  return parse_json_or_null(run.out);
}

TEST(OfficialClients, AnthropicSdkAssemblesTheSameMessage) {
  test::FakeAnthropic server;
  const std::string text = R"({"title": "Añadir — contacto ✓", "steps": [{"action": "Click"}]})";
  server.pieces = test::FakeAnthropic::stream_for(text, "end_turn", 3);
  const Json sdk = official_client("anthropic", server.url());
  ASSERT_TRUE(sdk.is_object());
  EXPECT_EQ(sdk["stop_reason"], "end_turn");
  ASSERT_EQ(sdk["content"].size(), 1u);
  EXPECT_EQ(sdk["content"][0]["type"], "text");
  EXPECT_EQ(sdk["content"][0]["text"], text);

  test::ScopedEnv base("ANTHROPIC_BASE_URL", server.url().c_str());
  EXPECT_EQ(_anthropic_write(Settings(), KEY, "S", Json::array(), SCHEMA, print_progress),
            Json::parse(sdk["content"][0]["text"].get<std::string>()));
}

TEST(OfficialClients, OllamaClientReadsTheSameListingAndReply) {
  test::FakeOllama server;
  const Json official = official_client("ollama", server.url());
  ASSERT_TRUE(official.is_object());
  EXPECT_EQ(official["tags"], Json::array({"llava:13b", "qwen2.5vl:7b"}));
  const Settings cfg({{"ollama_url", server.url()}, {"ollama_model", "llava"}});
  EXPECT_TRUE(ollama_available(cfg));
  EXPECT_EQ(_ollama_write(cfg, "S", Json::array(), SCHEMA, print_progress),
            Json::parse(official["content"].get<std::string>()));
}

}  // namespace
}  // namespace stepquill
