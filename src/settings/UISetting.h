#pragma once
// The settings panel's last state for one paper source. It reuses the configuration's attributes
// (name and preSet unused) but is never one of the configurations the store lists.
// Thread contract: thread-bound (the thread that uses the store).

#include "settings/UserConfig.h"

#include <cstdint>
#include <optional>

namespace rq {

class UISetting : public UserConfig {
public:
    int32_t configIndex = -1;      // selected list row; -1 selects the custom row
    std::optional<bool> duplex;    // two-sided check box; absent until first recorded
    int32_t duplexOrientation = 1; // orientation tag 1..4

    // The paper source whose state this is; set by PaperSourceTAG::setUiSetting.
    PaperSourceTAG* source() const { return source_; }

private:
    friend class UserConfigContext;
    friend class PaperSourceTAG;
    UISetting() = default;
    PaperSourceTAG* source_ = nullptr;
};

} // namespace rq
