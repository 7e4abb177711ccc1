#include "settings/PaperSourceTAG.h"

#include "settings/UISetting.h"
#include "settings/UserConfigContext.h"

#include <algorithm>

namespace rq {

bool PaperSourceTAG::sameContext(const ManagedObject& other) const {
    return !isDeleted() && !other.isDeleted() && UserConfigContext::sameOwner(*this, other);
}

bool PaperSourceTAG::addConfigsObject(UserConfig& value) {
    // Panel states live in their own table and have no place in the ordered list.
    if (!sameContext(value) || dynamic_cast<UISetting*>(&value) != nullptr)
        return false;
    if (value.papersource_ == this)
        return true;
    if (PaperSourceTAG* previous = value.papersource_; previous != nullptr)
        std::erase(previous->configs_, &value);
    // Copy, append, store back: the whole list is replaced, as an ordered relationship is.
    std::vector<UserConfig*> copy = configs_;
    copy.push_back(&value);
    configs_ = std::move(copy);
    value.papersource_ = this;
    return true;
}

bool PaperSourceTAG::setUiSetting(UISetting* value) {
    if (value != nullptr && !sameContext(*value))
        return false;
    if (value == uiSetting_)
        return true;
    if (uiSetting_ != nullptr)
        uiSetting_->source_ = nullptr;
    if (value != nullptr && value->source_ != nullptr)
        value->source_->uiSetting_ = nullptr;
    uiSetting_ = value;
    if (value != nullptr)
        value->source_ = this;
    return true;
}

} // namespace rq
