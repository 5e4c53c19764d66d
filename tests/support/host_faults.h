// Faults of the host's name calls, for tests of what the library does on
// file systems that lack a feature or fail: renameat2, renameat, linkat,
// unlinkat and chmod of the test binary go through wrappers linked into it
// (the stand-in calls nothing else to name or unname files, or to change
// their modes). The settings are
// process-wide and a forked child inherits them.
#pragma once

namespace halvard::testing {

struct HostFaults {
    // renameat2 with RENAME_NOREPLACE fails with EINVAL, as on ntfs-3g, exFAT and vfat over FUSE.
    static void NoReplaceUnsupported(bool on);
    // linkat fails with EPERM, as on vfat and exFAT.
    static void LinksUnsupported(bool on);
    // linkat gives the new name a copy of the file, with a file number of its own, as a share
    // (sshfs) shows a name linked to a file that a handle holds open.
    static void LinksGetOtherNumbers(bool on);
    // Every rename, link and unlink fails with `error` (0: none fails), as when the destination
    // drops out.
    static void FailNameChanges(int error);
    // Every chmod fails with `error` (0: none fails): ENOSYS as on FAT through FUSE.
    static void FailModeChanges(int error);
    // The process exits with `status` right after its next link is made (0: it does not).
    static void ExitAfterNextLink(int status);
    // Everything off.
    static void Reset();
};

// Turns every fault off when it goes out of scope.
struct ScopedHostFaults {
    ScopedHostFaults() = default;
    ~ScopedHostFaults() { HostFaults::Reset(); }
    ScopedHostFaults(const ScopedHostFaults&) = delete;
    ScopedHostFaults& operator=(const ScopedHostFaults&) = delete;
};

}  // namespace halvard::testing
