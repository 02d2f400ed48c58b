// libcurl, loaded on first use. Linking it outright makes the dynamic loader
// map its whole tree of TLS, Kerberos, LDAP, ... libraries at every start,
// even for commands that never send a request; so the library is opened the
// first time a request or a URL parse needs it, and called through pointers.
// <curl/curl.h> is included for its types and constants only.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <mutex>

#include "base/core/error.h"

namespace zarn::httpx::internal {

// The libcurl functions this package calls.
struct CurlApi {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  // Variadic like the C function: pass long, pointer, curl_off_t or callback
  // arguments exactly as the option expects.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_pause)(CURL*, int);
  const char* (*easy_strerror)(CURLcode);
  // Variadic like the C function: pass a pointer of the info's type.
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Large blocks freed and kept for the next request of one, as libcurl's
// memory functions use them: libcurl allocates its send buffer (up to 1 MiB)
// for every transfer and frees it when the transfer ends, and a fresh block
// of that size costs a page fault for each of its pages on first touch,
// often at a new place in the heap. Blocks below kMin are never kept.
class KeptBlocks {
 public:
  static constexpr size_t kMin = 512 * 1024;
  static constexpr size_t kMax = 8;  // about one per transfer at once

  // A kept block that holds `size` bytes (the smallest that does), or null.
  void* Take(size_t size);
  // Keeps `p` (a malloc'd block) when it is large and there is room;
  // false when the caller is to free it.
  bool Keep(void* p);
  size_t Count();

 private:
  std::mutex mu_;
  void* blocks_[kMax] = {};
  size_t sizes_[kMax] = {};
  size_t n_ = 0;
};

// Opens libcurl and runs its global set-up once per process; later calls
// return the same outcome. The error reads
// "http: cannot load libcurl.so.4: <reason>".
Result<const CurlApi*> LoadCurl();

// Starts LoadCurl on a thread of its own, once per process, so that a run
// that has just made a transport loads libcurl and its libraries while it
// prepares its first request; that request's LoadCurl then waits for the
// load already under way rather than starting it. Without a thread to
// spare, nothing starts and the first request loads it as before.
void StartLoadingCurl();

}  // namespace zarn::httpx::internal
