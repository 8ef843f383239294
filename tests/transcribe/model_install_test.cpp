// Installing a published Whisper model from a loopback server that serves a generated
// model file (its size and sums given through the table's test hook), and the speech line
// that says which engine will run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "pipeline/session/json_io.h"
#include "tests/llm/fake_servers.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "transcribe_worker/install/model_install.h"
#include "transcribe_worker/install/speech_status.h"
#include "transcribe_worker/install/worker_commands.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using transcription::InstallError;
using transcription::install_model;

constexpr const char* MODEL = "mini.en";
constexpr const char* FILE_NAME = "ggml-mini.en.bin";
constexpr size_t NONE = size_t(-1);

// Serves one file at any path ending in /whisper/ and its name, honouring Range as a file server does;
// can hang up, or stop sending, once a given offset of the file has gone out.
class FakeModelServer : public test::LoopbackServer {
 public:
  std::string file;
  std::atomic<size_t> cut_at{NONE};    // hang up here, once
  std::atomic<size_t> stall_at{NONE};  // send nothing more from here until the server stops

  ~FakeModelServer() {
    {
      std::lock_guard<std::mutex> hold(stall_lock_);
      stopping_ = true;
    }
    stall_changed_.notify_all();
    stop();
  }
  FakeModelServer() {
    // Any path: a client going through a proxy asks for the whole address.
    server_.Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
      keep(request);
      if (!request.path.ends_with(std::string("/whisper/") + FILE_NAME)) {
        response.status = 404;
        return;
      }
      response.set_content_provider(file.size(), "application/octet-stream",
                                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return provide(offset, length, sink);
                                    });
    });
    start();
  }

 private:
  bool provide(size_t offset, size_t length, httplib::DataSink& sink) {
    const size_t cut = cut_at.load(), stall = stall_at.load();
    const size_t end = std::min({offset + std::min<size_t>(length, 64 * 1024), cut, stall});
    if (end > offset) sink.write(file.data() + offset, end - offset);
    if (end == cut) {
      cut_at = NONE;
      return false;
    }
    if (end == stall) {
      std::unique_lock<std::mutex> hold(stall_lock_);
      stall_changed_.wait(hold, [this] { return stopping_; });
      return false;
    }
    return true;
  }
  std::mutex stall_lock_;
  std::condition_variable stall_changed_;
  bool stopping_ = false;
};

std::string sum_of(const char* tool, const fs::path& file) {
  const auto run = test::run_program({tool, file.string()});
  return run.out.substr(0, run.out.find(' '));
}

class ModelInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_dir_ = new test::TempDir;
    const fs::path made = model_dir_->path() / FILE_NAME;
    ASSERT_EQ(test::run_program({"/usr/bin/python3", STEPQUILL_TEST_TOOLS "/make_whisper_model.py", MODEL, made.string()})
                  .status,
              0);
    model_ = new std::string(test::read_file(made));
    sha1_ = new std::string(sum_of("/usr/bin/sha1sum", made));
    sha256_ = new std::string(sum_of("/usr/bin/sha256sum", made));
  }
  static void TearDownTestSuite() {
    delete model_dir_;
    delete model_;
    delete sha1_;
    delete sha256_;
  }

  void SetUp() override {
    server.file = *model_;
    publish({});
  }
  // The table's row for the generated model, with some of its fields replaced.
  void publish(const Json& changes) {
    Json row{{"name", MODEL}, {"size_bytes", model_->size()}, {"sha1", *sha1_}, {"sha256", *sha256_},
             {"disk_label", "8 MB"}};
    for (const auto& [key, value] : changes.items()) row[key] = value;
    dir.write("table.json", Json::array({row}).dump());
  }
  fs::path models() const { return dir.path() / "data" / "stepquill" / "models"; }
  std::vector<std::string> folder_listing() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(models(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  transcription::InstallOptions options(std::chrono::seconds stall_limit = std::chrono::seconds(30)) {
    transcription::InstallOptions o;
    o.base_url = server.url() + "/whisper";
    o.stall_limit = stall_limit;
    o.on_progress = [this](uint64_t done, uint64_t total) {
      progress.push_back(done);
      EXPECT_EQ(total, model_->size());
      return true;
    };
    return o;
  }
  std::string install_error(const transcription::InstallOptions& o) {
    try {
      install_model(MODEL, o);
    } catch (const InstallError& error) {
      return error.what();
    }
    ADD_FAILURE() << "the install did not fail";
    return "";
  }
  std::vector<std::string> ranges_asked() {
    std::vector<std::string> ranges;
    for (const auto& received : server.received()) {
      const auto range = received.headers.find("Range");
      ranges.push_back(range == received.headers.end() ? "" : range->second);
    }
    return ranges;
  }

  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").c_str()};
  test::ScopedEnv local_data{"LOCALAPPDATA", (dir.path() / "data").c_str()};  // Windows' name for it
  test::ScopedEnv table{"STEPQUILL_MODEL_TABLE", (dir.path() / "table.json").c_str()};
  test::ScopedEnv no_models{"STEPQUILL_MODELS", nullptr};
  test::ScopedEnv no_proxy{"http_proxy", nullptr};
  FakeModelServer server;
  std::vector<uint64_t> progress;

  static inline test::TempDir* model_dir_ = nullptr;
  static inline std::string *model_ = nullptr, *sha1_ = nullptr, *sha256_ = nullptr;
};

// The program as a user runs it, the download address from config.json, then the worker
// finding the model by name: the speech line says Whisper and a transcription loads it.
TEST_F(ModelInstall, ProgramDownloadsIntoTheModelsFolderAndTheWorkerLoadsItByName) {
  const fs::path resources = dir.path() / "resources";
  dir.write("resources/config.json", Json{{"model_download_url", server.url() + "/whisper/"}}.dump());
  const std::vector<std::string> env{"XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                     "LOCALAPPDATA=" + (dir.path() / "data").string(),
                                     "STEPQUILL_MODEL_TABLE=" + (dir.path() / "table.json").string(),
                                     "STEPQUILL_RESOURCE_DIR=" + resources.string()};
  auto run = test::run_program({STEPQUILL_WORKER_PROGRAM, "--install-model", MODEL}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Installed " + (models() / FILE_NAME).string() + "\n");
  EXPECT_NE(run.err.find("Downloading ggml-mini.en.bin (8 MB) from " + server.url() + "/whisper\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\r[####################] 100%  8 of 8 MB\n"), std::string::npos) << "the bar ends full: " << run.err;
  EXPECT_EQ(folder_listing(), std::vector<std::string>{FILE_NAME});
  EXPECT_EQ(test::read_file(models() / FILE_NAME), *model_);
  EXPECT_EQ(ranges_asked(), std::vector<std::string>{""}) << "a fresh download asks for the whole file";

  run = test::run_program({STEPQUILL_WORKER_PROGRAM, "--probe", MODEL}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Speech: Whisper mini.en\n");

  const fs::path wav = dir.path() / "silence.wav", out = dir.path() / "out.json";
  ASSERT_EQ(test::run_program({"/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "trim", "0", "1"})
                .status,
            0);
  // Random weights fail every window's checks, and each would be decoded six times: one
  // decode shows the model loaded.
  std::vector<std::string> one_decode = env;
  one_decode.push_back("STEPQUILL_WHISPER_FALLBACK=0");
  run = test::run_program({STEPQUILL_WORKER_PROGRAM, wav.string(), out.string(), MODEL}, one_decode);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("[transcribe] model=mini.en device=cpu\n"), std::string::npos) << run.err;

  // A second install finds the file in place and fetches nothing.
  run = test::run_program({STEPQUILL_WORKER_PROGRAM, "--install-model", MODEL}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(ModelInstall, CutOffDownloadIsKeptAndResumedWithARange) {
  const size_t cut = model_->size() / 3;
  server.cut_at = cut;
  const std::string error = install_error(options());
  EXPECT_EQ(error.rfind("The download of ggml-mini.en.bin was cut off (", 0), 0u) << error;
  EXPECT_TRUE(error.ends_with("Install it again to carry on from 3 of 8 MB.")) << error;
  EXPECT_EQ(folder_listing(), std::vector<std::string>{"ggml-mini.en.bin.part"}) << "not in place before it is whole";
  EXPECT_EQ(fs::file_size(models() / "ggml-mini.en.bin.part"), cut);

  progress.clear();
  EXPECT_EQ(install_model(MODEL, options()), models() / FILE_NAME);
  EXPECT_EQ(ranges_asked(), (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
  EXPECT_EQ(folder_listing(), std::vector<std::string>{FILE_NAME});
  EXPECT_EQ(test::read_file(models() / FILE_NAME), *model_);
  ASSERT_FALSE(progress.empty());
  EXPECT_GE(progress.front(), cut) << "progress counts what was kept";
  EXPECT_EQ(progress.back(), model_->size());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// A file that is not the published one never reaches the models folder, and its part is
// gone too, so the next install starts afresh.
TEST_F(ModelInstall, FileThatFailsTheCheckLeavesNothing) {
  std::string other = *model_;
  other[other.size() / 2] ^= 1;
  const struct {
    const char* what;
    Json changes;
    std::string served;
    const char* differs;
  } cases[] = {
      {"one byte changed", Json::object(), other, "SHA-256 sum"},
      {"SHA-1 alone differs", Json{{"sha1", std::string(40, '0')}}, *model_, "SHA-1 sum"},
      {"a byte too many", Json::object(), *model_ + "x", "size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.changes);
    server.file = c.served;
    EXPECT_EQ(install_error(options()), "ggml-mini.en.bin from " + server.url() +
                                            "/whisper/ggml-mini.en.bin is not the published file (its " + c.differs +
                                            " differs); nothing was installed.");
    EXPECT_EQ(folder_listing(), std::vector<std::string>{});
  }
}

TEST_F(ModelInstall, StallingServerEndsWithAClearMessageAfterTheTimeLimit) {
  server.stall_at = 100'000;
  EXPECT_EQ(install_error(options(std::chrono::seconds(1))),
            "The download of ggml-mini.en.bin stalled: nothing arrived for 1 s. Install it again to carry on from 1 of 8 MB.");
  EXPECT_EQ(fs::file_size(models() / "ggml-mini.en.bin.part"), 100'000u) << "what arrived is kept";
  EXPECT_FALSE(fs::exists(models() / FILE_NAME));
}

TEST_F(ModelInstall, RefusedUnreachableAndUnknown) {
  auto o = options();
  o.base_url = server.url() + "/missing";
  EXPECT_EQ(install_error(o), "The download of ggml-mini.en.bin failed: the server answered \"404 Not Found\" for " +
                                  o.base_url + "/ggml-mini.en.bin.");
  o.base_url = "http://127.0.0.1:1";
  EXPECT_EQ(install_error(o).rfind("Cannot download ggml-mini.en.bin from http://127.0.0.1:1/ggml-mini.en.bin (", 0), 0u);
  EXPECT_EQ(folder_listing(), std::vector<std::string>{});
  try {
    install_model("huge.en", o);
    ADD_FAILURE() << "an unknown name installs nothing";
  } catch (const InstallError& error) {
    EXPECT_EQ(std::string(error.what()),
              "\"huge.en\" is not a Whisper model that can be installed; the names are tiny, tiny.en, base, base.en, "
              "small, small.en, medium, medium.en.");
  }
}

// libcurl takes the proxy from the environment: the request reaches the proxy with the
// model server's whole address, and the file arrives through it.
TEST_F(ModelInstall, ProxyFromTheEnvironment) {
  test::ScopedEnv proxy("http_proxy", server.url().c_str());
  test::ScopedEnv bypass("no_proxy", nullptr);
  auto o = options();
  o.base_url = "http://models.example.invalid/whisper";
  EXPECT_EQ(install_model(MODEL, o), models() / FILE_NAME);
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].path, "http://models.example.invalid/whisper/ggml-mini.en.bin");
}

TEST(ProgressBar, FillsWithThePercentage) {
  EXPECT_EQ(transcription::progress_bar(0, 487614201), "[....................]   0%  0 of 466 MB");
  EXPECT_EQ(transcription::progress_bar(243807100, 487614201), "[#########...........]  49%  233 of 466 MB");
  EXPECT_EQ(transcription::progress_bar(487614201, 487614201), "[####################] 100%  466 of 466 MB");
}

// Which engine the window and the probe announce, and when a download is offered.
TEST(SpeechStatus, LineAndOfferForEachModelSetting) {
  test::TempDir dir;
  dir.write("ggml-found.en.bin", "x");
  dir.write("own/ggml-base.en.bin", "x");
  test::ScopedEnv models("STEPQUILL_MODELS", dir.path().c_str());
  test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "nothing").c_str());
  test::ScopedEnv local_data("LOCALAPPDATA", (dir.path() / "nothing").c_str());
  test::ScopedEnv resources("STEPQUILL_RESOURCE_DIR", (dir.path() / "nothing").c_str());
  test::ScopedEnv table("STEPQUILL_MODEL_TABLE", nullptr);
  const struct {
    std::string model, line, offer;
  } cases[] = {
      {"small.en", "Speech: PocketSphinx (basic)", "Better transcripts: get Whisper small.en (466 MB)"},
      {"medium", "Speech: PocketSphinx (basic)", "Better transcripts: get Whisper medium (1.5 GB)"},
      {"found.en", "Speech: Whisper found.en", ""},
      {(dir.path() / "own/ggml-base.en.bin").string(), "Speech: Whisper base.en", ""},
      {"pocketsphinx-en-us", "Speech: PocketSphinx (basic)", ""},
      {"", "Speech: PocketSphinx (basic)", ""},
      {"my-own", "Speech: PocketSphinx (basic)", ""},  // missing, and no published file of that name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcription::speech_line(c.model), c.line) << c.model;
    const auto offer = transcription::model_to_offer(c.model);
    EXPECT_EQ(offer ? transcription::offer_label(*offer) : "", c.offer) << c.model;
  }
}

}  // namespace
}  // namespace stepquill
