#include "pages/pending_navigation.hpp"

#include <utility>

#include "core/app.hpp"
#include "util/log.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The first non-empty "/"-separated segment, or "(root)".
std::string first_segment(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    if (!segment.empty()) return std::string(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return "(root)";
}

void add_fields(nlohmann::ordered_json& out, const NativeIntent& intent) {
  std::visit(Overloaded{
                 [&](const intent::Back&) { out["kind"] = "back"; },
                 [&](const intent::ReportIncident&) { out["kind"] = "reportIncident"; },
                 [&](const intent::Find&) { out["kind"] = "find"; },
                 [&](const intent::Place& p) {
                   out["kind"] = "place";
                   out["name"] = p.name;
                   out["reference"] = p.reference ? nlohmann::ordered_json(*p.reference)
                                                  : nlohmann::ordered_json(nullptr);
                 },
                 [&](const intent::Open& o) {
                   out["kind"] = "open";
                   out["path"] = o.path;
                 },
             },
             intent);
}

}  // namespace

bool is_navigation(const NativeIntent& intent) {
  return std::holds_alternative<intent::Place>(intent) ||
         std::holds_alternative<intent::Open>(intent);
}

nlohmann::ordered_json intent_json(const NativeIntent& intent) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  add_fields(out, intent);
  return out;
}

nlohmann::ordered_json delivery_json(const Delivery& delivery) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["deliveryId"] = delivery.delivery_id;
  add_fields(out, delivery.intent);
  return out;
}

std::string describe_intent(const NativeIntent& intent) {
  return std::visit(
      Overloaded{
          [](const intent::Back&) -> std::string { return "back"; },
          [](const intent::ReportIncident&) -> std::string { return "report an incident"; },
          [](const intent::Find&) -> std::string { return "find"; },
          [](const intent::Place& p) {
            return "place " + p.name + (p.reference ? ", at a reference" : "");
          },
          [](const intent::Open& o) { return "open " + first_segment(o.path); },
      },
      intent);
}

Delivery PendingNavigation::deliver(NativeIntent intent) {
  std::lock_guard lock(mutex_);
  pending_ = Delivery{++last_delivery_id_, std::move(intent)};
  return *pending_;
}

std::optional<Delivery> PendingNavigation::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void PendingNavigation::acknowledge(std::uint64_t delivery_id) {
  std::lock_guard lock(mutex_);
  if (pending_ && pending_->delivery_id == delivery_id) pending_.reset();
}

void PendingNavigation::clear() {
  std::lock_guard lock(mutex_);
  pending_.reset();
}

void dispatch_intent(App& app, NativeIntent intent) {
  log::info("native intent: " + describe_intent(intent));
  if (auto window = show_product_window(app, SettingsView::Closed); !window) {
    log::error("could not open a window for a native intent: " + window.error());
    return;
  }
  nlohmann::ordered_json payload;
  if (is_navigation(intent)) {
    // Only before set-up has made the state: nothing can be kept, so nothing is sent.
    if (!app.state.pending_navigation) return;
    payload = delivery_json(app.state.pending_navigation->deliver(std::move(intent)));
  } else {
    payload = intent_json(intent);
  }
  // Sent as built, so "deliveryId" stays the first key.
  const auto text =
      payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (auto sent = app.platform.host.emit_all("native-intent", text); !sent)
    log::warn("could not deliver a native intent: " + sent.error());
}

}  // namespace zelko
