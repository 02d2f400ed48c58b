#include "base/httpx/curl_api.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace zarn::httpx::internal {

void* KeptBlocks::Take(size_t size) {
  if (size < kMin) return nullptr;
  std::lock_guard lock(mu_);
  size_t best = n_;
  for (size_t i = 0; i < n_; ++i) {
    if (sizes_[i] >= size && (best == n_ || sizes_[i] < sizes_[best])) best = i;
  }
  if (best == n_) return nullptr;
  void* p = blocks_[best];
  --n_;
  blocks_[best] = blocks_[n_];
  sizes_[best] = sizes_[n_];
  return p;
}

bool KeptBlocks::Keep(void* p) {
  if (!p) return false;
  const size_t size = malloc_usable_size(p);
  if (size < kMin) return false;
  std::lock_guard lock(mu_);
  if (n_ == kMax) return false;
  blocks_[n_] = p;
  sizes_[n_] = size;
  ++n_;
  return true;
}

size_t KeptBlocks::Count() {
  std::lock_guard lock(mu_);
  return n_;
}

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

// libcurl's memory functions: the C library's, but for the large blocks.
// Never destroyed: libcurl may free a block until the process ends.
KeptBlocks& CurlBlocks() {
  static auto* kept = new KeptBlocks;
  return *kept;
}
void* CurlMalloc(size_t size) {
  if (void* p = CurlBlocks().Take(size)) return p;
  return std::malloc(size);
}
void CurlFree(void* p) {
  if (!CurlBlocks().Keep(p)) std::free(p);
}
void* CurlRealloc(void* p, size_t size) { return std::realloc(p, size); }
char* CurlStrdup(const char* s) { return ::strdup(s); }
void* CurlCalloc(size_t n, size_t size) { return std::calloc(n, size); }

Loaded Load() {
  Loaded out;
  // Never closed: handles and connection caches live until the process ends.
  // Bound lazily, as a program linked against libcurl binds it: a library
  // packaged with immediate binding is still bound in full at load, and the
  // others keep their jump slots writable either way (the slots lie outside
  // the part the loader seals). Binding every symbol of some thirty
  // libraries up front cost a sixth of a signed call's instructions and
  // sealed nothing more.
  void* lib = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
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
  CURLcode (*global_init_mem)(long, curl_malloc_callback, curl_free_callback, curl_realloc_callback,
                              curl_strdup_callback, curl_calloc_callback) = nullptr;
  ok &= Bind(lib, "curl_global_init_mem", global_init_mem, missing);
  if (!ok) {
    out.err = LoadError("missing symbol " + missing);
    return out;
  }
  if (CURLcode rc = global_init_mem(CURL_GLOBAL_DEFAULT, CurlMalloc, CurlFree, CurlRealloc, CurlStrdup, CurlCalloc);
      rc != CURLE_OK) {
    out.err = LoadError(std::string("global set-up failed: ") + a.easy_strerror(rc));
  }
  return out;
}

}  // namespace

void StartLoadingCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread([] { (void)LoadCurl(); }).detach();
    } catch (const std::system_error&) {
    }
  });
}

Result<const CurlApi*> LoadCurl() {
  static std::once_flag once;
  static Loaded* loaded = nullptr;  // never destroyed: used until exit
  std::call_once(once, [] { loaded = new Loaded(Load()); });
  if (loaded->err) return Fail(loaded->err);
  return &loaded->api;
}

}  // namespace zarn::httpx::internal
