#pragma once
// One paper source's record: its code, its configurations in the order they were added, and its
// panel state. Relationships are changed through operations so both ends stay in step.
// Thread contract: thread-bound (the thread that uses the store).

#include "settings/ManagedObject.h"

#include <cstdint>
#include <vector>

namespace rq {

class UserConfig;
class UISetting;

class PaperSourceTAG : public ManagedObject {
public:
    int16_t tag() const { return tag_; }

    // Presets and user configurations of this source, in the order they were added.
    const std::vector<UserConfig*>& configs() const { return configs_; }

    // Appends a configuration of the same store at the end (moving it from another source). A
    // member already present keeps its place. Panel states and deleted or foreign records are
    // refused with false.
    bool addConfigsObject(UserConfig& value);

    UISetting* uiSetting() const { return uiSetting_; }
    // Makes `value` (nullptr for none) this source's panel state; it leaves any source it had.
    // A deleted or foreign record is refused with false.
    bool setUiSetting(UISetting* value);

private:
    friend class UserConfigContext;
    PaperSourceTAG() = default;
    bool sameContext(const ManagedObject& other) const;

    int16_t tag_ = 0;
    std::vector<UserConfig*> configs_;
    UISetting* uiSetting_ = nullptr;
};

} // namespace rq
