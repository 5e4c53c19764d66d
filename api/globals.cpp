// The process-wide objects of the library, in the one order that works:
// PXFBackup first, the trace log after it. Objects of one translation unit
// are built in the order they are defined here and destroyed in the
// reverse order, whatever the link order of the library.
#include "support/PX_LOG.h"
#include "api/PXFBackup.h"

PX_FBACKUP PXFBackup;
PX_LOG PXLog;
