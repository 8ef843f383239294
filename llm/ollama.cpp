#include "llm/ollama.h"

#include <cfenv>
#include <cmath>

#include "llm/http.h"
#include "pipeline/image/image.h"
#include "pipeline/session/base64.h"
#include "pipeline/session/text.h"

namespace stepquill {

namespace {

std::string family_of(const std::string& name) { return name.substr(0, name.find(':')); }

// The first `count` characters of `bytes` read as UTF-8, bytes that are not dropped.
std::string first_utf8_characters(std::string_view bytes, size_t count) {
  std::string out;
  size_t characters = 0;
  for (size_t at = 0; at < bytes.size() && characters < count;) {
    const size_t start = at;
    if (next_code_point(bytes, at)) {
      out.append(bytes.substr(start, at - start));
      ++characters;
    }
  }
  return out;
}

}  // namespace

std::string _ollama_url(const Settings& cfg) { return cfg.ollama_url(); }

bool ollama_available(const Settings& cfg) {
  const auto wanted = cfg.ollama_model();
  if (!wanted) return false;
  const std::string family = family_of(*wanted);
  try {
    HttpRequest request;
    request.url = _ollama_url(cfg) + "/api/tags";
    request.total_limit = OLLAMA_LISTING_LIMIT;
    const HttpResponse response = http_request(request);
    if (response.status < 200 || response.status >= 300) return false;
    const Json listing = parse_json_or_null(response.body);
    if (!listing.is_object()) return false;
    const Json models = listing.value("models", Json::array());
    if (!models.is_array()) return false;
    for (const Json& model : models) {
      const std::string name = string_member(model, "name");
      if (name == *wanted || family_of(name) == family) return true;
    }
  } catch (const std::exception&) {
    // No server, a time-out or a reply of the wrong shape: not available.
  }
  return false;
}

std::string _shrink_jpeg_b64(const std::string& b64, int max_w, int quality) {
  try {
    const auto bytes = base64_decode(b64);
    if (!bytes) return b64;
    auto image = decode_image(*bytes);
    if (!image) return b64;
    if (max_w >= 1 && image->width > max_w) {
      // Nearest whole height, an exact half to the even neighbour.
      std::fesetround(FE_TONEAREST);
      const int height = std::max(1, int(std::nearbyint(double(image->height) * max_w / image->width)));
      *image = resize_lanczos(*image, max_w, height);
    }
    return base64_encode(encode_jpeg(*image, std::clamp(quality, 1, 100)));
  } catch (const std::exception&) {
    return b64;
  }
}

Json _to_ollama_messages(const Settings& cfg, const std::string& system, const Json& content) {
  const int width = int(std::clamp<int64_t>(cfg.ollama_image_width(), 1, 1 << 20));
  const int quality = int(std::clamp<int64_t>(cfg.ollama_image_quality(), 1, 100));
  std::string text;
  Json images = Json::array();
  bool first = true;
  const auto add_part = [&](const std::string& part) {
    if (!first) text += '\n';
    text += part;
    first = false;
  };
  for (const Json& block : content.is_array() ? content : Json::array()) {
    const std::string type = string_member(block, "type");
    if (type == "text") {
      add_part(string_member(block, "text"));
    } else if (type == "image") {
      const Json source = block.value("source", Json::object());
      images.push_back(_shrink_jpeg_b64(string_member(source, "data"), width, quality));
      add_part("[Screenshot #" + std::to_string(images.size()) +
               " for the recorded step above is attached.]");
    }
  }
  Json user = {{"role", "user"}, {"content", text}};
  if (!images.empty()) user["images"] = std::move(images);
  return Json::array({Json{{"role", "system"}, {"content", system}}, std::move(user)});
}

Json _ollama_write(const Settings& cfg, const std::string& system, const Json& content,
                   const Json& schema, const Progress& /*progress*/) {
  Json body = Json::object();
  const auto model = cfg.ollama_model();
  body["model"] = model ? Json(*model) : Json();
  body["messages"] = _to_ollama_messages(cfg, system, content);
  body["stream"] = false;
  body["format"] = schema;
  body["keep_alive"] = cfg.ollama_keep_alive();
  body["options"] = {{"temperature", cfg.ollama_temperature()}, {"num_ctx", cfg.ollama_num_ctx()}};

  HttpRequest request;
  request.method = "POST";
  request.url = _ollama_url(cfg) + "/api/chat";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = to_line_json(body);
  request.wait_limit = std::chrono::milliseconds(int64_t(std::max(cfg.ollama_timeout(), 0.001) * 1000));

  HttpResponse response;
  try {
    response = http_request(request);
  } catch (const HttpError& error) {
    throw WriterError(std::string("local model call failed: ") + error.what());
  }
  if (response.status < 200 || response.status >= 300) {
    std::string detail = first_utf8_characters(response.body, 300);
    if (detail.empty()) detail = response.reason;
    throw WriterError("Ollama HTTP " + std::to_string(response.status) + ": " + detail);
  }
  Json reply;
  try {
    reply = Json::parse(response.body);
  } catch (const Json::exception& error) {
    throw WriterError("local model call failed: " + json_error_text(error));
  }
  const Json message = reply.is_object() ? reply.value("message", Json()) : Json();
  const Json text = message.is_object() ? message.value("content", Json()) : Json();
  if (!text.is_string() || text.get_ref<const std::string&>().empty()) {
    throw WriterError("local model returned no content");
  }
  try {
    return Json::parse(text.get<std::string>());
  } catch (const Json::exception& error) {
    throw WriterError("local model returned malformed JSON: " + json_error_text(error));
  }
}

}  // namespace stepquill
