// A program that links the trace log ahead of everything the log writes
// with: the log is then built first at load and destroyed last at exit,
// after the other parts' own objects.
#include "support/PX_LOG.h"

int main() {
    PXLog.Info(u"running");
    return 0;
}
