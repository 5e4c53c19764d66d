// Start-up functions other than the exports of Halvard.h.
#pragma once

#include "strings/PXString.h"

// The logged-on user's profile folder, the value "UserPath" of the first
// product key that opens; empty when there is none.
CPXString GetBasePath(void);
