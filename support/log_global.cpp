// The trace log of the process. Its own file, linked after every other
// part of the library, so that it is built after the other global objects
// at load and destroyed before them at unload; the handle table it writes
// its closing block through is held by the log itself, so a program that
// links it in another order is safe too.
#include "PX_LOG.h"

PX_LOG PXLog;
