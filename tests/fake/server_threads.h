// How many requests each fake server started afterwards serves at once (16
// unless set). A benchmark whose peer holds every answer for a while raises
// it, so that all the requests the tool has in flight are held together
// instead of queueing behind the busy workers.
#pragma once

namespace zarn::fake {

void SetServerThreads(int n);

}  // namespace zarn::fake
