// The API key as one Secret Service item, through libsecret.
#include <libsecret/secret.h>

#include "platform/secret_store.h"

namespace stepquill::platform {

namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.stepquill.ApiKey",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* APPLICATION = "Stepquill";
constexpr const char* KIND = "anthropic-api-key";

// Errors are dropped without a word: their text never carries the key, but callers only
// need to know whether the store worked.
void drop(GError* error) {
  if (error) g_error_free(error);
}

}  // namespace

std::optional<std::string> load_protected_key() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &error, "application", APPLICATION,
                                              "kind", KIND, nullptr);
  drop(error);
  if (!secret) return std::nullopt;
  std::string key(secret);
  secret_password_free(secret);
  return key;
}

bool save_protected_key(const std::string& key) {
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      key_schema(), SECRET_COLLECTION_DEFAULT, "Stepquill API key", key.c_str(), nullptr, &error,
      "application", APPLICATION, "kind", KIND, nullptr);
  drop(error);
  return stored;
}

bool clear_protected_key() {
  GError* error = nullptr;
  secret_password_clear_sync(key_schema(), nullptr, &error, "application", APPLICATION, "kind", KIND,
                             nullptr);
  const bool ok = error == nullptr;
  drop(error);
  return ok;
}

}  // namespace stepquill::platform
