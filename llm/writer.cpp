#include "llm/writer.h"

#include "llm/anthropic.h"
#include "llm/ollama.h"

namespace stepquill {

namespace {

constexpr const char* NO_MODEL = "(no model set)";

std::vector<std::string> candidates(const Settings& cfg, const std::string& api_key) {
  std::vector<std::string> order;
  if (ollama_available(cfg)) order.push_back("local");
  if (!api_key.empty()) order.push_back("cloud");
  return order;
}

std::string local_model(const Settings& cfg) { return cfg.ollama_model().value_or(NO_MODEL); }

std::string local_line(const Settings& cfg) {
  return "Local AI ready: " + local_model(cfg) + " via Ollama (free, private).";
}

std::string cloud_line(const Settings& cfg) {
  return "Cloud AI: " + cfg.anthropic_model() + " (needs your API key).";
}

}  // namespace

std::vector<std::string> resolve_order(const Settings& cfg, const std::string& api_key) {
  const std::string provider = cfg.ai_provider();
  if (provider == "local" || provider == "cloud") return {provider};
  std::vector<std::string> order = candidates(cfg, api_key);
  if (order.empty()) order.push_back("local");
  return order;
}

bool will_use_local(const Settings& cfg, const std::string& api_key) {
  return resolve_order(cfg, api_key).front() == "local";
}

Json write_guide(const Settings& cfg, const std::string& api_key, const std::string& system,
                 const Json& content, const Json& schema, const Progress& progress) {
  std::string last_error;
  for (const std::string& engine : resolve_order(cfg, api_key)) {
    try {
      if (engine == "local") {
        progress("Writing the guide on your machine with " + local_model(cfg) +
                 " (local, private, no cost)…");
        return _ollama_write(cfg, system, content, schema, progress);
      }
      if (api_key.empty()) throw WriterError("no Anthropic API key");
      progress("Writing the guide with " + cfg.anthropic_model() + "…");
      return _anthropic_write(cfg, api_key, system, content, schema, progress);
    } catch (const WriterError& error) {
      last_error = error.what();
      progress("The " + engine + " writer didn't work (" + last_error + ").");
    }
  }
  throw WriterError(last_error);
}

std::string status_line(const Settings& cfg, const std::string& api_key) {
  const std::string provider = cfg.ai_provider();
  if (provider == "local") return local_line(cfg);
  if (provider == "cloud") return cloud_line(cfg);
  const std::vector<std::string> order = candidates(cfg, api_key);
  if (order.empty()) return "No AI engine ready — install Ollama + a vision model, or add an API key.";
  return order.front() == "local" ? local_line(cfg) : cloud_line(cfg);
}

}  // namespace stepquill
