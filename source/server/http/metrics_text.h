// The status figures in the Prometheus text exposition format (version 0.0.4).
#pragma once

#include <string>

#include "server/http/status_snapshot.h"

namespace orva {

std::string metricsText(const StatusSnapshot& s);

}  // namespace orva
