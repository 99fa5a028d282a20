// `simulator serve`: a web page on 127.0.0.1 to write on the simulated panel
// by hand, through a pen library, and watch the panel answer as the e-paper
// would.
#pragma once

#include <memory>

#include "sim.h"

namespace sim {

class Server;
struct ServerDeleter {
  void operator()(Server* s) const;
};
using ServerPtr = std::unique_ptr<Server, ServerDeleter>;

// Listens on 127.0.0.1 at the options' port; null with one error line
// printed when it cannot (a port in use). Called before the Java VM starts,
// so the VM's signal handlers are installed over the web server's.
ServerPtr StartServe(Context& ctx);
// Serves until SIGINT or SIGTERM, once the tap and the Java VM of the
// context are in place (ctx.jvm may be null: quillpad then cannot start).
// 0 after a clean stop.
int RunServe(Server& server);

}  // namespace sim
