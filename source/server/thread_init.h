// What every thread that serves connections or runs server-side code sets up first.
#pragma once

namespace orva {

// Applies the server's runtime settings to the calling thread.
void orva_initSet();

}  // namespace orva
