// GVariant's serialised form written by hand, for messages whose text is too large to copy
// through a builder.
#include "platform/linux/gvariant_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zelko::platform::gtk {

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

// The entry's key in front of its text, at `at` (the text itself is at the next multiple of
// 8 after the key), and its end after `text_size` bytes of text; the end of the entry.
char* frame_entry(char* at, std::string_view key, std::size_t text_size) {
  std::size_t width = 0;
  const std::size_t size = framed_size(align8(key.size() + 1) + text_size + 3, 1, width);
  char* const start = at;
  std::memcpy(at, key.data(), key.size());
  std::memset(at + key.size(), 0, align8(key.size() + 1) - key.size());
  at += align8(key.size() + 1) + text_size;
  at[0] = '\0';
  at[1] = '\0';
  at[2] = 's';
  put_offset(start + size - width, key.size() + 1, width);
  return start + size;
}

char* write_entry(char* at, std::string_view key, std::string_view text) {
  // Only the bytes around the texts are set: a large payload is written once, not cleared.
  std::memcpy(at + align8(key.size() + 1), text.data(), text.size());
  return frame_entry(at, key, text.size());
}

}  // namespace

GVariant* event_arguments(std::string_view event, std::string_view payload) {
  return event_arguments(event, std::string(payload), PayloadPart::Text);
}

GVariant* event_arguments(std::string_view event, std::string json, PayloadPart part) {
  // Written in GVariant's serialised form in one buffer: a dictionary built entry by entry
  // is copied once more when WebKit reads it, which for a large payload is most of the
  // sending side's time. The payload's text stays where `json` already holds it: only the
  // framing is written around it, so a large payload is neither copied into a new buffer nor
  // faulted in again. The payload is the JSON writer's text, so valid UTF-8 without NUL.
  const bool string_value = part == PayloadPart::StringValue && json.size() >= 2;
  const std::size_t text_size = string_value ? json.size() - 2 : json.size();
  std::size_t name_width = 0;
  std::size_t payload_width = 0;
  const std::size_t name_size = entry_size("name", event, name_width);
  const std::size_t payload_at = align8(name_size);
  const std::size_t text_at = payload_at + align8(sizeof "payload");
  const std::size_t body =
      payload_at + framed_size(align8(sizeof "payload") + text_size + 3, 1, payload_width);
  std::size_t width = 0;
  const std::size_t size = framed_size(body, 2, width);
  // A string's opening quote falls on the key's NUL, and its closing quote on the text's.
  json.insert(0, text_at - (string_value ? 1 : 0), '\0');
  json.resize(size);
  auto* owned = new std::string(std::move(json));
  char* data = owned->data();
  std::memset(write_entry(data, "name", event), 0, payload_at - name_size);
  frame_entry(data + payload_at, "payload", text_size);
  put_offset(data + body, name_size, width);
  put_offset(data + body + width, body, width);
  if (reinterpret_cast<std::uintptr_t>(data) % 8 != 0) {
    // GVariant needs its container aligned: copied into a buffer that is.
    void* copy = g_memdup2(data, size);
    delete owned;
    return g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, copy, size, TRUE, g_free, copy);
  }
  return g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, data, size, TRUE,
                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

}  // namespace zelko::platform::gtk
