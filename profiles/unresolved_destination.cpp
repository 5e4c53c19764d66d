#include "unresolved_destination.h"

#include <mutex>

namespace profile_destination {

namespace {

// One record is loaded at a time (the front end's); keyed by its address
// so that another record never takes its text.
struct Unresolved {
    const PX_ARCHIVE_PROFILE_BACKUP* record = nullptr;
    CPXString stored;    // as read from the file
    CPXString loadedAs;  // what the load put in the record
};

std::mutex g_lock;
Unresolved g_unresolved;

}  // namespace

void SetUnresolved(const PX_ARCHIVE_PROFILE_BACKUP& record, const CPXString& stored) {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (!stored.IsEmpty()) {
        g_unresolved = {&record, stored, record.strDestinationFolder};
    } else if (g_unresolved.record == &record) {
        g_unresolved = {};
    }
}

CPXString StoredFormOf(const PX_ARCHIVE_PROFILE_BACKUP& record) {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (g_unresolved.record != &record ||
        record.strDestinationFolder.Compare(g_unresolved.loadedAs) != 0)
        return CPXString();
    return g_unresolved.stored;
}

}  // namespace profile_destination
