// The trace log of the process. Its own file, linked after every other
// part of the library, so that it is built after the other global objects
// at load and destroyed before them at unload (it writes its closing block
// while they still exist).
#include "PX_LOG.h"

PX_LOG PXLog;
