// The API key as one Secret Service item, through libsecret.
#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/linux/prompt_placement.h"
#include "platform/secret_store.h"

namespace stepquill::platform {

namespace {

// The key's item carries the schema's name as an attribute ("xdg:schema"), as it always has,
// so that storing replaces the item an earlier version stored.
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

// Finding the item does without that name: a locked keyring cannot match it (gnome-keyring
// keeps no hash of it), so a search naming it finds nothing there and never asks to unlock,
// and the key seemed gone.
const SecretSchema* key_search_schema() {
  static const SecretSchema schema = [] {
    SecretSchema search = *key_schema();
    search.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return search;
  }();
  return &schema;
}

// The Secret Service with its prompts (the keyring's own dialogs) handed the host window
// as their parent, which libsecret's shared service never does: without one, the dialog
// opens wherever the window manager likes, partly off screen behind our window.
std::mutex parent_lock;
std::string prompt_parent;

std::string parent_window() {
  std::lock_guard<std::mutex> hold(parent_lock);
  return prompt_parent;
}

struct ParentedService {
  SecretService parent;
};
struct ParentedServiceClass {
  SecretServiceClass parent_class;
};

GVariant* prompt_with_parent_sync(SecretService*, SecretPrompt* prompt, GCancellable* cancellable,
                                  const GVariantType* return_type, GError** error) {
  const std::string window = parent_window();
  return secret_prompt_perform_sync(prompt, window.empty() ? nullptr : window.c_str(), cancellable, return_type,
                                    error);
}

void prompt_with_parent_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                              GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  const std::string window = parent_window();
  secret_prompt_perform(
      prompt, window.empty() ? nullptr : window.c_str(), return_type, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GTask* task = G_TASK(data);
        GError* error = nullptr;
        GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
        if (error) {
          g_task_return_error(task, error);
        } else {
          g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
        }
        g_object_unref(task);
      },
      task);
}

GVariant* prompt_with_parent_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

GType parented_service_type() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "StepquillParentedService", sizeof(ParentedServiceClass),
      [](gpointer klass, gpointer) {
        auto* service = static_cast<SecretServiceClass*>(klass);
        service->prompt_sync = prompt_with_parent_sync;
        service->prompt_async = prompt_with_parent_async;
        service->prompt_finish = prompt_with_parent_finish;
      },
      sizeof(ParentedService), nullptr, GTypeFlags(0));
  return type;
}

constexpr const char* APPLICATION = "Stepquill";
constexpr const char* KIND = "anthropic-api-key";

// Errors are dropped without a word: their text never carries the key, but callers only
// need to know whether the store worked.
void drop(GError* error) {
  if (error) g_error_free(error);
}

// The service whose prompts name the host window; nullptr when it cannot be reached.
SecretService* open_parented_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(parented_service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    nullptr, &error);
  drop(error);
  return service;
}

GHashTable* key_attributes() {
  return secret_attributes_build(key_schema(), "application", APPLICATION, "kind", KIND, nullptr);
}

// Every call that may prompt (a locked keyring asks for its password, a missing one for a
// new password) runs with the prompter's dialog placed over the host window.
unsigned long prompt_parent_id() { return std::strtoul(parent_window().c_str(), nullptr, 10); }

}  // namespace

std::optional<std::string> load_protected_key() {
  SecretService* service = open_parented_service();
  if (!service) return std::nullopt;
  GHashTable* attributes = key_attributes();
  GError* error = nullptr;
  SecretValue* value = nullptr;
  {
    const PromptPlacement placing(prompt_parent_id());
    value = secret_service_lookup_sync(service, key_search_schema(), attributes, nullptr, &error);
  }
  g_hash_table_unref(attributes);
  g_object_unref(service);
  drop(error);
  if (!value) return std::nullopt;
  const gchar* text = secret_value_get_text(value);
  std::optional<std::string> key = text ? std::optional<std::string>(text) : std::nullopt;
  secret_value_unref(value);
  return key;
}

bool save_protected_key(const std::string& key) {
  SecretService* service = open_parented_service();
  if (!service) return false;
  GHashTable* attributes = key_attributes();
  SecretValue* value = secret_value_new(key.c_str(), -1, "text/plain");
  GError* error = nullptr;
  gboolean stored = false;
  {
    const PromptPlacement placing(prompt_parent_id());
    stored = secret_service_store_sync(service, key_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                       "Stepquill API key", value, nullptr, &error);
  }
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  drop(error);
  return stored;
}

void set_key_prompt_parent(const std::string& window_handle) {
  std::lock_guard<std::mutex> hold(parent_lock);
  prompt_parent = window_handle;
}

bool clear_protected_key() {
  SecretService* service = open_parented_service();
  if (!service) return false;
  GHashTable* attributes = key_attributes();
  GError* error = nullptr;
  {
    const PromptPlacement placing(prompt_parent_id());
    secret_service_clear_sync(service, key_search_schema(), attributes, nullptr, &error);
  }
  g_hash_table_unref(attributes);
  g_object_unref(service);
  const bool ok = error == nullptr;
  drop(error);
  return ok;
}

}  // namespace stepquill::platform
