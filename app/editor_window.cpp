#include "app/editor_window.h"

#include "pipeline/session/folders.h"
#include "pipeline/session/text.h"

namespace stepquill {

platform::WindowSpec editor_window_spec(const Settings& cfg) {
  platform::WindowSpec spec;
  spec.title = "Stepquill — Edit guide";
  spec.page = resource_dir() / "ui" / "editor.html";
  spec.width = 980;
  spec.height = 820;
  spec.transparent = false;
  spec.background = "#F4F6FA";
  spec.developer_tools = cfg.ui_debug();
  spec.icon = resource_dir() / "assets" / "icon.png";
  spec.framed = true;
  spec.keep_above = false;
  spec.ends_event_loop = false;
  spec.title_from_page = true;
  return spec;
}

EditorWindow::EditorWindow(Controller& controller, platform::WindowSpec spec)
    : controller_(controller), spec_(std::move(spec)) {}

void EditorWindow::open() {
  std::lock_guard<std::mutex> hold(lock_);
  if (window_ && *open_) {
    window_->show();
    return;
  }
  // A fresh page each time, so the editor starts from the guide as it now is.
  window_.reset();
  auto open = open_;
  *open = true;
  platform::WindowEvents events;
  events.closed = [open] { *open = false; };
  window_ = platform::create_host_window(
      spec_, [this](const std::string& message) { return to_line_json(call(parse_json_or_null(message)), Escaping::Ascii); },
      std::move(events));
  window_->show();
}

Json EditorWindow::call(const Json& message) {
  const std::string method = message.is_object() ? string_member(message, "method") : "";
  const Json args = message.is_object() && message.contains("args") ? message["args"] : Json::array();
  if (method == "load_guide") return controller_._editor_material();
  if (method == "get_state") return controller_.snapshot();
  if (method == "save_guide") {
    controller_.queue("save_edits", to_line_json(args.is_array() && !args.empty() ? args[0] : Json()));
    return Json{{"ok", true}};
  }
  throw std::invalid_argument("the editor has no method \"" + method + "\"");
}

}  // namespace stepquill
