// The capture on the status page's API, every route behind the token (a capture holds user data):
//   GET  /api/capture          the capture's state and the files in its folder
//   POST /api/capture          {"action":"start","dtus":[...]|"all"|"none","ports":[...]|"all"|"none"}
//                              or {"action":"stop"}; answers the state
//   GET  /api/capture/NAME     one file, whole blocks only (a file being written ends at its last one)
#pragma once

#include "http/httpservice.h"

namespace dcrelay {

class Capture;

// Adds the routes to `service` (before it starts). `capture` lives longer than the service.
void addCaptureRoutes(HttpService &service, Capture &capture);

} // namespace dcrelay
