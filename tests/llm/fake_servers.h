// Small servers on loopback that speak Ollama's and Anthropic's documented protocols,
// each answering as a test tells it to and keeping what it was sent.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stepquill::test {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds a free port on 127.0.0.1 and serves on a thread of its own.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  struct Received {
    std::string path, body;
    httplib::Headers headers;
  };
  std::vector<Received> received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }

 protected:
  void keep(const httplib::Request& request) {
    std::lock_guard<std::mutex> hold(lock_);
    received_.push_back({request.path, request.body, request.headers});
  }
  httplib::Server server_;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<Received> received_;
};

class FakeOllama : public LoopbackServer {
 public:
  std::string tags = R"({"models": [{"name": "llava:13b"}, {"name": "qwen2.5vl:7b"}]})";
  std::chrono::milliseconds tags_delay{0};
  int chat_status = 200;
  std::string chat_reply = R"({"model": "llava", "message": {"role": "assistant", "content": "{\"title\": \"T\", \"steps\": []}"}, "done": true})";

  // Stops serving before the members the handlers read are gone.
  ~FakeOllama() { stop(); }
  FakeOllama() {
    server_.Get("/api/tags", [this](const httplib::Request& request, httplib::Response& response) {
      keep(request);
      std::this_thread::sleep_for(tags_delay);
      response.set_content(tags, "application/json");
    });
    server_.Post("/api/chat", [this](const httplib::Request& request, httplib::Response& response) {
      keep(request);
      response.status = chat_status;
      response.set_content(chat_reply, "application/json");
    });
    start();
  }
};

class FakeAnthropic : public LoopbackServer {
 public:
  int status = 200;
  std::string error_body;
  // The stream, sent in these pieces with a pause between them.
  std::vector<std::string> pieces;
  bool hang_up = false;  // end the connection after the pieces, without finishing the stream

  ~FakeAnthropic() { stop(); }
  FakeAnthropic() {
    server_.Post("/v1/messages", [this](const httplib::Request& request, httplib::Response& response) {
      keep(request);
      if (status != 200) {
        response.status = status;
        response.set_content(error_body, "application/json");
        return;
      }
      response.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        for (const std::string& piece : pieces) {
          sink.write(piece.data(), piece.size());
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (hang_up) return false;
        sink.done();
        return true;
      });
    });
    start();
  }

  // A whole stream for a message whose only text block holds `text`, split into pieces
  // of `piece_size` bytes (so pieces cut events, lines and UTF-8 characters anywhere).
  static std::vector<std::string> stream_for(const std::string& text, const std::string& stop_reason,
                                             size_t piece_size = 7);
};

}  // namespace stepquill::test
