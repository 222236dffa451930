#include "xbase/settings.h"

namespace orva::xbase {

ThreadSettings& threadSettings() {
  thread_local ThreadSettings settings;
  return settings;
}

}  // namespace orva::xbase
