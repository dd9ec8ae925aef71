// pellin-plc-sim: the plate store's PLC on a pseudo-terminal or serial port.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/plc.h"
#include "sim/plc_session.h"
#include "sim/pty_server.h"

int main(int argc, char** argv) {
  using namespace pellin::sim;

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const std::optional<ServerOptions> options = ParseServerOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "pellin-plc-sim: %s\nTry 'pellin-plc-sim --help'.\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(ServerUsage().c_str(), stdout);
    return 0;
  }

  // Before the link exists, so that no stop can leave it behind.
  const StopSignals signals;
  const std::unique_ptr<SerialServer> server =
      options->port_device.empty() ? SerialServer::OpenPty(options->link_path, error)
                                   : SerialServer::OpenPort(options->port_device, error);
  if (!server) {
    std::fprintf(stderr, "pellin-plc-sim: %s\n", error.c_str());
    return 1;
  }

  // options->seed is kept for the plate-store model; the bare PLC draws no
  // random numbers.
  Plc plc;
  LineTiming timing;
  timing.scan_delay_us = options->scan_delay_ms * 1000;
  PlcSession session(plc, timing);

  if (server->LinkPath().empty()) {
    std::printf("pellin-plc-sim: serving on %s\n", server->DevicePath().c_str());
  } else {
    std::printf("pellin-plc-sim: serving on %s (link %s)\n", server->DevicePath().c_str(),
                server->LinkPath().c_str());
  }
  std::fflush(stdout);
  return server->Serve(session, signals);
}
