// The YAML nesting bound and the reader behind it. At a small limit the
// bound must never count fewer levels than libyaml builds from the same
// text (the events it yields before it finishes or fails); an input that
// gets past it at the real limit is then read as config.yaml.
#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/core/env.h"
#include "base/text/yaml_nesting.h"
#include "internal/store/config_file.h"

namespace {

constexpr size_t kSmallLimit = 6;

size_t LibyamlDepth(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return 0;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  size_t depth = 0, deepest = 0;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) break;
    switch (event.type) {
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        if (++depth > deepest) deepest = depth;
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT: --depth; break;
      case YAML_STREAM_END_EVENT: done = true; break;
      default: break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!zarn::text::CheckYAMLNesting(text, kSmallLimit) && LibyamlDepth(text) > kSmallLimit) std::abort();
  (void)zarn::store::DecodeConfigFile(text, zarn::Env{});
  return 0;
}
