// The desktop's own input settings that a reader of the input devices must follow, since
// it sees the keys and buttons before the desktop applies them: the keyboard layout, and
// which button a tap, a clickpad press or a mouse button is.
#pragma once

#include <optional>
#include <string>

namespace stepquill::platform {

// An xkb keymap by its rules, model, layout, variant and options; empty members take
// xkbcommon's defaults (XKB_DEFAULT_LAYOUT and so on, else "us").
struct KeymapNames {
  std::string rules, model, layout, variant, options;
  bool operator==(const KeymapNames&) const = default;
};

// The names in a Debian /etc/default/keyboard file (XKBMODEL, XKBLAYOUT, ...).
KeymapNames keymap_names_from_default_keyboard(const std::string& text);

// The keymap the desktop types with: GNOME's first input source, KDE's layouts, else the
// system's keyboard file.
KeymapNames desktop_keymap_names(bool gnome, bool kde);

// How the desktop turns touches, presses and buttons into clicks (GNOME's settings); each
// member is none where the desktop leaves it to the device's default.
struct PointerSettings {
  enum class ClickMethod { None, Areas, Fingers };  // a clickpad's press: by where, or by how many fingers
  enum class TapButtonMap { Lrm, Lmr };             // what two and three fingers tap
  std::optional<bool> tap_to_click;
  std::optional<ClickMethod> click_method;
  std::optional<TapButtonMap> tap_button_map;
  std::optional<bool> touchpad_left_handed, mouse_left_handed;  // the primary button on the right
};
PointerSettings desktop_pointer_settings();

}  // namespace stepquill::platform
