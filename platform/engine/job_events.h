// What a job tells its caller as it goes: progress by the listed sizes of
// the files done with, counts, and the items it skipped or would not touch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "PXBackupEngine.h"
#include "job.h"

namespace pxengine {

class Events {
public:
    Events(const JobContext& context, std::uint64_t totalBytes)
        : callback_(context.callback),
          totalBytes_(totalBytes),
          totalFiles_(context.files ? context.files->size() : 0) {}

    void StartFile(std::uint64_t listedSize) {
        currentListed_ = listedSize;
        currentBytes_ = 0;
    }
    // Bytes of the current file read (or filled) and written.
    void Bytes(std::uint64_t count) {
        doneBytes_ += count;
        currentBytes_ += count;
        Percentage();
    }
    // A file of the list is done with, written or not: progress moves on by
    // its listed size, whatever it held when read.
    void FileDone(std::uint64_t listedSize) {
        ++filesProcessed_;
        passedBytes_ += listedSize;
        currentBytes_ = 0;
        Percentage();
    }
    void Finished() {
        passedBytes_ = totalBytes_;
        filesProcessed_ = totalFiles_;
        currentBytes_ = 0;
        Percentage();
    }
    void Counts(DWORD filesDone) {
        if (!callback_) return;
        DWORD files = filesDone;
        std::uint64_t done = doneBytes_;
        std::uint64_t total = totalBytes_;
        callback_->OnEngineEvent(PXENGINE_EVENT_COUNTS, PXENGINE_PHASE_RUNNING, &files, &done,
                                 &total);
    }
    void Skipped(const std::u16string& path, DWORD error) {
        if (!callback_) return;
        std::u16string copy = path;
        DWORD code = error;
        callback_->OnEngineEvent(PXENGINE_EVENT_SKIPPED, PXENGINE_PHASE_INFO, copy.data(), &code,
                                 nullptr);
    }
    void NotOurs(const std::u16string& path) {
        if (!callback_) return;
        std::u16string copy = path;
        callback_->OnEngineEvent(PXENGINE_EVENT_NOT_OURS, PXENGINE_PHASE_INFO, copy.data(), nullptr,
                                 nullptr);
    }
    // The last percentage again, marked as a repeat: the caller, which
    // passes on only changed percentages, passes this one on too.
    void Resend() {
        if (!callback_) return;
        DWORD copy = lastPercent_;
        DWORD resent = PXENGINE_PROGRESS_RESENT;
        callback_->OnEngineEvent(PXENGINE_EVENT_PROGRESS, PXENGINE_PHASE_RUNNING, &copy, &resent,
                                 nullptr);
    }
    void Percentage(bool force = false) {
        DWORD percent;
        if (totalBytes_ > 0)
            percent = static_cast<DWORD>(std::min<std::uint64_t>(
                100, (passedBytes_ + std::min(currentBytes_, currentListed_)) * 100 / totalBytes_));
        else
            percent = totalFiles_ ? static_cast<DWORD>(filesProcessed_ * 100 / totalFiles_) : 100;
        if (!force && percent == lastPercent_) return;
        lastPercent_ = percent;
        if (!callback_) return;
        DWORD copy = percent;
        callback_->OnEngineEvent(PXENGINE_EVENT_PROGRESS, PXENGINE_PHASE_RUNNING, &copy, nullptr,
                                 nullptr);
    }

private:
    CPXEngineCallback* callback_;
    std::uint64_t totalBytes_;
    std::size_t totalFiles_;
    std::uint64_t doneBytes_ = 0;      // written, as event 18 reports them
    std::uint64_t passedBytes_ = 0;    // listed sizes of the files done with
    std::uint64_t currentBytes_ = 0;   // of the file being written
    std::uint64_t currentListed_ = 0;  // its listed size: progress never runs ahead of it
    std::size_t filesProcessed_ = 0;
    DWORD lastPercent_ = 0xFFFFFFFF;
};

}  // namespace pxengine
