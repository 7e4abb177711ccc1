#pragma once
// One named scan configuration: a built-in preset (name is its localisation key) or a
// configuration the user saved (name shown as typed). Attributes are plain fields the caller
// changes in memory; a store operation that commits writes them.
// Thread contract: thread-bound (the thread that uses the store).

#include "settings/ManagedObject.h"

#include <cstdint>
#include <string>

namespace rq {

class PaperSourceTAG;

class UserConfig : public ManagedObject {
public:
    std::string name;
    int16_t color = 0;         // 0 black and white, 1 grey, 2 colour
    int16_t dpi = 0;           // 100, 200, 300 or 600
    int16_t papersizetag = -1; // 0..12, -1 not set
    int16_t unit = -1;         // 0 inch, 1 centimetre, 2 pixel, -1 not set
    double x = 0;              // top-left of the selection, canvas coordinates (flatbed)
    double y = 0;
    double width = 0; // inches; used only with paper-size tag 12
    double height = 0;
    bool preSet = false;

    // The paper source the configuration belongs to; set by PaperSourceTAG::addConfigsObject.
    PaperSourceTAG* papersource() const { return papersource_; }

protected:
    UserConfig() = default;

private:
    friend class UserConfigContext;
    friend class PaperSourceTAG;
    PaperSourceTAG* papersource_ = nullptr;
};

} // namespace rq
