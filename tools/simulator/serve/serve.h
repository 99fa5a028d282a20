// `simulator serve`: a web page on 127.0.0.1 to write on the simulated panel
// by hand, through a pen library, and watch the panel answer as the e-paper
// would.
#pragma once

#include "sim.h"

namespace sim {

// Runs until SIGINT or SIGTERM; the board, tap and Java VM of ctx are set up
// and attached. 0 after a clean stop, 1 when the server could not start (one
// error line printed).
int RunServe(Context& ctx);

}  // namespace sim
