#include "platform/linux/desktop_input_settings.h"

#include <gio/gio.h>

#include <fstream>
#include <sstream>

#include "platform/system.h"

namespace stepquill::platform {

namespace {

std::string trimmed_value(std::string value) {
  const auto start = value.find_first_not_of(" \t\"'");
  const auto end = value.find_last_not_of(" \t\"'\r");
  return start == std::string::npos ? "" : value.substr(start, end - start + 1);
}

// GSettings aborts on a schema it does not have: look it up first.
GSettings* settings_if_installed(const char* schema_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schema_id, TRUE) : nullptr;
  if (!schema) return nullptr;
  g_settings_schema_unref(schema);
  return g_settings_new(schema_id);
}

// GNOME's input sources are ('xkb', 'de+nodeadkeys') pairs; the first xkb one is typed with.
std::optional<KeymapNames> gnome_keymap() {
  GSettings* settings = settings_if_installed("org.gnome.desktop.input-sources");
  if (!settings) return std::nullopt;
  std::optional<KeymapNames> names;
  GVariant* sources = g_settings_get_value(settings, "sources");
  GVariantIter iter;
  g_variant_iter_init(&iter, sources);
  const gchar* type = nullptr;
  const gchar* id = nullptr;
  while (!names && g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
    if (std::string(type) != "xkb") continue;
    const std::string source = id;
    const auto plus = source.find('+');
    names.emplace();
    names->layout = source.substr(0, plus);
    if (plus != std::string::npos) names->variant = source.substr(plus + 1);
  }
  g_variant_unref(sources);
  if (names) {
    gchar** options = g_settings_get_strv(settings, "xkb-options");
    for (gchar** o = options; o && *o; ++o) names->options += (names->options.empty() ? "" : ",") + std::string(*o);
    g_strfreev(options);
  }
  g_object_unref(settings);
  return names;
}

// KDE keeps its layouts in kxkbrc: LayoutList=de,us with VariantList and Options beside.
std::optional<KeymapNames> kde_keymap() {
  std::ifstream file(user_config_dir() / "kxkbrc");
  if (!file) return std::nullopt;
  KeymapNames names;
  std::string line;
  bool in_layout = false;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] == '[') in_layout = line.rfind("[Layout]", 0) == 0;
    if (!in_layout) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = trimmed_value(line.substr(eq + 1));
    if (key == "LayoutList") names.layout = value;
    else if (key == "VariantList") names.variant = value;
    else if (key == "Options") names.options = value;
    else if (key == "Model") names.model = value;
  }
  if (names.layout.empty()) return std::nullopt;
  return names;
}

}  // namespace

KeymapNames keymap_names_from_default_keyboard(const std::string& text) {
  KeymapNames names;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.find('#') < eq) continue;
    const std::string key = trimmed_value(line.substr(0, eq)), value = trimmed_value(line.substr(eq + 1));
    if (key == "XKBMODEL") names.model = value;
    else if (key == "XKBLAYOUT") names.layout = value;
    else if (key == "XKBVARIANT") names.variant = value;
    else if (key == "XKBOPTIONS") names.options = value;
  }
  return names;
}

KeymapNames desktop_keymap_names(bool gnome, bool kde) {
  if (gnome) {
    if (auto names = gnome_keymap()) return *names;
  }
  if (kde) {
    if (auto names = kde_keymap()) return *names;
  }
  std::ifstream file("/etc/default/keyboard");
  std::stringstream text;
  text << file.rdbuf();
  return keymap_names_from_default_keyboard(text.str());
}

PointerSettings desktop_pointer_settings() {
  PointerSettings desktop;
  if (GSettings* mouse = settings_if_installed("org.gnome.desktop.peripherals.mouse")) {
    desktop.mouse_left_handed = g_settings_get_boolean(mouse, "left-handed");
    g_object_unref(mouse);
  }
  GSettings* touchpad = settings_if_installed("org.gnome.desktop.peripherals.touchpad");
  if (!touchpad) return desktop;
  desktop.tap_to_click = g_settings_get_boolean(touchpad, "tap-to-click");
  gchar* method = g_settings_get_string(touchpad, "click-method");
  const std::string click = method;
  g_free(method);
  if (click == "none") desktop.click_method = PointerSettings::ClickMethod::None;
  else if (click == "areas") desktop.click_method = PointerSettings::ClickMethod::Areas;
  else if (click == "fingers") desktop.click_method = PointerSettings::ClickMethod::Fingers;
  gchar* map = g_settings_get_string(touchpad, "tap-button-map");
  const std::string buttons = map;
  g_free(map);
  if (buttons == "lrm") desktop.tap_button_map = PointerSettings::TapButtonMap::Lrm;
  else if (buttons == "lmr") desktop.tap_button_map = PointerSettings::TapButtonMap::Lmr;
  // 'mouse' follows the mouse's setting.
  gchar* hand = g_settings_get_string(touchpad, "left-handed");
  const std::string handed = hand;
  g_free(hand);
  if (handed == "left") desktop.touchpad_left_handed = true;
  else if (handed == "right") desktop.touchpad_left_handed = false;
  else desktop.touchpad_left_handed = desktop.mouse_left_handed;
  g_object_unref(touchpad);
  return desktop;
}

}  // namespace stepquill::platform
