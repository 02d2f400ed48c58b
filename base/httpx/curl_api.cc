#include "base/httpx/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace zarn::httpx::internal {

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
  CurlApi api{};
  Error err;
};

Error LoadError(const std::string& reason) {
  return Error::New(std::string("http: cannot load ") + kLibrary + ": " + reason);
}

// Fills one pointer; the declared C function only lends its type, so the
// pointer types cannot drift from the header.
template <typename Fn>
bool Bind(void* lib, const char* name, Fn*& slot, std::string& missing) {
  void* sym = dlsym(lib, name);
  if (!sym) {
    if (missing.empty()) missing = name;
    return false;
  }
  slot = reinterpret_cast<Fn*>(sym);
  return true;
}

Loaded Load() {
  Loaded out;
  // Never closed: handles and connection caches live until the process ends.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    out.err = LoadError(why ? why : "unknown error");
    return out;
  }
  CurlApi& a = out.api;
  std::string missing;
  bool ok = true;
  ok &= Bind(lib, "curl_easy_init", a.easy_init, missing);
  ok &= Bind(lib, "curl_easy_cleanup", a.easy_cleanup, missing);
  ok &= Bind(lib, "curl_easy_reset", a.easy_reset, missing);
  ok &= Bind(lib, "curl_easy_setopt", a.easy_setopt, missing);
  ok &= Bind(lib, "curl_easy_pause", a.easy_pause, missing);
  ok &= Bind(lib, "curl_easy_strerror", a.easy_strerror, missing);
  ok &= Bind(lib, "curl_easy_getinfo", a.easy_getinfo, missing);
  ok &= Bind(lib, "curl_multi_init", a.multi_init, missing);
  ok &= Bind(lib, "curl_multi_cleanup", a.multi_cleanup, missing);
  ok &= Bind(lib, "curl_multi_add_handle", a.multi_add_handle, missing);
  ok &= Bind(lib, "curl_multi_remove_handle", a.multi_remove_handle, missing);
  ok &= Bind(lib, "curl_multi_perform", a.multi_perform, missing);
  ok &= Bind(lib, "curl_multi_poll", a.multi_poll, missing);
  ok &= Bind(lib, "curl_multi_info_read", a.multi_info_read, missing);
  ok &= Bind(lib, "curl_multi_strerror", a.multi_strerror, missing);
  ok &= Bind(lib, "curl_slist_append", a.slist_append, missing);
  ok &= Bind(lib, "curl_slist_free_all", a.slist_free_all, missing);
  CURLcode (*global_init)(long) = nullptr;
  ok &= Bind(lib, "curl_global_init", global_init, missing);
  if (!ok) {
    out.err = LoadError("missing symbol " + missing);
    return out;
  }
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.err = LoadError(std::string("global set-up failed: ") + a.easy_strerror(rc));
  }
  return out;
}

}  // namespace

Result<const CurlApi*> LoadCurl() {
  static std::once_flag once;
  static Loaded* loaded = nullptr;  // never destroyed: used until exit
  std::call_once(once, [] { loaded = new Loaded(Load()); });
  if (loaded->err) return Fail(loaded->err);
  return &loaded->api;
}

}  // namespace zarn::httpx::internal
