#pragma once
// Decoding of a call's named arguments, with the bridge's own errors naming the key and
// the command. Keys a command does not use are ignored; null counts as absent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko::bridge {

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned_integer(
      std::string_view key) const;
  std::expected<std::optional<std::int64_t>, std::string> optional_integer(
      std::string_view key) const;
  std::expected<std::string, std::string> string(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_string(
      std::string_view key) const;
  std::expected<nlohmann::json, std::string> object(std::string_view key) const;

  // The error for a value the command cannot take.
  std::string invalid(std::string_view key, std::string_view expected) const;

  // Arguments come as one object of named values; anything else is refused whole, also by
  // a command that reads no key, rather than read as if every key were missing.
  std::expected<void, std::string> check_object() const;
  // The error for a key given more than once: which value was meant is unknown.
  std::string repeated(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

// The arguments as a whole, checked only once the call is known to be allowed so that an
// unknown or refused call gets its own answer: an object, and no key given twice
// (`repeated_key`, found while the message was read).
std::expected<void, std::string> check_call_arguments(
    std::string_view name, const nlohmann::json& args,
    const std::optional<std::string>& repeated_key);

}  // namespace zelko::bridge
