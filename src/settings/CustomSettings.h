#pragma once
// The rules of the user's named configurations: which names the save dialog accepts, the
// 32-row limit of a paper source's list, saving (a name already used replaces that configuration
// in its place; a new one goes at the end) and deleting. The dialog and the main window show and
// forward; the decisions and the list-row arithmetic live here, tested against a real store.
// Thread contract: reentrant (the store operations are thread-bound to the store's thread).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rq {

class UserConfig;
class UserConfigCoreData;

// A paper source's list holds at most this many rows, presets included.
inline constexpr size_t kMaxConfigListRows = 32;

// True when a new name must be refused: presets and user configurations already fill the list.
bool isConfigListFull(size_t presetCount, size_t userConfigCount);

// The custom row (the source's last preset), selected whenever no saved row applies.
int customRowIndex(size_t presetCount);

enum class CustomSettingNameCheck {
    Empty,        // "IDS_INVALID_CONFIGNAME"; the dialog stays open
    PresetName,   // "IDS_CANNOTOVERWRITE"; the dialog stays open
    ExistingName, // "IDS_REPLACECONFIGITEM": asks, and replacing ends the dialog
    ListFull,     // "IDS_MAXCONFIGITEMS"; the dialog stays open
    NewName,      // the dialog ends and the name is saved
};

// The check of the save dialog's OK, in its order: empty, a preset's (localised) name, a user
// configuration's name (allowed at the limit, it replaces), the limit. Names compare exactly,
// case included.
CustomSettingNameCheck checkCustomSettingName(const std::string& name, const std::vector<std::string>& preSettingName,
                                              const std::vector<std::string>& existCustomSettingName, bool upTo32);

// A localised text with the name in each of its "%s" (or "%@") placeholders (see
// platform/Placeholders.h).
std::string configItemText(std::string_view localizedText, std::string_view name);

// The panel's values a configuration keeps.
struct CustomSettingValues {
    int colorMode = 2;
    int dpi = 100;
    int paperSize = -1;
    int unit = -1;
    double x = 0; // top-left of the canvas selection
    double y = 0;
    double widthInches = 0;
    double heightInches = 0;
};

struct SavedCustomSetting {
    UserConfig* config = nullptr;
    int row = -1;       // the row to select: presets + its index among the user configurations
    bool added = false; // false: an existing configuration was replaced in its place
};

// Saves `values` under `name` in the paper source: the first user configuration of that name is
// updated where it stands, else a new one is appended (its x and y cut to whole numbers).
SavedCustomSetting saveCustomSetting(UserConfigCoreData& store, int paperSource, const std::string& name,
                                     const CustomSettingValues& values);

// Deletes the user configuration on list row `selectedRow` of the paper source (after the user
// confirmed). The row to select next, the custom row; none when the row is not a user
// configuration, and then nothing is deleted.
std::optional<int> deleteCustomSetting(UserConfigCoreData& store, int paperSource, int selectedRow);

} // namespace rq
