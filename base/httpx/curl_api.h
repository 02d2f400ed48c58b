// libcurl, loaded on first use. Linking it outright makes the dynamic loader
// map its whole tree of TLS, Kerberos, LDAP, ... libraries at every start,
// even for commands that never send a request; so the library is opened the
// first time a request or a URL parse needs it, and called through pointers.
// <curl/curl.h> is included for its types and constants only.
#pragma once

#include <curl/curl.h>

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

// Opens libcurl and runs its global set-up once per process; later calls
// return the same outcome. The error reads
// "http: cannot load libcurl.so.4: <reason>".
Result<const CurlApi*> LoadCurl();

}  // namespace zarn::httpx::internal
