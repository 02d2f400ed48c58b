# Writes a C++ source that holds a text file's bytes as a std::string_view
# constant, so a resource is built into the binary instead of read from disk.
#   cmake -DIN=<file> -DOUT=<source> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_text.cmake
# The header that declares the symbol is the package's own:
#   extern const std::string_view <name>;
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
# Every byte as a \x escape, so no byte of the text needs quoting rules.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.
#include <string_view>

namespace ${NAMESPACE} {
namespace {
constexpr char kData[] =
    \"${bytes}\";
}  // namespace
extern const std::string_view ${SYMBOL};
constinit const std::string_view ${SYMBOL}(kData, ${size});
}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
