// The host window on GTK 3 and WebKitGTK. GTK works in logical pixels with a whole-number
// scale; the host speaks physical pixels, so every conversion happens here.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/page_guard.h"
#include "platform/linux/window_wayland.h"
#include "platform/secret_store.h"
#include "platform/system.h"
#include "platform/window.h"

namespace stepquill::platform {

namespace {

// Runs `work` on the window's thread and waits for it; runs it at once when already there.
template <typename Work>
auto on_main(Work work) -> decltype(work()) {
  using Result = decltype(work());
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) return work();
  auto task = new std::packaged_task<Result()>(std::move(work));
  std::future<Result> done = task->get_future();
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::packaged_task<Result()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::packaged_task<Result()>*>(data); });
  return done.get();
}

// One evaluation's answer, shared by the waiter and the callback so that an answer arriving
// after the waiter gave up lands safely.
struct Answer {
  std::mutex lock;
  std::condition_variable arrived;
  bool done = false;
  std::optional<std::string> value;
};

std::optional<std::string> json_of(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return std::nullopt;
  char* text = jsc_value_to_json(value, 0);
  if (!text) return std::nullopt;
  std::string json = text;
  g_free(text);
  return json;
}

class GtkHostWindow final : public HostWindow {
 public:
  GtkHostWindow(const WindowSpec& spec, PageCallHandler on_call, WindowEvents events)
      : on_call_(std::move(on_call)), events_(std::move(events)) {
    if (!gtk_init_check(nullptr, nullptr)) throw WindowError("no desktop to open a window on (is DISPLAY set?)");
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_decorated(window_, spec.framed);
    gtk_window_set_keep_above(window_, spec.keep_above);
    gtk_window_set_skip_taskbar_hint(window_, !spec.framed);
    gtk_window_set_skip_pager_hint(window_, !spec.framed);
    ends_loop_ = spec.ends_event_loop;
    // Only the main window is the host's: the editor is an ordinary window whose clicks count.
    wayland_ = gtk_on_wayland();
    if (wayland_ && ends_loop_ && !spec.framed) layer_shell_ = place_by_layer_shell(window_);
    // Left resizable: a window that is not makes gtk_window_resize a no-op under a window
    // manager. Having no frame, the trainer cannot resize it anyway.
    gtk_window_set_default_size(window_, int(spec.width), int(spec.height));
    if (layer_shell_) size_layer_window(window_, int(spec.width), int(spec.height));
    std::error_code ec;
    if (!spec.icon.empty() && std::filesystem::exists(spec.icon, ec))
      gtk_window_set_icon_from_file(window_, spec.icon.c_str(), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "host", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::host", G_CALLBACK(&GtkHostWindow::on_message),
                     this);
    // Nothing of the page is kept on disk: no cookies, caches or storage to leave behind.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context", context, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, spec.developer_tools);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    // A page this small draws faster than a GPU context starts.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GdkRGBA background{};
    if (spec.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_)))) {
        gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
      }
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    } else if (!gdk_rgba_parse(&background, spec.background.c_str())) {
      gdk_rgba_parse(&background, "#0B0E14");
    }
    webkit_web_view_set_background_color(view_, &background);

    page_uri_ = file_uri(spec.page);
    keep_on_page(view_, page_uri_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHostWindow::on_load_changed), this);
    if (spec.title_from_page) g_signal_connect(view_, "notify::title", G_CALLBACK(&GtkHostWindow::on_page_title), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkHostWindow::on_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHostWindow::on_delete), this);
    g_signal_connect(window_, "realize", G_CALLBACK(&GtkHostWindow::on_realize), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(&GtkHostWindow::on_first_map), this);
    // GLib's own self-pipe brings the signals into the event loop, where the handler may
    // do anything a window event may.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(signal, &GtkHostWindow::on_end_signal, this));
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    if (ends_loop_) track_own_pointer(GTK_WIDGET(window_));
    gtk_widget_show(GTK_WIDGET(view_));  // the window itself stays hidden until shown
    // Handed over as text, the page skips a round through WebKit's network process.
    std::ifstream page_file(spec.page, std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(page_file)), std::istreambuf_iterator<char>());
    if (page_file && !html.empty()) {
      webkit_web_view_load_html(view_, html.c_str(), page_uri_.c_str());
    } else {
      webkit_web_view_load_uri(view_, page_uri_.c_str());
    }
  }

  ~GtkHostWindow() override {
    for (const guint source : signal_sources_) g_source_remove(source);
  }

  void run() override {
    if (!alive_) return;
    gtk_main();
  }

  std::optional<std::string> eval(const std::string& script, std::chrono::milliseconds limit) override {
    if (g_main_context_is_owner(g_main_context_default()))
      throw WindowError("script evaluation waits for the window's thread and cannot run on it");
    auto answer = std::make_shared<Answer>();
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<GtkHostWindow*, std::pair<std::string, std::shared_ptr<Answer>>>*>(data);
          GtkHostWindow* self = job->first;
          if (!self->alive_) {
            finish(job->second.second, std::nullopt);
            return G_SOURCE_REMOVE;
          }
          auto* keep = new std::shared_ptr<Answer>(job->second.second);
          webkit_web_view_evaluate_javascript(
              self->view_, job->second.first.c_str(), gssize(job->second.first.size()), nullptr, nullptr, nullptr,
              [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (error) g_error_free(error);
                finish(*answer, json_of(value));
                if (value) g_object_unref(value);
              },
              keep);
          return G_SOURCE_REMOVE;
        },
        new std::pair<GtkHostWindow*, std::pair<std::string, std::shared_ptr<Answer>>>(this, {script, answer}),
        [](gpointer data) {
          delete static_cast<std::pair<GtkHostWindow*, std::pair<std::string, std::shared_ptr<Answer>>>*>(data);
        });
    std::unique_lock<std::mutex> hold(answer->lock);
    if (!answer->arrived.wait_for(hold, limit, [&] { return answer->done; })) return std::nullopt;
    return answer->value;
  }

  void show() override {
    on_main([this] {
      if (alive_) gtk_window_present(window_);
    });
  }
  void minimize() override {
    on_main([this] {
      if (alive_) gtk_window_iconify(window_);
    });
  }
  void destroy() override {
    on_main([this] {
      if (alive_) gtk_widget_destroy(GTK_WIDGET(window_));
    });
  }

  double dpi() override {
    return on_main([this] { return 96.0 * double(scale_locked()); });
  }

  std::optional<Rect> work_area() override {
    return on_main([] { return work_area_locked(); });
  }

  // A Wayland window is told nothing of where it is.
  bool knows_own_position() override { return !wayland_; }

  std::optional<Rect> frame_rect() override {
    return on_main([this] { return frame_locked(false); });
  }

  std::optional<Rect> shown_rect() override {
    return on_main([this] { return frame_locked(true); });
  }

  void move_resize(const Rect& rect) override {
    on_main([this, rect] {
      if (!alive_) return;
      const int64_t scale = scale_locked();
      if (layer_shell_ && !anchored_) {
        // The first placement's gaps to the work area's top right, kept from then on as the
        // anchor keeps the right edge and top when the height changes.
        if (const auto work = work_area_locked()) {
          anchor_top_right(window_, int((work->left + work->width - rect.left - rect.width) / scale),
                           int((rect.top - work->top) / scale));
          anchored_ = true;
        }
      } else if (!wayland_) {
        gtk_window_move(window_, int(rect.left / scale), int(rect.top / scale));
      }
      const int width = int(std::max<int64_t>(1, rect.width / scale));
      const int height = int(std::max<int64_t>(1, rect.height / scale));
      if (layer_shell_) {
        size_layer_window(window_, width, height);
      } else {
        gtk_window_resize(window_, width, height);
      }
    });
  }

 private:
  std::optional<Rect> frame_locked(bool only_shown) const {
    if (!alive_) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(window_)) || !mapped_ || wayland_) return std::nullopt;
    // A minimised window keeps its place but covers nothing of the screen.
    if (only_shown && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return std::nullopt;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const int64_t scale = scale_locked();
    return Rect{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
  }

  static std::optional<Rect> work_area_locked() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int64_t scale = gdk_monitor_get_scale_factor(monitor);
    return Rect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  }

  int64_t scale_locked() const {
    return alive_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
  }

  static void finish(const std::shared_ptr<Answer>& answer, std::optional<std::string> value) {
    {
      std::lock_guard<std::mutex> hold(answer->lock);
      answer->value = std::move(value);
      answer->done = true;
    }
    answer->arrived.notify_all();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkHostWindow*>(self);
    if (event == WEBKIT_LOAD_FINISHED && window->events_.loaded) window->events_.loaded();
  }

  static void on_page_title(WebKitWebView* view, GParamSpec*, gpointer self) {
    const gchar* title = webkit_web_view_get_title(view);
    if (title && *title) gtk_window_set_title(static_cast<GtkHostWindow*>(self)->window_, title);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkHostWindow*>(self);
    const bool may_close = !window->events_.close_requested || window->events_.close_requested();
    return may_close ? FALSE : TRUE;  // TRUE keeps the window
  }

  static gboolean on_end_signal(gpointer self) {
    auto* window = static_cast<GtkHostWindow*>(self);
    if (window->events_.end_requested) {
      window->events_.end_requested();
    } else if (window->alive_) {
      gtk_widget_destroy(GTK_WIDGET(window->window_));
    }
    return G_SOURCE_CONTINUE;
  }

  // The keyring's dialogs open over the main window (the one whose closing ends the program).
  static gboolean on_first_map(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkHostWindow*>(self)->mapped_ = true;
    return FALSE;
  }
  static void on_realize(GtkWidget* widget, gpointer self) {
    if (!static_cast<GtkHostWindow*>(self)->ends_loop_) return;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) set_key_prompt_parent(std::to_string(gdk_x11_window_get_xid(gdk)));
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkHostWindow*>(self);
    if (window->ends_loop_) set_key_prompt_parent("");
    window->alive_ = false;
    if (window->events_.closed) window->events_.closed();
    if (window->ends_loop_) gtk_main_quit();
  }

  // A page call: {"method": ..., "args": [...]}. The reply is kept and finished on the
  // window's thread once the call, on a bridge thread of its own, has answered.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    auto* window = static_cast<GtkHostWindow*>(self);
    if (!shows_page(window->view_, window->page_uri_)) {
      webkit_script_message_reply_return_error_message(reply, "the host answers only its own page");
      return TRUE;
    }
    const std::string message = json_of(value).value_or("null");
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    std::thread([window, message, reply, context] {
      std::string answer, error;
      bool ok = true;
      try {
        answer = window->dispatch(message);
      } catch (const std::exception& failure) {
        ok = false;
        error = failure.what();
      }
      struct Reply {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        bool ok;
        std::string answer, error;
      };
      g_main_context_invoke_full(
          g_main_context_default(), G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* r = static_cast<Reply*>(data);
            if (r->ok) {
              JSCValue* result = jsc_value_new_from_json(r->context, r->answer.c_str());
              webkit_script_message_reply_return_value(r->reply, result);
              if (result) g_object_unref(result);
            } else {
              webkit_script_message_reply_return_error_message(r->reply, r->error.c_str());
            }
            return G_SOURCE_REMOVE;
          },
          new Reply{reply, context, ok, answer, error},
          [](gpointer data) {
            auto* r = static_cast<Reply*>(data);
            webkit_script_message_reply_unref(r->reply);
            g_object_unref(r->context);
            delete r;
          });
    }).detach();
    return TRUE;
  }

  std::string dispatch(const std::string& message_json) { return on_call_(message_json); }

  PageCallHandler on_call_;
  WindowEvents events_;
  bool ends_loop_ = true;
  // Until the desktop has first mapped the window, the X server still has it where it was
  // made, whatever place was asked for.
  bool mapped_ = false;
  bool wayland_ = false, layer_shell_ = false, anchored_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string page_uri_;
  std::atomic<bool> alive_{true};
  std::vector<guint> signal_sources_;
};

}  // namespace

void show_error_dialog(const std::string& title, const std::string& message) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::unique_ptr<HostWindow> create_host_window(const WindowSpec& spec, PageCallHandler on_call, WindowEvents events) {
  return on_main([&]() -> std::unique_ptr<HostWindow> {
    return std::make_unique<GtkHostWindow>(spec, std::move(on_call), std::move(events));
  });
}

}  // namespace stepquill::platform
