/*
 * Finds the colour and grey tables among the application's resources and passes their bytes to the
 * parsers, which decide whether the content is usable.
 */
#include "imaging/ColorTableLoader.h"

#include "imaging/GrayGammaTable.h"
#include "platform/Resources.h"

#include <cstring>

namespace rq {

bool loadColorMatchResource(ColorMatchTable* table, const char* name) {
    if (!table || !name)
        return false;
    // Comes before the lookup, so a missing file still leaves the weights filled and no earlier
    // grid in place.
    InitColorMatch(table);
    const std::string path = pathForResource(name, kColorTableType);
    if (path.empty())
        return false;
    const auto bytes = readWholeFile(path);
    if (!bytes || bytes->empty())
        return false;
    return LoadCMFromBuffer(table, bytes->data(), bytes->size());
}

bool loadGrayGammaResource(uint8_t* table) {
    if (!table)
        return false;
    std::memset(table, 0, kGrayGammaTableSize);
    const auto text = readResource(kGrayGammaTableName, kGrayGammaTableType);
    // Without text the parser writes the identity over the zeroes.
    if (!text)
        return LoadGrayGammaTableFromBuffer(table, nullptr, 0);
    return LoadGrayGammaTableFromBuffer(table, reinterpret_cast<const char*>(text->data()), text->size());
}

} // namespace rq
