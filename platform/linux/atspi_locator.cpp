// The control under a point from AT-SPI: the program that owns the top-level window
// (by its process id), its showing window that holds the point, then the element at the
// point, asked again of each answer down to the deepest one.
//
// libatspi runs on a main context of its own, iterated before every lookup, so that it
// never shares the host window's loop; calls to a hung program end at the time-out.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <mutex>
#include <thread>

#include "platform/accessibility.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_windows.h"

namespace stepquill::platform {

namespace {

using std::chrono::milliseconds;

template <typename T>
struct Ref {  // a GObject reference
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* ptr) : p(ptr) {}
  Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};
using Accessible = Ref<AtspiAccessible>;

// Every call reports through one GError; the first failure ends the lookup.
struct Calls {
  GError* error = nullptr;
  ~Calls() { clear(); }
  bool failed() const { return error != nullptr; }
  void clear() {
    if (error) g_error_free(error);
    error = nullptr;
  }
  std::string text(gchar* value) {
    std::string out = value ? value : "";
    g_free(value);
    return out;
  }
};

bool container_role(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PANEL: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW: case ATSPI_ROLE_DOCUMENT_WEB: case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_SCROLL_PANE: case ATSPI_ROLE_VIEWPORT: case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_GROUPING: case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK: case ATSPI_ROLE_BLOCK_QUOTE: case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_UNKNOWN: case ATSPI_ROLE_INVALID:
      return true;
    default:
      return false;
  }
}

bool text_role(AtspiRole role) {
  return role == ATSPI_ROLE_STATIC || role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_TEXT ||
         role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_IMAGE;
}

bool actionable_role(AtspiRole role) {
  return role == ATSPI_ROLE_LINK || role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_HEADING ||
         role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_PAGE_TAB ||
         role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_LIST_ITEM;
}

bool showing(AtspiAccessible* a) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(a));
  return states && atspi_state_set_contains(states.p, ATSPI_STATE_SHOWING);
}

std::optional<Rect> extents(AtspiAccessible* a, Calls& calls) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
  if (!component) return std::nullopt;
  AtspiRect* r = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &calls.error);
  if (!r) return std::nullopt;
  const Rect box{r->x, r->y, r->width, r->height};
  g_free(r);
  return box;
}

// libatspi keeps one bus connection, one cache of accessibles and one main context for
// the whole process and is not safe to call from two threads at once, yet a process may
// hold several locators on several threads (the engine's lookup thread and a caller's own
// one). It is set up once, and every call into it, down to the last release of an
// accessible, is made while holding `lock`, on its own context made the calling thread's
// default for that time.
struct Atspi {
  std::mutex lock;
  GMainContext* context = nullptr;
  bool ready = false;
};

Atspi& atspi() {
  static Atspi shared;
  static std::once_flag once;
  std::call_once(once, [] {
    shared.context = g_main_context_new();  // kept for the life of the process
    g_main_context_push_thread_default(shared.context);
    // Without an accessibility bus libatspi still reports success, and its next call would
    // end the process: ask for the bus itself.
    shared.ready = atspi_init() >= 0 && atspi_get_a11y_bus() != nullptr;
    if (shared.ready) atspi_set_main_context(shared.context);
    g_main_context_pop_thread_default(shared.context);
  });
  return shared;
}

// Holds libatspi for one lookup on the calling thread.
class AtspiTurn {
 public:
  explicit AtspiTurn(Atspi& shared) : atspi_(shared), hold_(shared.lock) {
    g_main_context_push_thread_default(atspi_.context);
  }
  ~AtspiTurn() { g_main_context_pop_thread_default(atspi_.context); }
  AtspiTurn(const AtspiTurn&) = delete;
  AtspiTurn& operator=(const AtspiTurn&) = delete;

 private:
  Atspi& atspi_;
  std::lock_guard<std::mutex> hold_;
};

class AtspiLocator final : public ElementLocator {
 public:
  AtspiLocator() : atspi_(atspi()) {
    install_x11_error_handler();
    display_ = XOpenDisplay(nullptr);
  }
  ~AtspiLocator() override {
    if (display_) XCloseDisplay(display_);
  }

  void enable_accessibility() override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return g_clear_error(&error);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
  }

  std::optional<TopWindow> window_at(int64_t x, int64_t y) override {
    if (!display_) return std::nullopt;
    return x11_window_at(display_, x, y);
  }

  ElementAnswer element_at(int64_t x, int64_t y, const TopWindow& window, milliseconds call_timeout) override {
    ElementAnswer answer;
    if (!atspi_.ready || window.pid <= 0) return answer;
    const AtspiTurn turn(atspi_);  // declared before every accessible, so released after them
    while (g_main_context_iteration(atspi_.context, FALSE)) {
    }
    atspi_set_timeout(int(call_timeout.count()), int(call_timeout.count()));
    Calls calls;
    Accessible app = application_of(window.pid, calls);
    if (!app) return answer;
    answer.has_tree = true;
    atspi_accessible_clear_cache(app.p);
    Accessible frame = frame_at(app.p, x, y, calls);
    if (!frame || calls.failed()) return answer;
    Accessible hit = deepest_at(frame.p, x, y, calls);
    // A browser may still answer with its previous hit for a moment.
    if (hit && !calls.failed() && container_role(atspi_accessible_get_role(hit.p, &calls.error))) {
      std::this_thread::sleep_for(milliseconds(10));
      atspi_accessible_clear_cache(app.p);
      calls.clear();
      if (Accessible again = deepest_at(frame.p, x, y, calls)) hit = std::move(again);
    }
    if (!hit || calls.failed()) return answer;
    answer.element = describe(hit.p, app.p, frame.p, calls);
    if (calls.failed()) answer.element.reset();
    return answer;
  }

 private:
  Accessible application_of(int64_t pid, Calls& calls) {
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    const gint count = atspi_accessible_get_child_count(desktop.p, &calls.error);
    for (gint i = 0; i < count && !calls.failed(); ++i) {
      Accessible app(atspi_accessible_get_child_at_index(desktop.p, i, &calls.error));
      if (!app) {
        calls.clear();  // a program that went away
        continue;
      }
      const guint app_pid = atspi_accessible_get_process_id(app.p, &calls.error);
      if (calls.failed()) {
        calls.clear();
        continue;
      }
      if (int64_t(app_pid) == pid) return app;
    }
    return {};
  }

  Accessible frame_at(AtspiAccessible* app, int64_t x, int64_t y, Calls& calls) {
    const gint count = atspi_accessible_get_child_count(app, &calls.error);
    for (gint i = 0; i < count && !calls.failed(); ++i) {
      Accessible frame(atspi_accessible_get_child_at_index(app, i, &calls.error));
      if (!frame || !showing(frame.p)) continue;
      const std::optional<Rect> box = extents(frame.p, calls);
      if (box && box->contains(x, y)) return frame;
    }
    return {};
  }

  // The element at the point, asked again of each answer; a container that answers
  // nothing is looked through by its children.
  Accessible deepest_at(AtspiAccessible* frame, int64_t x, int64_t y, Calls& calls) {
    Accessible current(ATSPI_ACCESSIBLE(g_object_ref(frame)));
    for (int depth = 0; depth < 40 && !calls.failed(); ++depth) {
      Accessible next;
      if (Ref<AtspiComponent> component(atspi_accessible_get_component_iface(current.p)); component) {
        next = Accessible(atspi_component_get_accessible_at_point(component.p, gint(x), gint(y),
                                                                  ATSPI_COORD_TYPE_SCREEN, &calls.error));
      }
      if (calls.failed()) break;
      if (!next) next = child_holding(current.p, x, y, calls);
      if (!next || next.p == current.p) break;
      current = std::move(next);
    }
    return current;
  }

  Accessible child_holding(AtspiAccessible* parent, int64_t x, int64_t y, Calls& calls) {
    const gint count = atspi_accessible_get_child_count(parent, &calls.error);
    Accessible found;
    for (gint i = 0; i < count && i < 200 && !calls.failed(); ++i) {
      Accessible child(atspi_accessible_get_child_at_index(parent, i, &calls.error));
      if (!child || !showing(child.p)) continue;
      const std::optional<Rect> box = extents(child.p, calls);
      if (box && box->contains(x, y)) found = std::move(child);  // the last drawn is on top
    }
    return found;
  }

  Element describe(AtspiAccessible* hit, AtspiAccessible* app, AtspiAccessible* frame, Calls& calls) {
    Accessible chosen(ATSPI_ACCESSIBLE(g_object_ref(hit)));
    // Text inside a link, button or heading names that control.
    if (text_role(atspi_accessible_get_role(hit, &calls.error))) {
      Accessible up(ATSPI_ACCESSIBLE(g_object_ref(hit)));
      for (int level = 0; level < 4 && !calls.failed(); ++level) {
        Accessible parent(atspi_accessible_get_parent(up.p, &calls.error));
        if (!parent || parent.p == frame) break;
        if (actionable_role(atspi_accessible_get_role(parent.p, &calls.error))) {
          chosen = std::move(parent);
          break;
        }
        up = std::move(parent);
      }
    }
    Element e;
    e.source = "atspi";
    const AtspiRole role = atspi_accessible_get_role(chosen.p, &calls.error);
    e.role = calls.text(atspi_accessible_get_role_name(chosen.p, &calls.error));
    e.name = calls.text(atspi_accessible_get_name(chosen.p, &calls.error));
    e.description = calls.text(atspi_accessible_get_description(chosen.p, &calls.error));
    if (e.name.empty()) e.name = labelled_by(chosen.p, calls);
    // An icon button is known by its tooltip alone.
    if (e.name.empty() && role != ATSPI_ROLE_PASSWORD_TEXT) e.name = e.description;
    // A password field's own text never leaves it; only its label is kept.
    if (role == ATSPI_ROLE_PASSWORD_TEXT && e.name.empty()) e.description.clear();
    e.box = extents(chosen.p, calls).value_or(Rect{});
    e.app = calls.text(atspi_accessible_get_name(app, &calls.error));
    e.window = calls.text(atspi_accessible_get_name(frame, &calls.error));
    e.document = document_title(chosen.p, frame, calls);
    return e;
  }

  std::string labelled_by(AtspiAccessible* a, Calls& calls) {
    GArray* relations = atspi_accessible_get_relation_set(a, &calls.error);
    if (!relations) return {};
    std::string name;
    for (guint i = 0; i < relations->len && name.empty(); ++i) {
      AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
      if (atspi_relation_get_relation_type(relation) != ATSPI_RELATION_LABELLED_BY) continue;
      for (gint t = 0; t < atspi_relation_get_n_targets(relation) && name.empty(); ++t) {
        Accessible label(atspi_relation_get_target(relation, t));
        if (label) name = calls.text(atspi_accessible_get_name(label.p, &calls.error));
      }
    }
    for (guint i = 0; i < relations->len; ++i) g_object_unref(g_array_index(relations, AtspiRelation*, i));
    g_array_free(relations, TRUE);
    return name;
  }

  std::string document_title(AtspiAccessible* a, AtspiAccessible* frame, Calls& calls) {
    Accessible up(ATSPI_ACCESSIBLE(g_object_ref(a)));
    for (int level = 0; level < 60 && !calls.failed(); ++level) {
      const AtspiRole role = atspi_accessible_get_role(up.p, &calls.error);
      if (role == ATSPI_ROLE_DOCUMENT_WEB) return calls.text(atspi_accessible_get_name(up.p, &calls.error));
      if (up.p == frame) break;
      Accessible parent(atspi_accessible_get_parent(up.p, &calls.error));
      if (!parent) break;
      up = std::move(parent);
    }
    return {};
  }

  Atspi& atspi_;
  Display* display_ = nullptr;
};

}  // namespace

std::unique_ptr<ElementLocator> make_element_locator() { return std::make_unique<AtspiLocator>(); }

}  // namespace stepquill::platform
