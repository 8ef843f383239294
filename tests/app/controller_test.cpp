// The controller's rules with a scripted recorder and pipeline: the dispatch table, the
// transitions, the queue's order, and the page calls that act at once.
#include "app/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "tests/app/scripted.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using test::ScriptedCapture;

class Host : public ::testing::Test {
 protected:
  test::TempDir sessions;
  test::ScriptedPipeline pipeline;
  ScriptedCapture* capture = nullptr;
  std::shared_ptr<test::RecordingPage> page = std::make_shared<test::RecordingPage>();
  std::unique_ptr<Controller> controller;
  std::function<std::optional<std::string>()> desktop_blocker, screen_refusal, screen_loss;

  void SetUp() override { make(); }
  void make(Json cfg = Json::object()) {
    controller.reset();
    ControllerOptions options;
    options.services = pipeline.services();
    options.services.recording_unavailable = desktop_blocker;
    options.services.prepare_screen = screen_refusal;
    options.services.screen_lost = screen_loss;
    options.make_capture = [this](const Settings&, const fs::path& dir, EngineCallbacks callbacks) {
      auto scripted = std::make_unique<ScriptedCapture>();
      scripted->callbacks = std::move(callbacks);
      scripted->sessions = dir;
      capture = scripted.get();
      return scripted;
    };
    controller = std::make_unique<Controller>(Settings(std::move(cfg)), sessions.path(), std::move(options));
    controller->attach_page(page);
  }
  void run(const std::string& name, const std::string& arg = "") { controller->_handle({name, arg}); }
  // Brings a fresh controller to a state by the commands a trainer would give.
  void reach(const std::string& state) {
    if (state == "recording" || state == "paused" || state == "done") run("start", "Add a contact");
    if (state == "paused") run("pause");
    if (state == "done") run("stop");
    if (state == "processing") {
      run("start", "Add a contact");
      capture->fail_stop = true;
      try {
        run("stop");
      } catch (const std::exception&) {
      }
      capture->fail_stop = false;
    }
    ASSERT_EQ(controller->state(), state);
    capture->taken();
    page->taken();
    pipeline.runs.clear();
  }
};

TEST(Fmt, WholeSecondsAsMinutesAndSeconds) {
  const std::pair<double, const char*> cases[] = {{0, "0:00"},      {59.9, "0:59"},  {65, "1:05"},
                                                  {754.9, "12:34"}, {4500, "75:00"}, {-3, "0:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(Controller::_fmt(seconds), text) << seconds;
}

TEST_F(Host, DispatchTable) {
  const struct Row {
    std::string from, command, to;
    std::vector<std::string> calls;  // what the recorder was asked
  } rows[] = {
      {"idle", "toggle", "recording", {"start:typed title"}},
      {"done", "toggle", "recording", {"start:typed title"}},
      {"recording", "toggle", "done", {"stop"}},
      {"paused", "toggle", "done", {"stop"}},
      {"processing", "toggle", "processing", {}},
      {"idle", "start", "recording", {"start:Named"}},
      {"done", "start", "recording", {"start:Named"}},
      {"recording", "start", "recording", {}},
      {"processing", "start", "processing", {}},
      {"recording", "stop", "done", {"stop"}},
      {"paused", "stop", "done", {"stop"}},
      {"idle", "stop", "idle", {}},
      {"done", "stop", "done", {}},
      {"processing", "stop", "processing", {}},
      {"recording", "pause", "paused", {"pause"}},
      {"paused", "pause", "recording", {"resume"}},
      {"idle", "pause", "idle", {}},
      {"done", "pause", "done", {}},
      {"processing", "pause", "processing", {}},
      {"idle", "new", "idle", {}},
      {"recording", "new", "idle", {}},
      {"done", "new", "idle", {}},
      {"processing", "new", "idle", {}},
      {"idle", "retry", "idle", {}},  // no recording yet
      {"done", "retry", "done", {}},
      {"processing", "retry", "done", {}},
      {"idle", "dictate", "idle", {}},
      {"recording", "dictate", "recording", {}},
      {"processing", "dictate", "processing", {}},
      {"done", "dictate", "done", {"start_dictation"}},
      {"idle", "revise", "idle", {}},
      {"processing", "revise", "processing", {}},
      {"done", "revise", "done", {}},
      {"done", "jump", "done", {}},
      {"recording", "", "recording", {}},
  };
  page->typed_title = "typed title";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from + " + " + row.command);
    make();
    reach(row.from);
    run(row.command, row.command == "revise" ? "Shorter steps" : row.command == "start" ? "Named" : "");
    EXPECT_EQ(controller->state(), row.to);
    EXPECT_EQ(capture->taken(), row.calls);
  }
}

TEST_F(Host, RecordingRoadAndWhatThePageHears) {
  page->typed_title = "  ignored for start  ";
  capture->warnings_at_start = {"Mic unavailable — your narration won't be recorded.",
                                "Screen recording unavailable (clicks + voice still captured)."};
  run("start", "Add a contact");
  EXPECT_EQ(page->taken(), (std::vector<std::string>{
                               "tick:1:05|3|Mic unavailable — your narration won't be recorded.",
                               "tick:1:05|3|Mic unavailable — your narration won't be recorded.   Screen recording "
                               "unavailable (clicks + voice still captured).",
                               "render:recording"}))
      << "warnings reach the page before the recording's render";
  Json snap = controller->snapshot();
  EXPECT_EQ(snap["title"], "Add a contact");
  EXPECT_EQ(snap["warn"],
            "Mic unavailable — your narration won't be recorded.   Screen recording unavailable (clicks + voice still "
            "captured).");

  run("stop");
  EXPECT_EQ(page->taken(), (std::vector<std::string>{"render:processing", "status:Built 4 step(s) from your clicks.",
                                                     "render:done"}));
  EXPECT_EQ(page->renders.at(1)["status"], "Saving the recording…");
  EXPECT_EQ(page->renders.at(1)["proc_title"], "Building your guide…");
  snap = controller->snapshot();
  std::vector<std::string> keys;
  for (const auto& [key, value] : snap.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "title", "elapsed", "steps", "warn", "status", "proc_title",
                                            "dictating", "mic", "result", "unfinished"}));
  EXPECT_EQ(snap["title"], "") << "the guide's title is in the result";
  EXPECT_EQ(snap["elapsed"], "1:05");
  EXPECT_EQ(snap["status"], "");
  EXPECT_EQ(snap["result"].dump(),
            R"({"ok":true,"title":"Add a contact","nsteps":4,"reason":"","revised":false,"can_open":true,)"
            R"("unchanged":false,"request":""})");

  capture->warnings_at_start.clear();
  run("start", "Next");
  EXPECT_EQ(controller->snapshot()["warn"], "") << "the next recording starts without the last one's warnings";
  EXPECT_EQ(controller->snapshot()["result"]["ok"], true) << "the last result stays until a build or new";
  run("new");
  EXPECT_EQ(controller->snapshot()["result"].dump(),
            R"({"ok":false,"title":"","nsteps":0,"reason":"","revised":false,"can_open":false,)"
            R"("unchanged":false,"request":""})");
}

TEST_F(Host, FailuresOfTheRecorderAndTheBuild) {
  capture->fail_start = true;
  capture->warnings_at_start = {"Mic unavailable — your narration won't be recorded."};
  controller->start();
  controller->queue("start", "x");
  controller->wait_until_idle();
  EXPECT_EQ(controller->state(), "idle");
  EXPECT_EQ(controller->snapshot()["status"], "(error: cannot create the session folder)");

  capture->fail_start = false;
  capture->warnings_at_start.clear();
  capture->fail_stop = true;
  controller->queue("start", "x");
  controller->queue("stop");
  controller->wait_until_idle();
  Json snap = controller->snapshot();
  EXPECT_EQ(snap["state"], "processing");
  EXPECT_EQ(snap["proc_title"], "Building your guide…");
  EXPECT_EQ(snap["status"], "(error: cannot write meta.json)");
  EXPECT_TRUE(pipeline.runs.empty());

  // From there only retry and new act; retry builds from the folder being recorded.
  controller->queue("stop");
  controller->queue("start", "y");
  controller->queue("retry");
  controller->wait_until_idle();
  EXPECT_EQ(pipeline.runs, std::vector<std::string>{"build:session1"});
  EXPECT_EQ(controller->state(), "done");

  pipeline.fail_build = true;
  controller->queue("retry");
  controller->wait_until_idle();
  snap = controller->snapshot();
  EXPECT_EQ(snap["state"], "done");
  EXPECT_EQ(snap["result"]["ok"], false);
  EXPECT_EQ(snap["result"]["reason"], "meta.json is damaged");
  EXPECT_EQ(snap["result"]["can_open"], false);
}

TEST_F(Host, ADesktopThatCannotBeRecordedSaysWhyAndStartsNothing) {
  const struct {
    const char* name;
    std::optional<std::string> desktop_says;
    bool listeners_refuse;
    const char* reason;
  } cases[] = {
      {"a desktop without pointer positions", "Stepquill cannot record on sway", false,
       "Stepquill cannot record on sway"},
      {"input devices that refuse the user", std::nullopt, true, "add yourself to the 'input' group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_blocker = [&] { return c.desktop_says; };
    make(Json{{"sample_rate", 0}});  // out of range: a settings warning, which stays beside the reason
    capture->refuse_listeners = c.listeners_refuse;
    controller->start();
    controller->wait_until_idle();
    EXPECT_EQ(controller->recording_blocked(), c.reason);
    const std::string warn = controller->snapshot()["warn"];
    EXPECT_EQ(warn.rfind(c.reason, 0), 0u) << warn;
    EXPECT_NE(warn.find("sample_rate"), std::string::npos) << warn;
    capture->callbacks.on_hotkey("toggle");
    controller->queue("start", "x");
    controller->wait_until_idle();
    EXPECT_EQ(controller->state(), "idle");
    EXPECT_EQ(controller->snapshot()["status"], c.reason);
    for (const std::string& call : capture->taken()) EXPECT_NE(call.rfind("start:", 0), 0u) << call;
    controller->queue("new");
    controller->wait_until_idle();
    EXPECT_EQ(controller->snapshot()["warn"].get<std::string>().rfind(c.reason, 0), 0u) << "a new session keeps it";
  }
}

// A desktop that shares its screen only when the user agrees: a refusal is said in the
// warning line and no recording starts; the next start asks again.
TEST_F(Host, ARefusedScreenRefusesTheStartAndTheNextStartAsksAgain) {
  int asked = 0;
  const std::string refused = "Stepquill cannot record the screen: screen sharing was refused.";
  screen_refusal = [&]() -> std::optional<std::string> {
    if (++asked == 1) return refused;
    return std::nullopt;
  };
  make();
  run("start", "Add a contact");
  EXPECT_EQ(controller->state(), "idle");
  EXPECT_EQ(controller->snapshot()["warn"], refused);
  for (const std::string& call : capture->taken()) EXPECT_NE(call.rfind("start:", 0), 0u) << call;
  run("start", "Add a contact");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(controller->state(), "recording");
  EXPECT_EQ(controller->snapshot()["warn"], "") << "the refusal belongs to the start it refused";
}

// The desktop ends its sharing during a recording: said once, the recording paused and
// kept paused, and a stop still builds what was recorded.
TEST_F(Host, ALostScreenPausesTheRecordingAndSaysWhy) {
  std::optional<std::string> lost;
  int asked = 0;
  screen_loss = [&] {
    ++asked;
    return lost;
  };
  make();
  reach("recording");
  controller->_watch_screen();
  EXPECT_EQ(controller->snapshot()["warn"], "");
  lost = "Screenshots stopped: the desktop stopped sharing the screen.";
  controller->_watch_screen();
  controller->_watch_screen();  // said once
  EXPECT_EQ(asked, 2);
  run("screen_lost");  // what the first one queued
  EXPECT_EQ(controller->state(), "paused");
  const std::string warn = controller->snapshot()["warn"];
  EXPECT_EQ(warn.rfind(*lost + " The recording is paused", 0), 0u) << warn;
  EXPECT_EQ(warn.find(*lost, 1), std::string::npos) << warn;
  run("pause");  // resuming would record clicks without screenshots
  EXPECT_EQ(controller->state(), "paused");
  run("stop");
  EXPECT_EQ(controller->state(), "done");
  EXPECT_EQ(pipeline.runs.size(), 1u);
}

TEST_F(Host, CommandsQueuedDuringABuildRunAfterItInOrder) {
  page->typed_title = "Second";
  pipeline.hold_builds = true;
  controller->start();
  // A toggle hotkey that repeats while held: start, stop-and-build, then start again.
  capture->callbacks.on_hotkey("toggle");
  capture->callbacks.on_hotkey("toggle");
  pipeline.wait_until_building();
  EXPECT_EQ(controller->state(), "processing");
  controller->queue("stop");  // dropped: the build will have ended in "done"
  capture->callbacks.on_hotkey("toggle");
  capture->callbacks.on_hotkey("pause");
  capture->callbacks.on_hotkey("screenshot");  // not a hotkey of the host
  const auto snap = controller->snapshot();  // answers at once while the build runs
  EXPECT_EQ(snap["state"], "processing");
  pipeline.release();
  controller->wait_until_idle();
  EXPECT_EQ(capture->taken(),
            (std::vector<std::string>{"listeners", "start:Second", "stop", "start:Second", "pause"}));
  EXPECT_EQ(controller->state(), "paused");
}

TEST_F(Host, ToggleWithoutALoadedPageStartsUntitled) {
  controller->attach_page(nullptr);
  run("toggle");
  EXPECT_EQ(capture->taken(), std::vector<std::string>{"start:"});
}

TEST_F(Host, PauseTheEngineRefusesChangesNothing) {
  reach("recording");
  capture->refuse_pause = true;
  run("pause");
  EXPECT_EQ(controller->state(), "recording");
  EXPECT_TRUE(page->taken().empty());
}

TEST_F(Host, Revisions) {
  reach("done");
  for (const char* blank : {"", "   ", "\n\t"}) run("revise", blank);
  EXPECT_TRUE(pipeline.runs.empty()) << "a blank instruction does nothing";

  run("revise", "  Shorter steps  ");
  EXPECT_EQ(pipeline.runs, std::vector<std::string>{"revise:session1:Shorter steps"});
  EXPECT_EQ(page->taken(),
            (std::vector<std::string>{"render:processing", "status:Rendering the PDF…", "render:done"}));
  EXPECT_EQ(page->renders.back()["result"]["revised"], true);
  EXPECT_EQ(page->renders.at(page->renders.size() - 2)["proc_title"], "Updating the guide…");

  run("retry");
  EXPECT_EQ(controller->snapshot()["result"]["revised"], false) << "a build is not a revision";

  // A failed revision leaves the guide on disk as it was: the result still opens it and
  // offers the same request again.
  fs::create_directories(capture->dir / "guides");
  std::ofstream(capture->dir / "shared.pdf") << "pdf";
  for (const bool raises : {true, false}) {
    pipeline.fail_revise = raises;
    pipeline.revise_not_ok = !raises;
    run("revise", " Again ");
    const Json result = controller->snapshot()["result"];
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["revised"], false);
    EXPECT_EQ(result["unchanged"], true);
    EXPECT_EQ(result["reason"], raises ? "no AI writer is available" : "the writer failed");
    EXPECT_EQ(result["request"], "Again");
    EXPECT_EQ(result["title"], "Add a contact");
    EXPECT_EQ(result["can_open"], true) << "the guide is still there to open";
  }
  pipeline.opened.clear();
  controller->_open_pdf();
  controller->_open_folder();
  EXPECT_EQ(pipeline.opened, (std::vector<std::string>{(capture->dir / "shared.pdf").string(),
                                                       (capture->dir / "guides").string()}));

  pipeline.runs.clear();
  pipeline.fail_revise = pipeline.revise_not_ok = false;
  run("retry");
  EXPECT_EQ(pipeline.runs, std::vector<std::string>{"revise:session1:Again"}) << "try again retries the revision";
  EXPECT_EQ(controller->snapshot()["result"]["revised"], true);
  EXPECT_EQ(controller->snapshot()["result"]["unchanged"], false);
  run("retry");
  EXPECT_EQ(pipeline.runs.back(), "build:session1") << "after a revision that worked, retry rebuilds";

  // Without a guide before it (the build failed), a failed revision has nothing to keep.
  pipeline.fail_build = true;
  run("retry");
  pipeline.revise_not_ok = true;
  run("revise", "Again");
  const Json result = controller->snapshot()["result"];
  EXPECT_EQ(result["unchanged"], false);
  EXPECT_EQ(result["can_open"], false);
  EXPECT_EQ(result["reason"], "the writer failed");
}

TEST_F(Host, EditorSavesAndExportsRunAsCommandsOfTheDoneScreen) {
  EXPECT_EQ(controller->_editor_material()["reason"], "there is no recording to edit yet");
  reach("recording");
  run("save_edits", R"({"guide": {"title": "Early"}})");
  run("export", "docx");
  EXPECT_TRUE(pipeline.runs.empty()) << "only a finished guide is saved or exported";
  run("stop");
  EXPECT_EQ(controller->_editor_material()["guide"]["title"], "session1");
  pipeline.runs.clear();
  page->taken();

  run("save_edits", R"({"guide": {"title": "Edited “é”"}, "edits": {"steps": {}}})");
  EXPECT_EQ(pipeline.runs, std::vector<std::string>{
                               R"(save:session1:{"guide":{"title":"Edited “é”"},"edits":{"steps":{}}})"});
  EXPECT_EQ(page->taken(), (std::vector<std::string>{"render:processing", "status:Rendering the PDF…", "render:done"}));
  EXPECT_EQ(page->renders.at(page->renders.size() - 2)["proc_title"], "Saving your changes…");
  EXPECT_EQ(controller->snapshot()["result"]["title"], "Edited “é”");

  // A refused save keeps the guide, and Try again does not rebuild over the hand edits.
  pipeline.refuse_save = "the guide cannot be used: step 1: \"action\" is not a text";
  run("save_edits", "{}");
  Json result = controller->snapshot()["result"];
  EXPECT_EQ(result["unchanged"], true);
  EXPECT_EQ(result["can_open"], true);
  EXPECT_EQ(result["reason"], pipeline.refuse_save);
  EXPECT_EQ(result["request"], "");

  pipeline.runs.clear();
  page->taken();
  run("export", "docx");
  EXPECT_EQ(pipeline.runs, std::vector<std::string>{"export:session1:docx"});
  EXPECT_EQ(controller->state(), "done");
  EXPECT_EQ(controller->snapshot()["status"], "Exported to your guides folder: Add a contact.docx");
  EXPECT_EQ(controller->snapshot()["result"], result) << "an export leaves the result as it was";
  EXPECT_EQ(page->taken(), (std::vector<std::string>{"render:processing", "status:Writing the Word document…", "render:done"}));
  pipeline.exported = Json{{"ok", false}, {"reason", "there is no guide.json to render"}};
  run("export", "md");
  EXPECT_EQ(controller->snapshot()["status"], "The export failed: there is no guide.json to render");

  pipeline.fail_build = true;
  EXPECT_EQ(controller->_editor_material()["reason"], "guide.json is not valid JSON");
}

TEST_F(Host, Dictation) {
  reach("done");
  capture->dictation_wav = capture->dir / "dictate.wav";
  run("dictate");
  EXPECT_TRUE(controller->snapshot()["dictating"].get<bool>());
  run("new");
  EXPECT_TRUE(controller->snapshot()["dictating"].get<bool>()) << "only a dictate in done ends it";
  run("dictate");  // in idle: nothing
  reach("done");
  run("dictate");
  EXPECT_FALSE(controller->snapshot()["dictating"].get<bool>());
  EXPECT_EQ(page->taken(), (std::vector<std::string>{"dictating:busy", "dictated:Make the title shorter"}));
  EXPECT_EQ(pipeline.runs, std::vector<std::string>{"transcribe:dictate.wav"});
  EXPECT_EQ(controller->state(), "done") << "a dictation changes no state";

  for (const bool no_audio : {true, false}) {
    pipeline.fail_transcribe = !no_audio;
    capture->dictation_wav = no_audio ? std::nullopt : std::optional<fs::path>(capture->dir / "dictate.wav");
    run("dictate");
    run("dictate");
    EXPECT_EQ(page->taken(), (std::vector<std::string>{"dictating:true", "dictating:busy", "dictated:"}));
  }

  capture->dictation_ok = false;
  run("dictate");
  EXPECT_FALSE(controller->snapshot()["dictating"].get<bool>());
  EXPECT_EQ(page->taken(), std::vector<std::string>{"status:(mic error: Device unavailable)"});
}

TEST_F(Host, OpeningTheGuideAndItsFolder) {
  controller->_open_pdf();
  controller->_open_folder();
  EXPECT_TRUE(pipeline.opened.empty()) << "nothing to open before a recording";
  reach("done");
  fs::create_directories(capture->dir / "guides");
  std::ofstream(capture->dir / "guide.pdf") << "pdf";
  controller->_open_pdf();
  EXPECT_TRUE(pipeline.opened.empty()) << "the exported copy is gone: the session's PDF is not tried";
  std::ofstream(capture->dir / "shared.pdf") << "pdf";
  controller->_open_pdf();
  controller->_open_folder();
  EXPECT_EQ(pipeline.opened,
            (std::vector<std::string>{(capture->dir / "shared.pdf").string(), (capture->dir / "guides").string()}));
}

// The idle view says whether a recording would have a microphone, asked again on "new".
TEST_F(Host, IdleViewSaysWhetherThereIsAMicrophone) {
  EXPECT_EQ(controller->snapshot()["mic"], "") << "not asked without a way to ask";
  bool there = false;
  ControllerOptions options;
  options.services = pipeline.services();
  options.services.microphone_available = [&](const Settings& cfg) {
    EXPECT_EQ(cfg.sample_rate(), 16000);
    return there;
  };
  options.make_capture = [](const Settings&, const fs::path& dir, EngineCallbacks callbacks) {
    auto scripted = std::make_unique<ScriptedCapture>();
    scripted->callbacks = std::move(callbacks);
    scripted->sessions = dir;
    return scripted;
  };
  // A settings mistake waits in the warning line of the idle view.
  Controller host(Settings(Json{{"olama_model", "llava"}}), sessions.path(), std::move(options));
  host.attach_page(page);
  EXPECT_EQ(host.snapshot()["warn"],
            R"(config.json: "olama_model" is not a setting Stepquill reads; did you mean "ollama_model"?)");
  host.start();
  host.wait_until_idle();
  EXPECT_EQ(host.snapshot()["mic"], "No microphone found: recordings will have your clicks and typing, but no narration.");
  there = true;
  host.queue("new");
  host.wait_until_idle();
  EXPECT_EQ(host.snapshot()["mic"], "Microphone ready: what you say while you work is written into the guide.");
  EXPECT_EQ(page->renders.back()["mic"], host.snapshot()["mic"]) << "the answer is pushed to the page";
}

TEST_F(Host, AiStatusAndKeys) {
  EXPECT_EQ(controller->_ai_status().dump(), R"j({"line":"Basic guide (no AI writer)","has_key":false,"writer":false})j");
  const std::string good = "sk-ant-api03-" + std::string(40, 'k') + "_-AA";
  EXPECT_EQ(controller->_set_api_key(" " + good + "\n").dump(),
            R"({"ok":true,"line":"AI writer: Claude","has_key":true,"writer":true})");
  EXPECT_EQ(controller->_set_api_key("").dump(),
            R"j({"ok":true,"line":"Basic guide (no AI writer)","has_key":false,"writer":false})j");
  pipeline.local_model = true;
  EXPECT_EQ(controller->_ai_status()["writer"], true) << "a local model revises without a key";
  pipeline.local_model = false;
  // What does not look like a key is refused before anything is stored.
  for (const std::string& bad : std::vector<std::string>{"new", "sk-ant-short", "sk-proj-" + std::string(50, 'k'),
                                 "sk-ant-" + std::string(40, 'k') + " more", "sk-ant-" + std::string(300, 'k')}) {
    const Json answer = controller->_set_api_key(bad);
    EXPECT_EQ(answer["ok"], false) << bad;
    EXPECT_NE(answer["error"].get<std::string>().find("does not look like an Anthropic API key"), std::string::npos);
    EXPECT_EQ(answer["has_key"], false) << "nothing stored for " << bad;
  }
  pipeline.save_ok = false;
  pipeline.key = "sk-from-elsewhere";
  EXPECT_EQ(controller->_set_api_key(good).dump(),
            R"({"ok":false,"error":"The keyring did not store the key (was its dialog closed?); try again.","line":"AI writer: Claude","has_key":true,"writer":true})");
}

// The download runs beside the command queue: a recording starts while it goes on, the
// page's bar follows it, and the speech line changes once the model is in place.
TEST_F(Host, WhisperModelInstalledOnRequestBesideTheQueue) {
  const auto wait_for = [&](const std::string& line) {
    while (!page->saw(line)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const std::string offer = "Speech: PocketSphinx (basic)|Better transcripts: get Whisper small.en (466 MB)|";
  EXPECT_EQ(controller->_speech_status().dump(),
            R"j({"line":"Speech: PocketSphinx (basic)","offer":"Better transcripts: get Whisper small.en (466 MB)",)j"
            R"j("model":"small.en","installing":false,"done":0,"total":0,"note":""})j");
  pipeline.hold_install = true;
  controller->_install_model();
  wait_for("speech:" + offer + "500/1000");
  controller->_install_model();  // one at a time
  run("start", "Add a contact");
  EXPECT_EQ(controller->state(), "recording");
  pipeline.release_install();
  wait_for("speech:Speech: Whisper small.en||");
  EXPECT_EQ(pipeline.installs, std::vector<std::string>{"small.en"});
  const auto seen = page->taken();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "speech:" + offer + "500/1000"), 1) << "one push a percent";
  EXPECT_EQ(seen.back(), "speech:Speech: Whisper small.en||");
  EXPECT_EQ(controller->_speech_status()["offer"], "");
  controller->_install_model();
  EXPECT_EQ(pipeline.installs.size(), 1u) << "nothing offered, nothing installed";

  // A failed download says why and is offered again.
  make();
  pipeline.whisper_installed = false;
  pipeline.install_error = "The download of ggml-small.en.bin stalled: nothing arrived for 30 s.";
  controller->_install_model();
  wait_for("speech:" + offer + pipeline.install_error);
  EXPECT_EQ(controller->_speech_status()["installing"], false);
  EXPECT_EQ(controller->_speech_status()["note"], pipeline.install_error);

  // Closing the host stops a download under way.
  pipeline.install_error.clear();
  pipeline.hold_install = true;
  controller->_install_model();
  pipeline.wait_until_installing();
  controller.reset();
  EXPECT_FALSE(pipeline.whisper_installed);
  EXPECT_EQ(pipeline.installs.size(), 3u);

  // Switched off: no line, nothing offered, nothing installed.
  make(Json{{"show_speech_engine", false}});
  EXPECT_EQ(controller->_speech_status().dump(),
            R"({"line":"","offer":"","model":"","installing":false,"done":0,"total":0,"note":""})");
  controller->_install_model();
  controller.reset();
  EXPECT_EQ(pipeline.installs.size(), 3u);
}

TEST_F(Host, TickerTellsTheRecorderWhereTheWindowIs) {
  page->rect = platform::Rect{1500, 20, 400, 300};
  controller->start();
  controller->queue("start", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto seen = page->taken();
  EXPECT_GE(std::count(seen.begin(), seen.end(), "tick:1:05|3|"), 1);
  const auto calls = capture->taken();
  EXPECT_GE(std::count(calls.begin(), calls.end(), "rect:1500,20,400,300"), 1);

  // Minimised, the window has no place on the screen: the recorder is told so once.
  page->set_rect(std::nullopt);
  std::vector<std::string> cleared;
  for (int round = 0; round < 400 && std::count(cleared.begin(), cleared.end(), "rect:none") == 0; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    for (const auto& call : capture->taken()) cleared.push_back(call);
  }
  ASSERT_EQ(std::count(cleared.begin(), cleared.end(), "rect:none"), 1);
  // Two more rounds of the ticker, seen by their ticks on the page, tell it nothing more.
  page->taken();
  for (int ticks = 0, round = 0; ticks < 2 && round < 400; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const auto seen_now = page->taken();
    ticks += int(std::count_if(seen_now.begin(), seen_now.end(), [](const std::string& s) { return s.rfind("tick:", 0) == 0; }));
  }
  EXPECT_TRUE(capture->taken().empty());

  page->is_loaded = false;  // before the page loads, the ticker does nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  page->taken();
  capture->taken();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(page->taken().empty());
  EXPECT_TRUE(capture->taken().empty());
}

TEST_F(Host, RecordingsThatNeverStoppedAreOfferedAndFinished) {
  const auto folder = [&](const std::string& name, const std::string& title, bool finished) {
    sessions.write(name + "/recovery.json", Json{{"title", title}, {"date", "Dec 14, 2026 10:15 AM"}}.dump());
    sessions.write(name + "/events.jsonl", R"({"t": 3.456, "kind": "click", "shot": "shots/0001.png"})" "\n");
    if (finished) sessions.write(name + "/meta.json", R"({"title": "done"})");
  };
  folder("20261214_101502_older", "Older", false);
  folder("20261214_111502_finished", "Finished", true);
  folder("20261215_090000_newest", "Newest", false);
  make();
  Json offered = controller->snapshot()["unfinished"];
  EXPECT_EQ(offered, (Json{{"folder", "20261215_090000_newest"}, {"title", "Newest"},
                           {"date", "Dec 14, 2026 10:15 AM"}, {"count", 2}}));

  run("recover", "20261214_111502_finished");
  run("recover", "no_such_folder");
  EXPECT_TRUE(pipeline.runs.empty()) << "only a folder that was offered";
  reach("recording");
  run("recover", "20261214_101502_older");
  EXPECT_TRUE(pipeline.runs.empty()) << "not while recording";
  run("stop");
  pipeline.runs.clear();

  run("recover", "20261214_101502_older");
  EXPECT_EQ(pipeline.runs, std::vector<std::string>{"build:20261214_101502_older"});
  const Json meta = Json::parse(test::read_file(sessions.path() / "20261214_101502_older" / "meta.json"));
  EXPECT_EQ(meta["title"], "Older");
  EXPECT_EQ(meta["duration_active_sec"], 3.5) << "from the last record";
  EXPECT_EQ(meta["n_clicks"], 1);
  EXPECT_EQ(controller->state(), "done");
  run("retry");
  run("revise", "Shorter");
  EXPECT_EQ(pipeline.runs, (std::vector<std::string>{"build:20261214_101502_older", "build:20261214_101502_older",
                                                     "revise:20261214_101502_older:Shorter"}))
      << "later builds are of the recovered folder";
  EXPECT_EQ(controller->snapshot()["unfinished"]["count"], 1);
  controller->_dismiss_unfinished();
  EXPECT_TRUE(controller->snapshot()["unfinished"].is_null());
}

TEST_F(Host, EndingForExitStopsAnOpenRecordingCleanly) {
  for (const char* state : {"recording", "paused", "idle", "done"}) {
    make();
    reach(state);
    controller->queue("new");
    controller->_end_for_exit();
    const bool open = std::string(state) == "recording" || std::string(state) == "paused";
    const std::vector<std::string> expected = open ? std::vector<std::string>{"stop", "shutdown"}
                                                   : std::vector<std::string>{"shutdown"};
    EXPECT_EQ(capture->taken(), expected) << state;
    EXPECT_TRUE(pipeline.runs.empty()) << "no build on the way out";
  }
}

TEST_F(Host, DiscardingARecordingRemovesItsFolder) {
  reach("idle");
  controller->_discard_recording();
  EXPECT_TRUE(capture->taken().empty()) << "nothing to discard";
  reach("recording");
  fs::create_directories(capture->dir / "shots");
  controller->_discard_recording();
  EXPECT_EQ(capture->taken(), std::vector<std::string>{"shutdown"});
  EXPECT_FALSE(fs::exists(capture->dir));
}

TEST_F(Host, ShutdownReachesTheRecorderEveryTime) {
  controller->_shutdown();
  controller->_shutdown();
  EXPECT_EQ(capture->taken(), (std::vector<std::string>{"shutdown", "shutdown"}));
}

}  // namespace
}  // namespace stepquill
