#pragma once
// The output-file settings: folder, name prefix and file type.
// Thread contract: thread-bound (the thread that uses the store).

#include "settings/ManagedObject.h"

#include <cstdint>
#include <string>

namespace rq {

class FileSetting : public ManagedObject {
public:
    std::string dir;
    std::string prefix;
    int16_t extTag = 0; // 0 JPEG, 1 PDF, 2 TIFF

private:
    friend class UserConfigContext;
    FileSetting() = default;
};

} // namespace rq
