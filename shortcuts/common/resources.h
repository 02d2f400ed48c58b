// Which resources a profile may pick as its default for a modality: a
// "platform" profile the user's own inference endpoints, a plan profile the
// models of its plan. Always asked live; nothing is cached.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/cmdutil/factory.h"

namespace zarn::common {

struct ListedResource {
  std::string ID;          // endpoint id or model name
  std::string Modality;    // "text", "image", "video" or "unknown"
  std::string Confidence;  // "known" or "unknown"
};
ZARN_RECORD(ListedResource,
            ZARN_FIELD(ID, "id"),
            ZARN_FIELD(Modality, "modality"),
            ZARN_FIELD(Confidence, "confidence"));

// The line written for endpoints of unknown modality: their number, the
// modality asked for and their ids.
using UnknownWarningFormat =
    std::function<std::string(size_t count, std::string_view modality, const std::vector<std::string>& ids)>;

// `factory` is the one bound to the profile in question; `purpose` names the
// caller in the unsupported-type error (empty: "resource list"); `warn`
// empty writes the default warning line to `err`.
Result<std::vector<ListedResource>> ListResourcesByType(const Ctx& ctx, cmdutil::Factory& factory,
                                                        std::string_view profile_type, std::string_view modality,
                                                        std::string_view purpose, const UnknownWarningFormat& warn,
                                                        std::ostream& err);

}  // namespace zarn::common
