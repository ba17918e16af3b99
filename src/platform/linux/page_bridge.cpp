// The page bridge of a window: the scripts that give pages window.zelko and relay their
// calls out of an isolated world (page_bridge.js and bridge_relay.js beside this file), the
// content manager that injects them, the handler that passes each call to the host and
// answers it exactly once on the main thread, and the events held back until the page's
// first load.
#include "platform/linux/page_bridge.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/linux/glib_util.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/gvariant_writer.hpp"
#include "util/embedded.hpp"
#include "util/strict_json.hpp"

// The scripts beside this file, compiled in (cmake/embed.cmake).
extern const zelko::EmbeddedFile zelko_bridge_script_files[];
extern const std::size_t zelko_bridge_script_files_count;

namespace zelko::platform::gtk {

namespace {

std::string_view bridge_script(std::string_view name) {
  const std::span<const EmbeddedFile> files(zelko_bridge_script_files,
                                            zelko_bridge_script_files_count);
  const EmbeddedFile* file = find_embedded(files, name);
  return file ? file->data : std::string_view{};
}

}  // namespace

std::string_view page_bridge_script() { return bridge_script("page_bridge.js"); }

std::string_view bridge_relay_script() { return bridge_script("bridge_relay.js"); }

WebKitUserContentManager* PageBridge::create_content_manager() {
  // One content manager per window, so a message names its window. The handler lives in
  // an isolated world, reached through a relay injected into top frames of the allowed
  // origins only: frames and other pages cannot call it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* page_script = webkit_user_script_new(
      std::string(page_bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_script_unref(page_script);
  std::vector<const char*> allow;
  for (const auto& origin : host_.bridge_origins()) allow.push_back(origin.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(bridge_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                        kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::zelko",
                   G_CALLBACK(on_message), this);
  return content;
}

EventPayload::EventPayload(std::string json) : json_(std::move(json)) {
  // A string is immutable, so every listener may share it: the page need not parse it.
  const auto inner = unescaped_json_string(json_);
  string_value_ = inner.has_value();
  text_ = inner ? *inner : std::string_view(json_);
}

EventPayload::~EventPayload() {
  if (arguments_) g_variant_unref(arguments_);
}

std::string EventPayload::json() const {
  if (!string_value_) return std::string(text_);
  std::string out;
  out.reserve(text_.size() + 2);
  out += '"';
  out += text_;
  out += '"';
  return out;
}

GVariant* EventPayload::arguments(std::string_view event) {
  if (!arguments_) {
    arguments_ = g_variant_ref_sink(event_arguments(
        event, std::move(json_), string_value_ ? PayloadPart::StringValue : PayloadPart::Text));
    const char* text = nullptr;
    g_variant_lookup(arguments_, "payload", "&s", &text);
    text_ = std::string_view(text ? text : "", text_.size());
  }
  return arguments_;
}

void PageBridge::deliver(WebKitWebView* view, const std::string& event, EventPayload& payload) {
  if (!view) return;
  if (page_ == Page::NotStarted) {
    queued_.push_before_load(event, [&payload] { return payload.json(); });
    return;
  }
  if (page_ == Page::Loading) {
    queued_.push(event, payload.json());
    return;
  }
  if (!host_.may_listen(window_)) return;
  webkit_web_view_call_async_javascript_function(
      view,
      payload.is_string() ? "window.__zelkoDeliver && window.__zelkoDeliver(name, payload, true)"
                          : "window.__zelkoDeliver && window.__zelkoDeliver(name, payload)",
      -1, payload.arguments(event), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageBridge::page_loaded(WebKitWebView* view) {
  if (page_ == Page::Loaded) return;
  page_ = Page::Loaded;
  for (auto& [name, json] : queued_.take()) {
    EventPayload payload(std::move(json));
    deliver(view, name, payload);
  }
}

namespace {

// UTF-16 code units of well-formed UTF-8: one per sequence, two for a four-byte one. Eight
// bytes at a time (a large argument's text is counted on every call): each byte that does
// not continue a sequence starts one, and a four-byte lead adds a second unit.
std::size_t utf16_units(std::string_view utf8) {
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const char* data = utf8.data();
  const std::size_t size = utf8.size();
  std::size_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if ((w & kHighs) == 0) {
      units += 8;
      continue;
    }
    // Bit 7 of each byte, from the bits below it moved up: 10xxxxxx and 11110xxx.
    const std::uint64_t continuing = w & ~(w << 1) & kHighs;
    const std::uint64_t four_byte_lead = w & (w << 1) & (w << 2) & (w << 3) & ~(w << 4) & kHighs;
    units += 8 - static_cast<std::size_t>(std::popcount(continuing)) +
             static_cast<std::size_t>(std::popcount(four_byte_lead));
  }
  for (; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    units += static_cast<std::size_t>((b & 0xC0) != 0x80);
    units += static_cast<std::size_t>((b & 0xF8) == 0xF0);
  }
  return units;
}

}  // namespace

std::optional<std::string_view> unescaped_json_string(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  const std::string_view inner = json.substr(1, json.size() - 2);
  // Any escape, or a quote inside (not a single string), is left to the page's parser.
  if (inner.find('\\') != std::string_view::npos || inner.find('"') != std::string_view::npos)
    return std::nullopt;
  return inner;
}

std::optional<std::string> page_string_bytes(JSCValue* value, std::size_t room) {
  const GlibPtr<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  const std::string_view converted(data ? data : "", size);
  // The conversion stops at an unpaired surrogate without saying so: what was read must
  // account for every code unit of the page's string.
  const GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
  if (!jsc_value_is_number(length.get()) ||
      jsc_value_to_double(length.get()) != static_cast<double>(utf16_units(converted)))
    return std::nullopt;
  std::string text;
  text.reserve(converted.size() + room);
  text.assign(converted);
  return text;
}

namespace {

// A page's string as UTF-8, with `room` spare bytes reserved after it; a lone surrogate
// makes the whole message invalid.
std::string string_bytes(JSCValue* value, std::size_t room) {
  auto text = page_string_bytes(value, room);
  if (!text) throw std::invalid_argument("a bridge message string with an unpaired surrogate");
  return std::move(*text);
}

// A string for the page made from `text` as it is: a large one is not copied again.
JSCValue* string_value(JSCContext* context, std::string text) {
  auto* owned = new std::string(std::move(text));
  const GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned));
  return jsc_value_new_string_from_bytes(context, bytes.get());
}

}  // namespace

// A page's call: answered later, from whichever thread finishes it, always on this one.
gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* bridge = static_cast<PageBridge*>(self);
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  // The page call handler answers everything it is given, so anything thrown here came
  // before it was reached: answer here, as nothing may leave a C callback.
  try {
    auto pending = std::shared_ptr<Pending>(
        new Pending{webkit_script_message_reply_ref(reply),
                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))},
        [](Pending* p) {
          webkit_script_message_reply_unref(p->reply);
          g_object_unref(p->context);
          delete p;
        });
    std::string text;
    std::vector<std::string> side;
    if (jsc_value_is_array(message)) {
      // A call with large strings beside its text: [text, string, ...].
      const GObjectPtr<JSCValue> length(jsc_value_object_get_property(message, "length"));
      const auto count = jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
      if (count < 2 || count > 1 + kMaxPageCallSide)
        throw std::invalid_argument("a bridge message with too many strings");
      for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
        const GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(message, i));
        if (!jsc_value_is_string(item.get()))
          throw std::invalid_argument("a bridge message part that is not a string");
        if (i == 0)
          text = string_bytes(item.get(), kJsonReadPadding);
        else
          side.push_back(string_bytes(item.get(), 0));
      }
    } else {
      text = string_bytes(message, kJsonReadPadding);
    }

    GtkHost& host = bridge->host_;
    auto send_back = [&host, pending](std::string reply_json, std::vector<std::string> parts) {
      auto finish = [pending, json = std::move(reply_json), parts = std::move(parts)]() mutable {
        JSCContext* context = pending->context;
        if (parts.empty()) {
          const GObjectPtr<JSCValue> value(string_value(context, std::move(json)));
          webkit_script_message_reply_return_value(pending->reply, value.get());
          return;
        }
        // The text and the strings beside it, each handed over as its bytes.
        const GlibPtr<GPtrArray, g_ptr_array_unref> items(g_ptr_array_new_with_free_func(g_object_unref));
        g_ptr_array_add(items.get(), string_value(context, std::move(json)));
        for (auto& part : parts) g_ptr_array_add(items.get(), string_value(context, std::move(part)));
        const GObjectPtr<JSCValue> value(jsc_value_new_array_from_garray(context, items.get()));
        webkit_script_message_reply_return_value(pending->reply, value.get());
      };
      if (g_main_context_is_owner(g_main_context_default()))
        finish();
      else
        host.post_to_main(std::move(finish));
    };
    host.page_call(PageCall{
        .window_label = bridge->window_.label(),
        .page_url = bridge->window_.page_url(),
        .message = std::move(text),
        .reply = [send_back](std::string reply_json) { send_back(std::move(reply_json), {}); },
        .side = std::move(side),
        .reply_beside = send_back,
    });
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "The bridge message is not valid");
  }
  return TRUE;
}

}  // namespace zelko::platform::gtk
