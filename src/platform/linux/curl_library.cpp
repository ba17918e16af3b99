#include "platform/linux/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <thread>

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
  std::call_once(loader.started, [] { loader.thread = std::thread([] { (void)curl_library(); }); });
}

}  // namespace zelko::platform
