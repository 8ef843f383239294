// PipeWire's thread loop runs the stream callbacks; each stream keeps its newest frame in
// a spare buffer and swaps it in under its lock, so a grab never waits for a copy.
#include "platform/linux/pipewire_streams.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace stepquill::platform {

void four_byte_to_rgb(const uint8_t* pixels, int64_t stride, int64_t width, int64_t height, PixelOrder order,
                      uint8_t* rgb, int64_t rgb_stride) {
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* in = pixels + y * stride;
    uint8_t* out = rgb + y * rgb_stride;
    for (int64_t x = 0; x < width; ++x, in += 4, out += 3) {
      out[0] = in[order.r];
      out[1] = in[order.g];
      out[2] = in[order.b];
    }
  }
}

namespace {

std::optional<PixelOrder> order_of(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx: case SPA_VIDEO_FORMAT_BGRA: return PixelOrder{2, 1, 0};
    case SPA_VIDEO_FORMAT_RGBx: case SPA_VIDEO_FORMAT_RGBA: return PixelOrder{0, 1, 2};
    case SPA_VIDEO_FORMAT_xRGB: case SPA_VIDEO_FORMAT_ARGB: return PixelOrder{1, 2, 3};
    case SPA_VIDEO_FORMAT_xBGR: case SPA_VIDEO_FORMAT_ABGR: return PixelOrder{3, 2, 1};
    default: return std::nullopt;
  }
}

constexpr size_t cursor_meta_size(size_t w, size_t h) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + w * h * 4;
}

struct Frame {
  int64_t width = 0, height = 0, stride = 0;
  PixelOrder order;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct PipeWireStreams::Impl {
  static constexpr const char* ENDED = "the desktop stopped sharing the screen";
  struct Stream {
    Impl* owner = nullptr;
    PortalStream portal;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_video_info_raw format{};
    std::optional<PixelOrder> order;
    Frame spare;  // the loop thread's only
    mutable std::mutex lock;
    Frame latest;  // under `lock`
  };

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  std::vector<std::unique_ptr<Stream>> streams;
  std::shared_ptr<CursorHistory> cursors;

  mutable std::mutex state_lock;
  std::condition_variable changed;
  uint64_t frames = 0;
  std::string failure;

  pw_registry* registry = nullptr;
  spa_hook core_listener{}, registry_listener{};

  // The first reason holds: what follows a stream's end is its consequence.
  void fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(state_lock);
    if (failure.empty()) failure = why;
    changed.notify_all();
  }

  static void on_state(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* s = static_cast<Stream*>(data);
    if (state == PW_STREAM_STATE_ERROR) s->owner->fail(error ? error : "the screen stream failed");
    // A stream that ran and came loose: its source is gone.
    if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_CONNECTING &&
        old != PW_STREAM_STATE_UNCONNECTED) {
      s->owner->fail(ENDED);
    }
  }

  // The desktop ended the sharing (its session closed, or revoked by the user): the
  // monitor's node leaves the graph.
  static void on_global_remove(void* data, uint32_t id) {
    auto* impl = static_cast<Impl*>(data);
    for (const auto& s : impl->streams) {
      if (s->portal.node_id == id) impl->fail(ENDED);
    }
  }

  static void on_core_error(void* data, uint32_t id, int, int res, const char* message) {
    if (id != PW_ID_CORE) return;
    static_cast<Impl*>(data)->fail(res == -EPIPE ? std::string("the connection to PipeWire was lost")
                                                 : std::string("PipeWire failed: ") + (message ? message : ""));
  }

  static void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Stream*>(data);
    if (!param || id != SPA_PARAM_Format) return;
    uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
        media_subtype != SPA_MEDIA_SUBTYPE_raw) {
      return;
    }
    spa_format_video_raw_parse(param, &s->format);
    s->order = order_of(s->format.format);

    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[3];
    // Frames in memory this process can read: there is no GPU to hand buffers to.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursor_meta_size(64, 64), cursor_meta_size(1, 1), cursor_meta_size(512, 512))));
    pw_stream_update_params(s->stream, params, 3);
  }

  static void on_process(void* data) {
    auto* s = static_cast<Stream*>(data);
    pw_buffer* with_pixels = nullptr;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(s->stream)) {
      s->owner->note_cursor(*s, buffer->buffer);
      const spa_data& d = buffer->buffer->datas[0];
      const bool has_pixels = buffer->buffer->n_datas > 0 && d.data && d.chunk && d.chunk->size > 0 &&
                              !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
      if (!has_pixels) {
        pw_stream_queue_buffer(s->stream, buffer);
        continue;
      }
      if (with_pixels) pw_stream_queue_buffer(s->stream, with_pixels);
      with_pixels = buffer;
    }
    if (!with_pixels) return;
    if (s->order) s->owner->keep_frame(*s, with_pixels->buffer->datas[0]);
    pw_stream_queue_buffer(s->stream, with_pixels);
  }

  void note_cursor(Stream& s, spa_buffer* buffer) {
    auto* cursor = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    // Id 0: the pointer is not over this monitor (or hidden), and its position means nothing.
    if (!cursor || !spa_meta_cursor_is_valid(cursor)) return;
    const auto width = int64_t(s.format.size.width), height = int64_t(s.format.size.height);
    if (cursor->position.x < 0 || cursor->position.y < 0 || cursor->position.x >= width || cursor->position.y >= height) {
      return;
    }
    cursors->add({monotonic_us(std::chrono::steady_clock::now()), double(s.portal.rect.left + cursor->position.x),
                  double(s.portal.rect.top + cursor->position.y)});
  }

  void keep_frame(Stream& s, const spa_data& d) {
    const int64_t width = s.format.size.width, height = s.format.size.height;
    const int64_t stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
    const size_t end = size_t(d.chunk->offset) + size_t(stride) * size_t(height - 1) + size_t(width) * 4;
    if (width <= 0 || height <= 0 || stride < width * 4 || end > d.maxsize) return;
    const auto* pixels = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
    s.spare.width = width;
    s.spare.height = height;
    s.spare.stride = width * 4;
    s.spare.order = *s.order;
    s.spare.bytes.resize(size_t(width) * size_t(height) * 4);
    for (int64_t y = 0; y < height; ++y) {
      std::memcpy(s.spare.bytes.data() + y * width * 4, pixels + y * stride, size_t(width) * 4);
    }
    {
      std::lock_guard<std::mutex> hold(s.lock);
      std::swap(s.latest, s.spare);
    }
    std::lock_guard<std::mutex> hold(state_lock);
    ++frames;
    changed.notify_all();
  }
};

PipeWireStreams::PipeWireStreams(int fd, const std::vector<PortalStream>& streams,
                                 std::shared_ptr<CursorHistory> cursors)
    : impl_(std::make_unique<Impl>()) {
  pw_init(nullptr, nullptr);
  Impl& impl = *impl_;
  impl.cursors = std::move(cursors);
  impl.loop = pw_thread_loop_new("stepquill-screen", nullptr);
  if (!impl.loop) throw ScreenError("the screen streams cannot be read (no PipeWire loop)");
  impl.context = pw_context_new(pw_thread_loop_get_loop(impl.loop), nullptr, 0);
  if (!impl.context) throw ScreenError("the screen streams cannot be read (no PipeWire context)");
  pw_thread_loop_lock(impl.loop);
  impl.core = fd >= 0 ? pw_context_connect_fd(impl.context, fd, nullptr, 0) : pw_context_connect(impl.context, nullptr, 0);
  if (!impl.core) {
    pw_thread_loop_unlock(impl.loop);
    throw ScreenError("the screen streams cannot be read (PipeWire refused the connection)");
  }
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &Impl::on_state;
    e.param_changed = &Impl::on_param_changed;
    e.process = &Impl::on_process;
    return e;
  }();
  static const pw_core_events core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = &Impl::on_core_error;
    return e;
  }();
  pw_core_add_listener(impl.core, &impl.core_listener, &core_events, &impl);
  static const pw_registry_events registry_events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = &Impl::on_global_remove;
    return e;
  }();
  impl.registry = pw_core_get_registry(impl.core, PW_VERSION_REGISTRY, 0);
  if (impl.registry) pw_registry_add_listener(impl.registry, &impl.registry_listener, &registry_events, &impl);
  for (const PortalStream& portal : streams) {
    auto s = std::make_unique<Impl::Stream>();
    s->owner = &impl;
    s->portal = portal;
    s->stream = pw_stream_new(impl.core, "stepquill-screen",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s->stream) continue;
    pw_stream_add_listener(s->stream, &s->listener, &events, s.get());
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle size_default = SPA_RECTANGLE(uint32_t(std::max<int64_t>(portal.rect.width, 1)),
                                               uint32_t(std::max<int64_t>(portal.rect.height, 1)));
    spa_rectangle size_min = SPA_RECTANGLE(1, 1), size_max = SPA_RECTANGLE(16384, 16384);
    // As often as the monitor changes: a compositor drops a change that comes too soon after
    // the last frame, and the latest frame then stays one change behind until the next.
    spa_fraction rate_default = SPA_FRACTION(60, 1), rate_min = SPA_FRACTION(0, 1), rate_max = SPA_FRACTION(1000, 1);
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
    pw_stream_connect(s->stream, PW_DIRECTION_INPUT, portal.node_id,
                      // A monitor's stream ends with its monitor, never relinked to another source.
                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                      PW_STREAM_FLAG_DONT_RECONNECT),
                      &format, 1);
    impl.streams.push_back(std::move(s));
  }
  pw_thread_loop_unlock(impl.loop);
  if (pw_thread_loop_start(impl.loop) < 0) throw ScreenError("the screen streams cannot be read (no PipeWire thread)");
}

PipeWireStreams::~PipeWireStreams() {
  Impl& impl = *impl_;
  if (impl.loop) pw_thread_loop_stop(impl.loop);
  for (auto& s : impl.streams) {
    if (s->stream) pw_stream_destroy(s->stream);
  }
  if (impl.registry) {
    spa_hook_remove(&impl.registry_listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(impl.registry));
  }
  if (impl.core) spa_hook_remove(&impl.core_listener);
  if (impl.core) pw_core_disconnect(impl.core);
  if (impl.context) pw_context_destroy(impl.context);
  if (impl.loop) pw_thread_loop_destroy(impl.loop);
}

bool PipeWireStreams::wait_for_frames(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(impl_->state_lock);
  return impl_->changed.wait_for(hold, limit, [&] {
    if (!impl_->failure.empty()) return true;
    return std::all_of(impl_->streams.begin(), impl_->streams.end(), [](const auto& s) {
      std::lock_guard<std::mutex> frame(s->lock);
      return !s->latest.bytes.empty();
    });
  }) && impl_->failure.empty();
}

std::vector<Rect> PipeWireStreams::rects() const {
  std::vector<Rect> list;
  for (const auto& s : impl_->streams) {
    Rect r = s->portal.rect;
    std::lock_guard<std::mutex> hold(s->lock);
    if (!s->latest.bytes.empty()) r.width = s->latest.width, r.height = s->latest.height;
    list.push_back(r);
  }
  return list;
}

std::vector<uint8_t> PipeWireStreams::rgb(const Rect& rect) const {
  if (rect.width <= 0 || rect.height <= 0) throw ScreenError("empty rectangle");
  std::vector<uint8_t> out(size_t(rect.width) * size_t(rect.height) * 3, 0);
  bool covered = false;
  for (const auto& s : impl_->streams) {
    std::lock_guard<std::mutex> hold(s->lock);
    const Frame& f = s->latest;
    if (f.bytes.empty()) continue;
    const Rect place{s->portal.rect.left, s->portal.rect.top, f.width, f.height};
    const int64_t left = std::max(rect.left, place.left), top = std::max(rect.top, place.top);
    const int64_t right = std::min(rect.left + rect.width, place.left + place.width);
    const int64_t bottom = std::min(rect.top + rect.height, place.top + place.height);
    if (right <= left || bottom <= top) continue;
    covered = true;
    four_byte_to_rgb(f.bytes.data() + (top - place.top) * f.stride + (left - place.left) * 4, f.stride, right - left,
                     bottom - top, f.order,
                     out.data() + ((top - rect.top) * rect.width + (left - rect.left)) * 3, rect.width * 3);
  }
  if (!covered) throw ScreenError("no screen stream shows that part of the desktop");
  return out;
}

uint64_t PipeWireStreams::frames_received() const {
  std::lock_guard<std::mutex> hold(impl_->state_lock);
  return impl_->frames;
}

std::string PipeWireStreams::failure() const {
  std::lock_guard<std::mutex> hold(impl_->state_lock);
  return impl_->failure;
}

}  // namespace stepquill::platform
