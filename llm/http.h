// A small HTTP client on libcurl for the writer's two services.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace stepquill {

// The request could not be made or did not complete (no connection, time-out, hang-up).
struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The whole request must be done within this time (0: no such limit).
  std::chrono::milliseconds total_limit{0};
  // Connecting, and each wait for more data, may take at most this long (0: no limit).
  std::chrono::milliseconds wait_limit{0};
  // Receives the body as it arrives when set (the response's body then stays empty),
  // but only for a success status: an error status's body is always collected.
  std::function<void(std::string_view chunk)> on_data;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase, when the server sent one
  std::string body;
};

HttpResponse http_request(const HttpRequest& request);

}  // namespace stepquill
