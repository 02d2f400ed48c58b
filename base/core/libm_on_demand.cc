// The few maths functions the release binary calls from the C library's
// shared maths library (retry back-off, rounding of amounts, the TOML
// writer's column widths, the C++ runtime's long double conversions) are
// defined here and forwarded to that library, which is opened on the first
// call. Every run would otherwise map and relocate it at start, a fifth of
// the loader's work for `--version`, though most runs never call it. The
// results are the library's own, bit for bit.
//
// Linked into the release binary only (see cmake/static_deps.cmake), which
// then names no maths library at all; a maths function added elsewhere
// brings the library back, and the release build says which to add here.
#include <dlfcn.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The symbol `name` of `library`, looked up once; the process ends if it is
// missing (both come with every C library this binary runs on).
void* Resolve(const char* library, const char* name) {
  int saved = errno;  // a first call leaves errno as the function sets it
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  void* sym = lib ? dlsym(lib, name) : nullptr;
  if (!sym) {
    const char* why = dlerror();
    std::fprintf(stderr, "zarncli: cannot load %s from %s: %s\n", name, library, why ? why : "not found");
    std::abort();
  }
  errno = saved;
  return sym;
}

template <typename Fn>
Fn* Bound(const char* library, const char* name) {
  return reinterpret_cast<Fn*>(Resolve(library, name));
}

constexpr const char* kLibm = "libm.so.6";
// ldexp is in both libraries; the linker binds it to the maths library,
// which is named first, though the C library's is the same function and is
// loaded already.
constexpr const char* kLibc = "libc.so.6";

}  // namespace

// The headers above declare each function, so a definition that does not
// match the library's own signature fails to compile.
#define ZARN_FORWARD(library, ret, name, params, args)                        \
  extern "C" ret name params noexcept {                                       \
    static auto* const fn = Bound<ret params noexcept>(library, #name);       \
    return fn args;                                                           \
  }

ZARN_FORWARD(kLibm, double, pow, (double x, double y), (x, y))
ZARN_FORWARD(kLibm, double, exp2, (double x), (x))
ZARN_FORWARD(kLibm, double, log2, (double x), (x))
ZARN_FORWARD(kLibm, double, log10, (double x), (x))
ZARN_FORWARD(kLibm, double, floor, (double x), (x))
ZARN_FORWARD(kLibm, double, round, (double x), (x))
ZARN_FORWARD(kLibm, long long, llround, (double x), (x))
ZARN_FORWARD(kLibm, int, fegetround, (), ())
ZARN_FORWARD(kLibm, int, fesetround, (int mode), (mode))
ZARN_FORWARD(kLibc, double, ldexp, (double x, int e), (x, e))

#undef ZARN_FORWARD
