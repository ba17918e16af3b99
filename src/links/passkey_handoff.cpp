#include "links/passkey_handoff.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <span>

#include <sodium.h>

#include "api/device_identity.hpp"
#include "api/endpoints.hpp"
#include "api/native_api.hpp"
#include "api/session_lifecycle.hpp"
#include "core/app.hpp"
#include "links/deep_links.hpp"
#include "links/exchange.hpp"
#include "links/handoff_expiry.hpp"
#include "util/log.hpp"
#include "util/task_pool.hpp"
#include "windows/external_links.hpp"
#include "windows/labels.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

constexpr std::size_t kVerifierBytes = 32;

// Without a random source no verifier can be secret: there is no safe way on.
void fill_random(std::span<unsigned char> out) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    log::error("the operating system's random source is unavailable");
    log::flush();
    std::abort();
  }
  randombytes_buf(out.data(), out.size());
}

std::string base64url(std::span<const unsigned char> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

nlohmann::ordered_json copied(const nlohmann::json& answer, const char* key) {
  const auto it = answer.find(key);
  return it == answer.end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(*it);
}

platform::Status emit_outcome(App& app, std::string_view event,
                              const nlohmann::ordered_json& payload) {
  return app.platform.host.emit_all(
      event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void announce_late(App& app) {
  if (app.platform.host.has_window(kProductLabel))
    (void)emit_outcome(app, "passkey-handoff-late", nullptr);
}

// Windows are made on the main thread; the redemption runs on a worker. A cancel or a new
// hand-off may run on the main thread after the worker's check and before this, so `claim`
// checks once more just before the outcome is shown; when it fails, `stale` runs instead.
void deliver(App& app, nlohmann::ordered_json outcome, std::function<bool()> claim,
             std::function<void()> stale) {
  app.platform.host.post_to_main([&app, outcome = std::move(outcome), claim = std::move(claim),
                                  stale = std::move(stale)] {
    if (!claim()) {
      stale();
      return;
    }
    if (!show_product_window(app, SettingsView::Closed)) {
      log::warn("could not open a window for a passkey hand-off outcome");
      return;
    }
    if (!emit_outcome(app, "passkey-handoff", outcome))
      log::warn("could not deliver a passkey hand-off outcome");
  });
}

// A registration outcome is held first, so it survives a page that stopped waiting.
void deliver_added(App& app, HandoffState& handoff, nlohmann::ordered_json outcome,
                   std::uint64_t pending_generation, std::uint64_t late_generation) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(handoff.mutex);
    if (handoff.late_generation != late_generation) return;  // signed out meanwhile
    ticket = ++handoff.last_ticket;
    handoff.late_added.push_back({std::move(outcome), ticket, late_generation});
  }
  bool waiting = false;
  bool others_held = false;
  {
    std::lock_guard lock(handoff.mutex);
    waiting = handoff.pending_generation == pending_generation;
    others_held = std::ranges::any_of(handoff.late_added,
                                      [&](const HeldAdded& held) { return held.ticket != ticket; });
  }
  if (!waiting) {
    announce_late(app);
    return;
  }
  if (others_held) announce_late(app);
  nlohmann::ordered_json added;
  added["kind"] = "added";
  added["ticket"] = ticket;
  // The outcome is held already: a page that stopped waiting meanwhile hears of it as late.
  deliver(
      app, std::move(added),
      [&handoff, pending_generation] {
        std::lock_guard lock(handoff.mutex);
        return handoff.pending_generation == pending_generation;
      },
      [&app] { announce_late(app); });
}

}  // namespace

std::string handoff_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url(digest);
}

nlohmann::ordered_json refused_outcome() { return {{"kind", "refused"}}; }

nlohmann::ordered_json outcome_of(HandoffPurpose purpose, const nlohmann::json& answer) {
  if (!answer.is_object()) return refused_outcome();
  nlohmann::ordered_json out;
  switch (purpose) {
    case HandoffPurpose::SignIn: {
      if (answer.value("signedIn", nlohmann::json()) != true) return refused_outcome();
      out["kind"] = "signed-in";
      out["firstConfirmation"] = answer.value("firstConfirmation", nlohmann::json()) == true;
      return out;
    }
    case HandoffPurpose::Prove:
      if (answer.value("outcome", nlohmann::json()) != "proved") return refused_outcome();
      out["kind"] = "proved";
      out["minutes"] = copied(answer, "minutes");
      return out;
    case HandoffPurpose::Register:
      if (answer.value("outcome", nlohmann::json()) != "added") return refused_outcome();
      out["kind"] = "added";
      for (const char* key : {"credentialId", "name", "suggested", "recoveryCodes"})
        out[key] = copied(answer, key);
      return out;
  }
  return refused_outcome();
}

std::expected<nlohmann::ordered_json, std::string> prepare_passkey_handoff(
    App& app, HandoffPurpose purpose, std::optional<std::string> continuation) {
  if (!app.state.handoff || !app.state.native_api)
    return std::unexpected("The hand-off could not start");
  std::array<unsigned char, kVerifierBytes> bytes{};
  fill_random(bytes);
  std::string verifier = base64url(bytes);
  const std::string challenge = handoff_challenge(verifier);
  const auto expires_at = app.services.clock.now() + kHandoffLifetime;
  {
    HandoffState& handoff = *app.state.handoff;
    std::lock_guard lock(handoff.mutex);
    handoff.pending =
        PendingHandoff{std::move(verifier), std::move(continuation), expires_at, purpose};
    ++handoff.pending_generation;
  }
  const auto device = api::describe_device(app.state.native_api->device_id);
  nlohmann::ordered_json prepared;
  prepared["challenge"] = challenge;
  prepared["deviceLabel"] = device.label;
  prepared["devicePlatform"] = device.platform;
  return prepared;
}

void open_passkey_handoff(App& app, std::string_view handoff_id, std::string_view expires_at,
                          HandoffOpened done) {
  const std::string origin = api::api_app_origin(api::api_endpoints(app.services.config));
  if (!is_secret(handoff_id)) return done(std::unexpected("The hand-off id is not valid"));
  const auto base = url::parse(origin);
  auto target = base ? url::parse("/passkey/desktop", &*base) : std::unexpected(base.error());
  if (!target) return done(std::unexpected("The app origin is not valid"));
  target->set_hash(handoff_id);
  if (!can_open_external(*target)) return done(std::unexpected("The app origin is not valid"));

  const auto lifetime = handoff_lifetime(expires_at, app.services.clock.wall_time());
  std::chrono::nanoseconds remaining = lifetime;
  if (app.state.handoff) {
    HandoffState& handoff = *app.state.handoff;
    const auto now = app.services.clock.now();
    std::lock_guard lock(handoff.mutex);
    if (handoff.pending) {
      handoff.pending->expires_at = std::min(handoff.pending->expires_at, now + lifetime);
      remaining = std::max(std::chrono::nanoseconds::zero(), handoff.pending->expires_at - now);
    }
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
  const auto answer = static_cast<std::uint64_t>(std::max<std::int64_t>(0, millis));

  // The opener answers once the launch has started or failed, which may be after this
  // returns: the page waits for that answer, so a browser that cannot start is its error.
  app.platform.opener.open_uri(
      std::string(target->href()), [done = std::move(done), answer](platform::Status status) {
        if (status) return done(answer);
        // The error text may quote the address, which carries the hand-off id.
        log::warn("could not open the browser for a passkey hand-off");
        done(std::unexpected("Your browser could not be opened."));
      });
}

void cancel_passkey_handoff(App& app) {
  if (app.state.handoff) app.state.handoff->drop_pending();
}

nlohmann::ordered_json take_late_passkey_added(App& app, std::optional<std::uint64_t> ticket) {
  if (!app.state.handoff) return nullptr;
  HandoffState& handoff = *app.state.handoff;
  std::lock_guard lock(handoff.mutex);
  auto& held = handoff.late_added;
  const auto it = ticket ? std::ranges::find(held, *ticket, &HeldAdded::ticket) : held.begin();
  if (it == held.end()) return nullptr;
  HeldAdded entry = std::move(*it);
  held.erase(it);
  if (entry.generation != handoff.late_generation) return nullptr;
  return std::move(entry.outcome);
}

void redeem(App& app, const std::string& code) {
  if (!app.state.handoff || !app.state.native_api) return;
  HandoffState& handoff = *app.state.handoff;
  api::NativeApiState& native = *app.state.native_api;

  const auto now = app.services.clock.now();
  PendingHandoff pending;
  std::uint64_t pending_generation = 0;
  std::uint64_t late_generation = 0;
  {
    std::lock_guard lock(handoff.mutex);
    if (!handoff.pending) return;
    pending = std::move(*handoff.pending);
    handoff.pending.reset();
    pending_generation = handoff.pending_generation;
    late_generation = handoff.late_generation;
  }
  if (now >= pending.expires_at) return;

  nlohmann::json body = nlohmann::json::object();  // sorted keys
  body["code"] = code;
  body["verifier"] = pending.verifier;
  if (pending.purpose == HandoffPurpose::SignIn) {
    const auto device = api::describe_device(native.device_id);
    if (pending.continuation) body["continuation"] = *pending.continuation;
    body["deviceId"] = device.id;
    body["deviceLabel"] = device.label;
    body["devicePlatform"] = device.platform;
  }
  auto result = api::exchange(app, native, pending.purpose, body);

  if (result.outcome.value("kind", "") == "added") {
    deliver_added(app, handoff, std::move(result.outcome), pending_generation, late_generation);
    return;
  }
  const bool signed_in = result.outcome.value("kind", "") == "signed-in";
  bool waiting = false;
  {
    std::lock_guard lock(handoff.mutex);
    waiting = handoff.pending_generation == pending_generation;
  }
  if (!waiting) {
    if (signed_in) api::revoke_unwanted_session(app, native, result.set_cookies);
    return;
  }
  // The sign-in takes effect on the main thread, with the last check and under the hand-off
  // lock, so neither a cancel there nor a session change on a worker slips in between.
  auto claim = [&handoff, &native, pending_generation, url = result.url,
                cookies = result.set_cookies] {
    std::lock_guard lock(handoff.mutex);
    if (handoff.pending_generation != pending_generation) return false;
    if (url && !cookies.empty()) native.jar->set_cookies(cookies, *url);
    return true;
  };
  // The revocation waits for the service: never on the main thread.
  auto stale = [&app, &native, signed_in, cookies = std::move(result.set_cookies)] {
    if (!signed_in) return;
    app.services.tasks.spawn(
        [&app, &native, cookies] { api::revoke_unwanted_session(app, native, cookies); });
  };
  deliver(app, std::move(result.outcome), std::move(claim), std::move(stale));
}

}  // namespace zelko
