// pellin-plc-sim: the plate store and its PLC on a pseudo-terminal or serial
// port.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"
#include "sim/plate_store.h"
#include "sim/plc.h"
#include "sim/plc_session.h"
#include "sim/profiles.h"
#include "sim/pty_server.h"
#include "sim/version.h"
#include "sim/wire_log.h"

int main(int argc, char** argv) {
  using namespace pellin::sim;

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  // A bad command line exits with status 2 and points to --help; a log or port that cannot be
  // opened exits with 1.
  const std::optional<ServerOptions> options = ParseServerOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "pellin-plc-sim: %s\nTry 'pellin-plc-sim --help'.\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(ServerUsage().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("%s\n", pellin::VersionLine("pellin-plc-sim").c_str());
    return 0;
  }
  std::vector<Fault> faults;
  // The same list feeds both users: the store takes only the noready faults, and LineFaults keeps
  // every other kind.
  for (const std::string& text : options->faults) faults.push_back(*ParseFault(text, error));

  std::unique_ptr<WireLog> log;
  if (!options->log_path.empty()) {
    log = WireLog::Open(options->log_path, error);
    if (!log) {
      std::fprintf(stderr, "pellin-plc-sim: %s\n", error.c_str());
      return 1;
    }
  }

  // Before the link exists, so that no stop can leave it behind.
  const StopSignals signals;
  // With no port device given, the simulator serves a pseudo-terminal at link_path; otherwise it
  // serves the named serial port.
  const std::unique_ptr<SerialServer> server =
      options->port_device.empty() ? SerialServer::OpenPty(options->link_path, error)
                                   : SerialServer::OpenPort(options->port_device, error);
  if (!server) {
    std::fprintf(stderr, "pellin-plc-sim: %s\n", error.c_str());
    return 1;
  }

  // The store the options asked for, behind its PLC, behind the line.
  Plc plc;
  std::optional<PlateStore> store;
  // The bare profile builds no store, so the PLC answers from its memory alone and any noready
  // fault has nothing to act on.
  if (options->profile != kBareProfile) {
    store.emplace(plc, *FindProfile(options->profile), options->seed,
                  *FindPlateLayout(options->plates));
    ApplyDeviceFaults(faults, *store);
  }
  LineTiming timing;
  // The option is in milliseconds and the line timing is in microseconds: 5 ms becomes 5000.
  timing.scan_delay_us = options->scan_delay_ms * 1000;
  PlcSession session(plc, timing);
  LineFaults line_faults(faults, options->seed);
  session.SetFault(&line_faults);
  if (log) {
    // Both callbacks capture `log` by reference, so they must stay within main's lifetime; Serve
    // runs before main returns.
    session.SetRecorder(
        [&log](const WireRecord& record, const std::string& note) { log->Record(record, note); });
    if (store) {
      store->SetEventSink(
          [&log](int64_t at_us, const std::string& text) { log->Event(at_us, text); });
    }
  }

  if (server->LinkPath().empty()) {
    std::printf("pellin-plc-sim: serving on %s\n", server->DevicePath().c_str());
  } else {
    std::printf("pellin-plc-sim: serving on %s (link %s)\n", server->DevicePath().c_str(),
                server->LinkPath().c_str());
  }
  std::fflush(stdout);
  // line_faults is passed again so that the server can let held replies go. Serve's result becomes
  // the exit status.
  return server->Serve(session, signals, &line_faults);
}
