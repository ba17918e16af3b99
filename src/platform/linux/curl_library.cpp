#include "platform/linux/curl_library.hpp"

#include <dlfcn.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace zelko::platform {
namespace {

constexpr const char* kCurlFile = "libcurl.so.4";

template <typename F>
bool find(void* lib, const char* name, F& into, std::string& missing) {
  into = reinterpret_cast<F>(dlsym(lib, name));
  if (!into && missing.empty()) missing = name;
  return into != nullptr;
}

std::expected<CurlLibrary, std::string> load_and_set_up() {
  auto lib = load_curl(kCurlFile);
  if (!lib) return lib;
  if (const CURLcode code = lib->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return std::unexpected(std::string("libcurl could not be set up: ") + lib->easy_strerror(code));
  return lib;
}

// Joined at exit: the process does not end while the loader is inside the dynamic linker.
struct Loader {
  ~Loader() {
    if (thread.joinable()) thread.join();
  }
  std::once_flag started;
  std::thread thread;
};

// What waits on the main loop for the loading thread. The thread wakes the loop through an
// eventfd of its own rather than GLib's cross-thread calls: only the main thread touches the
// main loop.
struct Waiting {
  std::mutex mutex;
  bool loaded = false;
  int wake = -1;  // the eventfd the main loop watches while something waits
  std::vector<std::function<void()>> then;
};

Waiting& waiting() {
  static auto* w = new Waiting;  // never destroyed, like the library itself
  return *w;
}

// Main thread, once the loading thread has written to the eventfd.
gboolean run_waiters(gint fd, GIOCondition, gpointer) noexcept {
  eventfd_t count = 0;
  (void)eventfd_read(fd, &count);
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(waiting().mutex);
    ready.swap(waiting().then);
    waiting().wake = -1;
  }
  ::close(fd);
  for (auto& task : ready) {
    try {
      task();
    } catch (...) {
      // A waiter's failure stays its own.
    }
  }
  return G_SOURCE_REMOVE;
}

void load_then_wake_waiters() {
  (void)curl_library();
  int wake = -1;
  {
    std::lock_guard lock(waiting().mutex);
    waiting().loaded = true;
    wake = waiting().wake;
  }
  // Only the main loop closes it, once woken by this.
  if (wake >= 0) (void)!::eventfd_write(wake, 1);
}

}  // namespace

std::expected<CurlLibrary, std::string> load_curl(const char* file) {
  void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return std::unexpected(std::string("libcurl could not be loaded: ") + (why ? why : file));
  }
  CurlLibrary f;
  std::string missing;
  find(lib, "curl_global_init", f.global_init, missing);
  find(lib, "curl_easy_init", f.easy_init, missing);
  find(lib, "curl_easy_setopt", f.easy_setopt, missing);
  find(lib, "curl_easy_perform", f.easy_perform, missing);
  find(lib, "curl_easy_getinfo", f.easy_getinfo, missing);
  find(lib, "curl_easy_reset", f.easy_reset, missing);
  find(lib, "curl_easy_cleanup", f.easy_cleanup, missing);
  find(lib, "curl_easy_strerror", f.easy_strerror, missing);
  find(lib, "curl_slist_append", f.slist_append, missing);
  find(lib, "curl_slist_free_all", f.slist_free_all, missing);
  find(lib, "curl_multi_init", f.multi_init, missing);
  find(lib, "curl_multi_setopt", f.multi_setopt, missing);
  find(lib, "curl_multi_add_handle", f.multi_add_handle, missing);
  find(lib, "curl_multi_remove_handle", f.multi_remove_handle, missing);
  find(lib, "curl_multi_socket_action", f.multi_socket_action, missing);
  find(lib, "curl_multi_info_read", f.multi_info_read, missing);
  find(lib, "curl_multi_cleanup", f.multi_cleanup, missing);
  if (!missing.empty()) {
    dlclose(lib);
    return std::unexpected(std::string("libcurl could not be loaded: ") + file + " has no " +
                           missing);
  }
  return f;  // stays loaded: its functions are used until the process ends
}

const std::expected<CurlLibrary, std::string>& curl_library() noexcept {
  // Made once also when threads race for it, which covers libcurl versions whose global
  // init is not thread-safe. Never destroyed: a transfer may outlast static destruction.
  static const auto* loaded = new std::expected<CurlLibrary, std::string>(load_and_set_up());
  return *loaded;
}

void start_loading_curl() {
  static Loader loader;
  std::call_once(loader.started, [] { loader.thread = std::thread(load_then_wake_waiters); });
}

void when_curl_loaded(std::function<void()> then) {
  {
    std::lock_guard lock(waiting().mutex);
    if (!waiting().loaded) {
      if (waiting().wake < 0) {
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Without one, the request waits on this thread instead (below).
        if (wake >= 0) {
          waiting().wake = wake;
          g_unix_fd_add(wake, G_IO_IN, &run_waiters, nullptr);
        }
      }
      if (waiting().wake >= 0) {
        waiting().then.push_back(std::move(then));
        then = nullptr;
      }
    }
  }
  if (!then) {
    // Loaded elsewhere already (a worker's request): the thread still finds it at once.
    start_loading_curl();
    return;
  }
  (void)curl_library();
  then();
}

}  // namespace zelko::platform
