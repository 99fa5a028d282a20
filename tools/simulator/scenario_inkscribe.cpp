// libinkscribe as a native handwriting client drives it: the handler for a
// surface and a writing rectangle, the ARGB canvas before the start, the
// gray8 and background canvases over the library's buffers after it, the
// callback counting the points handed back, then the pen, stop and delete.
#include "scenario_pen.h"
#include "sim.h"

namespace sim {

void RunInkscribeSession(Context& ctx, ScenarioResult& r) {
  r.skipped = true;
  r.skip_reason = "libinkscribe not available: the library is not part of this build";
}

}  // namespace sim
