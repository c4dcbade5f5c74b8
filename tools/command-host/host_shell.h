#pragma once
// The command host's stand-in for the desktop shell's page side: the plugin commands over a
// headless window layer, and with --serve a loopback web server that serves the built front end
// and carries the page channel, so a browser can drive the real command bodies.
//
//   --serve            listen on 127.0.0.1 (never another address); prints
//                      "listening on http://127.0.0.1:PORT/" on stderr
//   --port N           the port (0, the default, picks a free one)
//   --dist DIR         the built front end (default: web/dist of the source tree)
//   --idle-ms N        how long a connection may wait before its request's head has arrived, and
//                      how long a client may take none of what is sent to it (default 10 s); a
//                      command socket quiet that long is pinged, and closed when quiet as long again
//   --max-connections N  connection slots (default 256). When every one is taken, the connection
//                      that has waited longest for a request is closed to let a new one in, else
//                      the one that has been answering longest; sockets and event streams hold at
//                      most a quarter of the slots, the quietest giving way to a new one
//
// A request's head (Host, Origin, length) is checked before any of its body is read.
//
// Page channel over HTTP (accepted only from the served origin):
//   POST /__vorna/invoke   {"cmd", "args", "window"} -> {"ok": value} | {"error": value}
//   POST /__vorna/events?window=LABEL   Server-Sent Events, one "data:" line per event,
//                                       {"event": name, "payload": value}; besides what pages
//                                       emit, "vorna://window-closed" {"label"} when a window is
//                                       closed or a page that stood for one stops listening, and
//                                       "vorna://monitors-changed" when the test sets the monitors;
//                                       refused without the Origin header or when the browser
//                                       marks it as sent from another site (Sec-Fetch-Site)
//   GET  /__vorna/socket   a WebSocket carrying calls as text messages {"id", "cmd", "args",
//                          "window"}, each answered by {"id", "ok"} | {"id", "error"} as it finishes
//                          (the Origin header is required, as for a POST)
#include <memory>
#include <string>

#include "lib/dispatcher.h"

namespace vorna::host {

class HostShell {
 public:
  // Null with `error` set when the options are wrong or the port cannot be opened.
  static std::unique_ptr<HostShell> create(AppContext& ctx, int argc, char** argv,
                                           std::string& error);
  ~HostShell();

  // Takes a "plugin:..." call and answers it; false (call untouched) for any other name.
  bool handle(Call& call);
  // In serve mode the page channel outlives the end of standard input: blocks until the process
  // is ended by a signal. Returns at once otherwise.
  void wait_if_serving();

  struct Impl;

 private:
  explicit HostShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorna::host
