// The one-shot client of "stop" and "reload": sends one word to a running server.
#pragma once

#include <optional>
#include <string>

namespace orva {

// Sends one framed word to a server that greets first. True when sent.
bool ORVA_SENDMESSAGE(int port, const std::string& word, const std::optional<std::string>& address);

}  // namespace orva
