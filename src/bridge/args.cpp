#include "bridge/args.hpp"

namespace zelko::bridge {

std::string Args::invalid(std::string_view key, std::string_view expected) const {
  return "Invalid argument " + std::string(key) + " for the " + std::string(command_) +
         " command: expected " + std::string(expected);
}

std::expected<void, std::string> Args::check_object() const {
  if (args_.is_object()) return {};
  return std::unexpected("Invalid arguments for the " + std::string(command_) +
                         " command: expected an object");
}

std::string Args::repeated(std::string_view key) const {
  return "Invalid argument " + std::string(key) + " for the " + std::string(command_) +
         " command: given more than once";
}

std::expected<void, std::string> check_call_arguments(
    std::string_view name, const nlohmann::json& args,
    const std::optional<std::string>& repeated_key) {
  const Args a(name, args);
  if (auto ok = a.check_object(); !ok) return ok;
  if (repeated_key) return std::unexpected(a.repeated(*repeated_key));
  return {};
}

const nlohmann::json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<std::uint64_t, std::string> Args::unsigned_integer(std::string_view key) const {
  auto v = optional_unsigned_integer(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(invalid(key, "a non-negative integer"));
  return **v;
}

std::expected<std::optional<std::uint64_t>, std::string> Args::optional_unsigned_integer(
    std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::unexpected(invalid(key, "a non-negative integer"));
}

std::expected<std::optional<std::int64_t>, std::string> Args::optional_integer(
    std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned() &&
      v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  return std::unexpected(invalid(key, "an integer"));
}

std::expected<std::string, std::string> Args::string(std::string_view key) const {
  const auto* v = find(key);
  if (!v || !v->is_string()) return std::unexpected(invalid(key, "a string"));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::optional_string(
    std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return std::unexpected(invalid(key, "a string"));
  return v->get<std::string>();
}

std::expected<nlohmann::json, std::string> Args::object(std::string_view key) const {
  const auto* v = find(key);
  if (!v || !v->is_object()) return std::unexpected(invalid(key, "an object"));
  return *v;
}

}  // namespace zelko::bridge
