#include "server/thread_init.h"

#include "server/error_module.h"
#include "server/options.h"
#include "xbase/settings.h"

namespace orva {

void orva_initSet() {
  ERRORSYS();
  xbase::ThreadSettings& s = xbase::threadSettings();
  s.defaultDriver = "DBFCDX";
  s.autopen = true;
  if (bOptimize) s.hardcommit = true;
  if (uiAutOrder != 0) s.autorder = uiAutOrder;
  // MEMO_TYPE, TRIGGER and PENDINGTRIGGER go to the default driver once it is registered;
  // with no driver registered the step is skipped.
}

}  // namespace orva
