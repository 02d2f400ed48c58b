// The peak resident memory of the children this test program has waited
// for, in MiB: the largest of them, so an upper bound for the last one.
#pragma once

#include <cstdint>

namespace zarn::testutil {

int64_t ChildrenPeakRSSMiB();

}  // namespace zarn::testutil
