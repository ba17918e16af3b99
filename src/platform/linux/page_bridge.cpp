// The page bridge of a window: the scripts that give pages window.zelko and relay their
// calls out of an isolated world, the content manager that injects them, the handler that
// passes each call to the host and answers it exactly once on the main thread, and the
// events held back until the page's first load.
#include "platform/linux/page_bridge.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/linux/glib_util.hpp"
#include "platform/linux/gtk_host.hpp"
#include "util/strict_json.hpp"

namespace zelko::platform::gtk {

std::string_view page_bridge_script() {
  return R"js((() => {
  if (window.zelko) return;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;

  // Events arrive as a name and the payload's JSON text; each listener gets its own parse.
  const deliver = (name, payloadText) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      let payload;
      try { payload = JSON.parse(payloadText); } catch (e) { return; }
      try { handler(payload); } catch (e) { console.error(e); }
    }
  };

  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function')
      throw new TypeError('listen(event, handler) needs an event name and a function');
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return () => { listeners.get(event)?.delete(entry); };
  };

  // Strings this long travel beside a call's or a reply's JSON text, one event each before
  // it, instead of being escaped into the text and parsed out of it again. A string is a
  // value shared by both script worlds, so handing one over is not a copy.
  const kBeside = 65536;
  const kMaxBeside = 8;
  let replyParts = [];
  document.addEventListener('zelko-reply-part', (event) => {
    if (typeof event.detail === 'string' && replyParts.length < kMaxBeside)
      replyParts.push(event.detail);
  });

  // Puts the strings sent beside a reply back where its "side" paths say (the shell wrote
  // them; a null holds each place), so the value equals the one the text alone would give.
  const placeReplyParts = (reply, parts) => {
    const paths = reply.side;
    if (paths === undefined && parts.length === 0) return true;
    if (!Array.isArray(paths) || paths.length !== parts.length) return false;
    for (let i = 0; i < paths.length; i++) {
      const path = paths[i];
      if (!Array.isArray(path) || path.length > 2) return false;
      if (path.length === 0) {
        if (reply.value !== null) return false;
        reply.value = parts[i];
        continue;
      }
      let holder = reply.value;
      for (const key of path.slice(0, -1)) {
        if (holder === null || typeof holder !== 'object' || !Object.hasOwn(holder, key)) return false;
        holder = holder[key];
      }
      const last = path[path.length - 1];
      if (holder === null || typeof holder !== 'object' || !Object.hasOwn(holder, last) ||
          holder[last] !== null) return false;
      holder[last] = parts[i];
    }
    delete reply.side;
    return true;
  };

  document.addEventListener('zelko-reply', (event) => {
    const parts = replyParts;
    replyParts = [];
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    const reply = answer.reply || {};
    if (reply.ok && !placeReplyParts(reply, parts)) call.reject('The call failed');
    else if (reply.ok) call.resolve(reply.value);
    // A failed call's reason is the shell's text itself.
    else call.reject(typeof reply.error === 'string' ? reply.error : 'The call failed');
  });

  const plain = (value) => value !== null && typeof value === 'object' &&
      Object.getPrototypeOf(value) === Object.prototype && !('toJSON' in value);
  // Lone surrogates stay in the text, which refuses them as it always has.
  const wellFormed = String.prototype.isWellFormed
      ? (s) => s.isWellFormed() : (s) => !/[\uD800-\uDFFF]/u.test(s);
  // The arguments with their large strings, and those of their direct child objects, taken
  // out into `parts` and a null left in each place, whose path goes into `paths`. Plain
  // objects are copied (each property read once, as JSON.stringify alone would), so the
  // caller's own objects stay as they were.
  const takeParts = (args, paths, parts) => {
    if (!plain(args)) return args;
    const take = (holder, key, path) => {
      const value = holder[key];
      if (typeof value === 'string' && value.length >= kBeside && parts.length < kMaxBeside &&
          wellFormed(value)) {
        holder[key] = null;
        paths.push(path);
        parts.push(value);
      }
    };
    const top = { ...args };
    for (const key of Object.keys(top)) {
      const value = top[key];
      if (typeof value === 'string') {
        take(top, key, [key]);
      } else if (plain(value)) {
        const child = { ...value };
        top[key] = child;
        for (const inner of Object.keys(child)) take(child, inner, [key, inner]);
      }
    }
    return top;
  };

  const send = (kind, name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    const paths = [], parts = [];
    try {
      const sent = takeParts(args === undefined ? {} : args, paths, parts);
      text = parts.length
          ? JSON.stringify({ id, kind, name: String(name), args: sent, side: paths })
          : JSON.stringify({ id, kind, name: String(name), args: sent });
    } catch (e) {
      reject('The arguments cannot be sent: ' + String(e?.message ?? e));
      return;
    }
    pending.set(id, { resolve, reject });
    for (const part of parts)
      document.dispatchEvent(new CustomEvent('zelko-call-part', { detail: part }));
    // The relay takes the call by cancelling the event; nobody taking it means this page
    // has no bridge, and the call fails at once rather than waiting forever.
    const taken = !document.dispatchEvent(
        new CustomEvent('zelko-call', { detail: text, cancelable: true }));
    if (!taken) {
      pending.delete(id);
      reject('The desktop bridge is not available on this page');
    }
  });

  const invoke = (command, args) => send('command', command, args);
  const setTitle = (title) => send('host', 'set_title', { title });
  const startDragging = () => send('host', 'start_dragging', {});

  Object.defineProperty(window, 'zelko', {
    value: Object.freeze({ invoke, listen, setTitle, startDragging }),
    writable: false, configurable: false });
  Object.defineProperty(window, '__zelkoDeliver', {
    value: deliver, writable: false, configurable: false });
})();)js";
}

std::string_view bridge_relay_script() {
  return R"js((() => {
  const handler = window.webkit?.messageHandlers?.zelko;
  if (!handler) return;
  const kMaxParts = 8;
  // A reply is its JSON text, or an array of that text and the strings sent beside it.
  const answer = (id, reply) => {
    let replyText = reply;
    if (Array.isArray(reply)) {
      replyText = reply[0];
      for (const part of reply.slice(1, 1 + kMaxParts))
        document.dispatchEvent(new CustomEvent('zelko-reply-part', { detail: String(part) }));
    }
    document.dispatchEvent(new CustomEvent('zelko-reply', {
      detail: '{"id":' + id + ',"reply":' + String(replyText) + '}' }));
  };
  // Large strings of the next call, sent just before it.
  let parts = [];
  document.addEventListener('zelko-call-part', (event) => {
    if (typeof event.detail === 'string' && parts.length < kMaxParts) parts.push(event.detail);
  });
  document.addEventListener('zelko-call', (event) => {
    const text = event.detail;
    const beside = parts;
    parts = [];
    if (typeof text !== 'string') return;
    // The page writes the id first; reading it off the front spares parsing big arguments.
    const match = /^\{"id":(\d{1,15}),/.exec(text);
    if (!match) return;
    const id = Number(match[1]);
    event.preventDefault();
    handler.postMessage(beside.length ? [text, ...beside] : text).then(
      (reply) => answer(id, reply),
      (error) => answer(id, JSON.stringify({ ok: false, error: String(error?.message ?? error) })));
  });
})();)js";
}

namespace {

// GVariant's framing offsets are as narrow as the container's total size allows.
std::size_t framed_size(std::size_t body, std::size_t offsets, std::size_t& width) {
  for (const std::size_t w : {1U, 2U, 4U}) {
    if (body + w * offsets <= (std::size_t{1} << (8 * w)) - 1) {
      width = w;
      return body + w * offsets;
    }
  }
  width = 8;
  return body + 8 * offsets;
}

void put_offset(char* at, std::size_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A {sv} entry holding a string: the key, the variant at the next multiple of 8 (its text,
// the text's NUL, a NUL and the type "s"), then the offset of the key's end.
std::size_t entry_size(std::string_view key, std::string_view text, std::size_t& width) {
  return framed_size(align8(key.size() + 1) + text.size() + 3, 1, width);
}

char* write_entry(char* at, std::string_view key, std::string_view text) {
  std::size_t width = 0;
  const std::size_t size = entry_size(key, text, width);
  char* const start = at;
  // Only the bytes around the texts are set: a large payload is written once, not cleared.
  std::memcpy(at, key.data(), key.size());
  std::memset(at + key.size(), 0, align8(key.size() + 1) - key.size());
  at += align8(key.size() + 1);
  std::memcpy(at, text.data(), text.size());
  at += text.size();
  at[0] = '\0';
  at[1] = '\0';
  at[2] = 's';
  put_offset(start + size - width, key.size() + 1, width);
  return start + size;
}

}  // namespace

GVariant* event_arguments(std::string_view event, std::string_view payload) {
  // Written in GVariant's serialised form in one buffer: a dictionary built entry by entry
  // is copied once more when WebKit reads it, which for a large payload is most of the
  // sending side's time. The payload is the JSON writer's text, so valid UTF-8 without NUL.
  std::size_t name_width = 0;
  std::size_t payload_width = 0;
  const std::size_t name_size = entry_size("name", event, name_width);
  const std::size_t payload_at = align8(name_size);
  const std::size_t body = payload_at + entry_size("payload", payload, payload_width);
  std::size_t width = 0;
  const std::size_t size = framed_size(body, 2, width);
  auto* data = static_cast<char*>(g_malloc(size));
  std::memset(write_entry(data, "name", event), 0, payload_at - name_size);
  write_entry(data + payload_at, "payload", payload);
  put_offset(data + body, name_size, width);
  put_offset(data + body + width, body, width);
  return g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, data, size, TRUE, g_free, data);
}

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

void PageBridge::deliver(WebKitWebView* view, const std::string& event,
                         const std::string& payload) {
  if (!view) return;
  if (!loaded_) {
    queued_.push(event, payload);
    return;
  }
  if (!host_.may_listen(window_)) return;
  webkit_web_view_call_async_javascript_function(
      view, "window.__zelkoDeliver && window.__zelkoDeliver(name, payload)", -1,
      event_arguments(event, payload), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageBridge::page_loaded(WebKitWebView* view) {
  if (loaded_) return;
  loaded_ = true;
  for (const auto& [name, payload] : queued_.take()) deliver(view, name, payload);
}

namespace {

// UTF-16 code units of well-formed UTF-8: one per sequence, two for a four-byte one.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    units += static_cast<std::size_t>((b & 0xC0) != 0x80);
    units += static_cast<std::size_t>((b & 0xF8) == 0xF0);
  }
  return units;
}

}  // namespace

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
