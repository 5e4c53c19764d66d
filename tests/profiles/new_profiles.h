// New profiles saved in the profile folder, as a front end saves them.
#pragma once

#include <string>

#include "fake_engine.h"
#include "profiles/PXProfilManager.h"
#include "win/text.h"

namespace halvard::testing {

// Saves `count` new profiles named "<tag>-<i>"; the number that succeeded.
inline int SaveNewProfiles(const std::string& tag, int count) {
    int saved = 0;
    for (int i = 0; i < count; ++i) {
        PX_ARCHIVE_PROFILE_BACKUP record;
        FakeEngine engine;
        CPXProfilManager m;
        m.pxapbProfilMgt = &record;
        m.pEngineProfilMgt = &engine;
        m.SetCurrentProfil(u"");
        record.strCurrentProfil = win::Utf8ToUtf16(tag + "-" + std::to_string(i));
        record.strArchiveName = u"Archive";
        engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Data\\"), nullptr, 4, nullptr);
        saved += m.SaveProfiles(record.strCurrentProfil, record) ? 1 : 0;
    }
    return saved;
}

}  // namespace halvard::testing
