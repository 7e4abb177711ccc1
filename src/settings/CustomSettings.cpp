/*
 * Decides which configuration names may be saved and carries out saving and deleting against the
 * store. List rows are the presets followed by the user configurations, so a row is the preset
 * count plus an index into the store's list. Both operations read the counts and the list afresh
 * from the store on each call and hand back the row to select.
 */
#include "settings/CustomSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/Placeholders.h"
#include "settings/UserConfigCoreData.h"

namespace rq {

namespace {

// A canvas coordinate cut to a whole number; one that is not a finite int-sized value reads as 0
// rather than overflowing the conversion.
int wholeNumber(double value) {
    // The range is tested before the cast, because converting a double outside int's range is
    // undefined. The fraction is cut toward zero: -3.7 gives -3.
    if (!std::isfinite(value) || value <= -2147483648.0 || value >= 2147483648.0)
        return 0;
    return int(std::trunc(value));
}

} // namespace

bool isConfigListFull(size_t presetCount, size_t userConfigCount) {
    // With 7 presets, the 25th user configuration fills the list.
    return presetCount + userConfigCount >= kMaxConfigListRows;
}

// Without presets this gives -1, which is no row.
int customRowIndex(size_t presetCount) {
    return int(presetCount) - 1;
}

CustomSettingNameCheck checkCustomSettingName(const std::string& name, const std::vector<std::string>& preSettingName,
                                              const std::vector<std::string>& existCustomSettingName, bool upTo32) {
    const auto holds = [&name](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // A name of spaces alone would show as a blank row.
    if (name.find_first_not_of(" \t\n\r\f\v") == std::string::npos)
        return CustomSettingNameCheck::Empty;
    // Existing names are tested before the limit, so a full list still allows a replacement, which
    // adds no row.
    if (holds(preSettingName))
        return CustomSettingNameCheck::PresetName;
    if (holds(existCustomSettingName))
        return CustomSettingNameCheck::ExistingName;
    if (upTo32)
        return CustomSettingNameCheck::ListFull;
    return CustomSettingNameCheck::NewName;
}

std::string configItemText(std::string_view localizedText, std::string_view name) {
    // The same name for every placeholder: one argument per "%" is always enough.
    const size_t placeholders = size_t(std::count(localizedText.begin(), localizedText.end(), '%'));
    return fillPlaceholders(localizedText,
                            std::vector<std::string>(std::max<size_t>(placeholders, 1), std::string(name)));
}

SavedCustomSetting saveCustomSetting(UserConfigCoreData& store, int paperSource, const std::string& name,
                                     const CustomSettingValues& values) {
    const size_t presets = store.preSetConfigInPaperSource(paperSource).size();
    const std::vector<UserConfig*> configs = store.getConfigurationInPaperSource(paperSource);
    const auto found = std::find_if(configs.begin(), configs.end(),
                                    [&name](const UserConfig* config) { return config->name == name; });
    // The record is changed in memory first and then handed to the store. x and y keep their
    // fractions here, while a new configuration gets them cut: 12.7 stays 12.7 on replacing and
    // becomes 12 on adding.
    if (found != configs.end()) {
        UserConfig& config = **found;
        config.color = int16_t(values.colorMode);
        config.dpi = int16_t(values.dpi);
        config.papersizetag = int16_t(values.paperSize);
        config.unit = int16_t(values.unit);
        config.x = values.x;
        config.y = values.y;
        config.width = values.widthInches;
        config.height = values.heightInches;
        store.updateConfiguration(config, paperSource);
        // With 5 presets and a match at index 2, the row is 7.
        return {&config, int(presets + size_t(found - configs.begin())), false};
    }
    UserConfig& created = store.createUserConfigInPaperSource(
        paperSource, name, values.colorMode, values.dpi, values.paperSize, values.unit, wholeNumber(values.x),
        wholeNumber(values.y), values.widthInches, values.heightInches);
    // The list was read before the creation, so its size is the index of the appended
    // configuration.
    return {&created, int(presets + configs.size()), true};
}

std::optional<int> deleteCustomSetting(UserConfigCoreData& store, int paperSource, int selectedRow) {
    const size_t presets = store.preSetConfigInPaperSource(paperSource).size();
    const std::vector<UserConfig*> configs = store.getConfigurationInPaperSource(paperSource);
    // Signed arithmetic lets a preset's row, or -1 for no selection, come out negative and be
    // refused: row 3 with 5 presets gives -2.
    const long index = long(selectedRow) - long(presets);
    if (index < 0 || index >= long(configs.size()))
        return std::nullopt;
    store.removeConfiguration(configs[size_t(index)]->name, paperSource);
    return customRowIndex(presets);
}

} // namespace rq
