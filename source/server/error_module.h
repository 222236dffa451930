// The server's runtime error handler and the error texts of replies.
#pragma once

#include <string>
#include <string_view>

#include "xbase/error.h"

namespace orva {

// Makes DEFERROR the calling thread's error handler.
void ERRORSYS();

// Division by zero gives 0, a lock error is retried, a sharing violation at open and a refused
// append lock fail quietly (NETERR); anything else is logged, marks the command's runtime
// error and breaks out of the evaluation.
xbase::ErrorOutcome DEFERROR(xbase::RuntimeError& e);

// The NETERR() flag of the calling thread.
bool orva_NetErr();
void orva_SetNetErr(bool on);

// "<prefix><gencode>-<subcode>-<oscode>-<flags>\t<name>", and the error's message logged.
std::string ERRORSTR(std::string_view prefix, const xbase::RuntimeError& e, std::string_view name);

}  // namespace orva
