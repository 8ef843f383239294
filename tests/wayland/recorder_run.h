// One run of `stepquill-record` inside a test desktop, for the stack tests: its own folders
// and settings, the socket that stands in for its input devices (STEPQUILL_INPUT_STREAM),
// what it said, and the records and screenshots it wrote.
#pragma once

#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/image/image.h"
#include "pipeline/session/json_io.h"
#include "platform/system.h"
#include "tests/support/evdev_records.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace stepquill::test::recorder {

namespace fs = std::filesystem;

inline int64_t now_us() { return platform::monotonic_us(std::chrono::steady_clock::now()); }

// The stand-in device: a listening socket the recorder connects to, then one connection.
class InputStream {
 public:
  explicit InputStream(const fs::path& path) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(listen(listener_, 1), 0);
  }
  ~InputStream() {
    if (device_ >= 0) close(device_);
    close(listener_);
    unlink(path_.c_str());
  }
  // Waits for the recorder's connection; false when it never came.
  bool accept_recorder() {
    pollfd wanted{listener_, POLLIN, 0};
    if (poll(&wanted, 1, 20000) != 1) return false;
    device_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return device_ >= 0;
  }
  void key(uint16_t code, int32_t value, int64_t time_us) { test::write_key_report(device_, code, value, time_us); }
  void tap(uint16_t code) {
    const int64_t t = now_us();
    key(code, 1, t);
    key(code, 0, t);
  }
  void chord(std::initializer_list<uint16_t> codes) {
    const int64_t t = now_us();
    for (const uint16_t code : codes) key(code, 1, t);
    for (auto code = std::rbegin(codes); code != std::rend(codes); ++code) key(*code, 0, t);
  }

 private:
  fs::path path_;
  int listener_ = -1, device_ = -1;
};

// The lines of the session's events file, each parsed.
inline std::vector<Json> records_of(const fs::path& dir) {
  std::vector<Json> records;
  std::ifstream in(dir / "events.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) records.push_back(Json::parse(line));
  }
  return records;
}

inline size_t clicks_in(const std::vector<Json>& records) {
  return size_t(std::count_if(records.begin(), records.end(), [](const Json& r) { return r["kind"] == "click"; }));
}

// One run of the program: started with the test's environment, its device accepted.
struct Recorder {
  fs::path log;
  test::Background program;
  Recorder(const fs::path& log_file, const std::string& title)
      : log(log_file), program({STEPQUILL_RECORD_PROGRAM, "--title", title}, log_file.string()) {}
  std::string said() const { return test::read_file(log); }
  bool recording() const { return said().find("Recording to ") != std::string::npos; }
  // The session folder, from "Recording to <dir> — ...".
  fs::path session() const {
    const std::string text = said();
    const size_t at = text.find("Recording to ") + 13;
    return text.substr(at, text.find(" \xE2\x80\x94", at) - at);
  }
};

// A recorder's own folders, its settings, and the socket that stands in for its input
// devices, each named to it through the environment.
struct RecorderPlace {
  test::TempDir app, resources, config, sockets;
  const fs::path socket_path = sockets.path() / "input";
  test::ScopedEnv app_env{"STEPQUILL_APP_DIR", app.path()};
  test::ScopedEnv resources_env{"STEPQUILL_RESOURCE_DIR", resources.path()};
  test::ScopedEnv config_env{"XDG_CONFIG_HOME", config.path()};
  test::ScopedEnv input_env{"STEPQUILL_INPUT_STREAM", socket_path};
  RecorderPlace() {
    resources.write("config.json", R"({"capture_video": false, "describe_targets": false, "blur_secrets": false})");
  }
};

// A screenshot's pixel; black when the picture is not the monitor's 1280x800.
inline std::array<uint8_t, 3> shot_pixel(const fs::path& png, int x, int y) {
  const std::optional<RgbImage> shot = decode_image(test::read_file(png));
  if (!shot || shot->width != 1280 || shot->height != 800) return {};
  return {shot->at(x, y)[0], shot->at(x, y)[1], shot->at(x, y)[2]};
}

}  // namespace stepquill::test::recorder
