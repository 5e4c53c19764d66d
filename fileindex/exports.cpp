// The shared library's own translation unit. The exported class and the
// last-error calls come from the static parts it is linked from whole.
#include "PXFileArray.h"
