// The systemd service of a Linux installation: "orvadb install" and "orvadb uninstall".
#pragma once

#include <string>

namespace orva {

// The unit file for the program in `programDir` (the directory of the running executable).
std::string serviceUnitText(const std::string& programDir);

// Install writes the unit, creates the service user and its directories, enables and starts
// the service; uninstall stops, disables and removes it. Both need root on a machine run by
// systemd; otherwise, and when a step fails, they say why on standard error and answer false.
bool installService(const std::string& programDir);
bool uninstallService();

}  // namespace orva
