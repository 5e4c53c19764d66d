// File systems mounted through FUSE from an image made by their own tools,
// as sticks are mounted: for tests of the engine and of profiles on ntfs-3g, vfat
// (fusefat) and exFAT (exfat-fuse, over a loop device).
#pragma once

#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

#include "shell.h"

namespace halvard::testing {

struct FuseFileSystem {
    const char* name;
    const char* tools;  // what must be installed
    const char* make;   // makes the file system in the image "$image"
    bool loop;          // mounted from a loop device
    const char* mount;  // mounts "$from" (the image or its device) on "$at"
    int owner = -1;     // the owner every file shows, whoever wrote it (-1: not fixed by the mount)
};

inline void PrintTo(const FuseFileSystem& fs, std::ostream* out) { *out << fs.name; }

// One mount, undone when it goes.
class FuseMount {
public:
    FuseMount() = default;
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    ~FuseMount() { Unmount(); }

    // Makes an image of `size` ("64M") and mounts it on `at`. Empty when
    // mounted; else why this machine cannot (the test skips). A file system
    // that cannot be made, or a mount not through FUSE, fails the test.
    std::string Mount(const FuseFileSystem& fs, const std::filesystem::path& image,
                      const std::filesystem::path& at, const char* size) {
        std::istringstream tools(fs.tools);
        for (std::string tool; tools >> tool;)
            if (Shell("command -v " + tool).status != 0)
                return std::string(fs.name) + ": " + tool + " is not installed";
        if (access("/dev/fuse", R_OK | W_OK) != 0) return std::string(fs.name) + ": no /dev/fuse";
        std::filesystem::create_directories(at);
        const std::string vars = "image=" + Quote(image) + " at=" + Quote(at) + "; ";
        const auto made = Shell(vars + "truncate -s " + size + " \"$image\" && " + fs.make);
        if (made.status != 0) {
            ADD_FAILURE() << fs.name << ": " << made.output;
            return std::string(fs.name) + ": the file system was not made";
        }
        std::string from = image.string();
        if (fs.loop) {
            const auto loop = Shell("losetup -f --show " + Quote(image));
            if (loop.status != 0) return std::string(fs.name) + ": no loop device: " + loop.output;
            device_ = loop.output.substr(0, loop.output.find('\n'));
            from = device_;
        }
        const auto mounted = Shell(vars + "from=" + Quote(from) + "; " + fs.mount);
        if (mounted.status != 0) return std::string(fs.name) + ": cannot mount: " + mounted.output;
        at_ = at;
        constexpr long kFuseMagic = 0x65735546;
        struct statfs on {};
        if (statfs(at.c_str(), &on) != 0 || on.f_type != kFuseMagic) {
            ADD_FAILURE() << fs.name << " is not mounted through FUSE";
            return std::string(fs.name) + ": not mounted through FUSE";
        }
        return {};
    }

    void Unmount() {
        if (!at_.empty() && Shell("umount " + Quote(at_)).status != 0)
            Shell("umount -l " + Quote(at_));
        if (!device_.empty()) Shell("losetup -d " + Quote(device_));
        at_.clear();
        device_.clear();
    }

    const std::filesystem::path& At() const { return at_; }

private:
    std::filesystem::path at_;
    std::string device_;
};

}  // namespace halvard::testing
