/*
 * Looks up and changes scan settings by paper source code, on top of one lazily opened
 * UserConfigContext. The first call that needs context() opens the store, and if that fails the
 * same calls go on in memory. Lookups for a source, its presets, its panel state and the file
 * setting create what is missing and commit it at once. Records are handed out by reference and
 * edited in place. Each commit writes everything pending in the context, not just the record at
 * hand.
 */
#include "settings/UserConfigCoreData.h"

#include "platform/FileSystem.h"
#include "settings/StoreLog.h"

#include <cstdint>

namespace rq {

namespace {

// createPresets inserts the rows in this order, and queries return them in it. A source that
// already has presets is not filled again, so a change here reaches only sources without any. The
// name also serves to match a preset with one another process stored.
constexpr Preset kFlatbedPresets[] = {
    {"IDS_EDITINGTEXT", 0, 300},
    {"IDS_FAXINGFILINGORCOPYING", 0, 200},
    {"IDS_BLACKANDWHITEPHOTO", 1, 200},
    {"IDS_COLORDOCUMENTFASTER", 2, 100},
    {"IDS_COLORDOCUMENTBETTERQUALITY", 2, 200},
    {"IDS_FLATBEDCUSTOM", 2, 100}, // the flatbed's custom row
};

// Also used for codes other than the flatbed's, through preSetConfigInPaperSource.
constexpr Preset kADFPresets[] = {
    {"IDS_ADFFASTER", 2, 100},
    {"IDS_ADFBETTER", 2, 300},
    {"IDS_ADFGRAY", 1, 300},
    {"IDS_ADFCUSTOM", 2, 100}, // the feeder's custom row
};

constexpr int kFlatbed = 1;
constexpr int kADF = 2;

// Codes live in 16-bit attributes; comparing the narrowed code keeps one record per code.
int16_t narrow(int value) {
    // 65537 becomes 1 and so leads to the same record as 1.
    return static_cast<int16_t>(value);
}

// A configuration without a source, such as a deleted one, belongs to no tag.
bool belongsTo(const UserConfig& config, int16_t tag) {
    return config.papersource() != nullptr && config.papersource()->tag() == tag;
}

// Keeps the final slash: "/a/b/store" gives "/a/b/", "/store" gives "/", and a bare name gives the
// current folder.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

} // namespace

// Built on the first call; the store itself is opened later, by the first use of context().
UserConfigCoreData& UserConfigCoreData::sharedInstance() {
    static UserConfigCoreData instance;
    return instance;
}

UserConfigCoreData::UserConfigCoreData() = default;

// Opens nothing yet. An empty storePath has the same effect as the default constructor: the
// standard folder is used.
UserConfigCoreData::UserConfigCoreData(std::string storePath, UserConfigStoreTiming timing)
    : explicitPath_(std::move(storePath)),
      timing_(timing) {}

UserConfigCoreData::~UserConfigCoreData() = default;

// For an explicit path this also creates the folder. An empty result means there is no usable
// folder, and coordinator then gives up on the file.
std::string UserConfigCoreData::applicationSupportDir() const {
    if (explicitPath_.empty())
        return applicationSupportDirectory();
    const std::string folder = folderOf(explicitPath_);
    return createDirectory(folder) ? folder : std::string();
}

std::string UserConfigCoreData::storePath() const {
    if (!explicitPath_.empty())
        return explicitPath_;
    const std::string folder = applicationSupportDir();
    // The file name is added without a separator, so the folder has to end in one.
    return folder.empty() ? std::string() : folder + kStoreFileName;
}

// Null is a valid result and means memory only. The folder check comes first because it creates
// the folder the file is opened in.
std::unique_ptr<UserConfigStoreFile> UserConfigCoreData::coordinator() {
    if (applicationSupportDir().empty()) {
        logStoreError(kUpdateDataErrorFormat, "the store's folder cannot be created; settings are kept in memory only");
        return nullptr;
    }
    std::string error;
    auto file = UserConfigStoreFile::open(storePath(), timing_.busyTimeoutMs, error);
    if (file == nullptr)
        logStoreError(kUpdateDataErrorFormat, error + "; settings are kept in memory only");
    return file;
}

// The outcome of the first call lasts as long as this object: a store that could not be opened or
// read is not tried again. Repair runs before the load so that the records are built from the
// merged rows, and if it fails the load is still tried.
UserConfigContext& UserConfigCoreData::context() {
    if (context_ == nullptr) {
        StoreContents contents;
        std::unique_ptr<UserConfigStoreFile> file = coordinator();
        // A store that two processes once created at the same time is merged back first.
        if (file != nullptr && !file->repairDuplicates())
            logStoreError(kUpdateDataErrorFormat, "doubled records cannot be merged: " + file->lastError());
        if (file != nullptr && !file->load(contents)) {
            logStoreError(kUpdateDataErrorFormat, file->lastError() + "; settings are kept in memory only");
            // A file that cannot be read is not written either.
            file.reset();
            contents = {};
        }
        context_ = std::make_unique<UserConfigContext>(std::move(file), contents);
    }
    return *context_;
}

// A null logFormat keeps a failure out of the log. The changes stay pending either way, and the
// next commit tries them again.
bool UserConfigCoreData::commit(const char* logFormat) {
    UserConfigContext& ctx = context();
    std::string error;
    if (ctx.save(error))
        return true;
    if (logFormat != nullptr)
        logStoreError(logFormat, error);
    return false;
}

// Reads context_ directly, so that asking does not open the store; before first use the answer is
// false.
bool UserConfigCoreData::lastCommitConflicted() const {
    return context_ != nullptr && context_->conflicted();
}

bool UserConfigCoreData::reload() {
    std::string error;
    if (context().reload(error))
        return true;
    logStoreError(kUpdateDataErrorFormat, error);
    return false;
}

// Finds or creates the record for the code. A failed commit is not reported, because the new
// record is usable in memory and stays pending. When a record is created, the commit also writes
// other pending edits.
PaperSourceTAG& UserConfigCoreData::paperSourceTAG(int paperSource) {
    const int16_t tag = narrow(paperSource);
    UserConfigContext& ctx = context();
    const auto found = ctx.fetchPaperSourceTAGs([tag](const PaperSourceTAG& record) { return record.tag() == tag; });
    if (!found.empty())
        return *found.front();
    PaperSourceTAG& record = ctx.insertPaperSourceTAG(tag);
    commit(nullptr);
    return record;
}

UserConfig& UserConfigCoreData::createUserConfigInPaperSource(int paperSource, const std::string& name, int colorMode,
                                                              int dpi, int paperSize, int unit, int x, int y,
                                                              double width, double height) {
    // Fetched before the insert: a missing source is created with a commit of its own, which would
    // otherwise write the configuration before it is filled in.
    PaperSourceTAG& source = paperSourceTAG(paperSource);
    UserConfig& config = context().insertUserConfig();
    config.name = name;
    config.color = narrow(colorMode);
    config.dpi = narrow(dpi);
    config.papersizetag = narrow(paperSize);
    config.unit = narrow(unit);
    config.x = x;
    config.y = y;
    config.width = width;
    config.height = height;
    config.preSet = false;
    source.addConfigsObject(config);
    commit(nullptr);
    return config;
}

// Leaves the commit to the caller, so that several presets can go into one transaction. As above,
// the source is fetched before the insert.
UserConfig& UserConfigCoreData::insertPreset(int paperSource, const std::string& name, int colorMode, int dpi) {
    PaperSourceTAG& source = paperSourceTAG(paperSource);
    UserConfig& config = context().insertUserConfig();
    config.name = name;
    config.color = narrow(colorMode);
    config.dpi = narrow(dpi);
    config.papersizetag = -1;
    config.unit = -1;
    config.preSet = true;
    source.addConfigsObject(config);
    return config;
}

UserConfig& UserConfigCoreData::createPreConfigInPaperSource(int paperSource, const std::string& name, int colorMode,
                                                             int dpi) {
    UserConfig& config = insertPreset(paperSource, name, colorMode, dpi);
    commit(kErgodicDataErrorFormat);
    return config;
}

std::vector<UserConfig*> UserConfigCoreData::createPreFlatbedConfig() {
    return createPresets(kFlatbed, kFlatbedPresets);
}

std::vector<UserConfig*> UserConfigCoreData::createPreADFConfig() {
    return createPresets(kADF, kADFPresets);
}

// Does not look for existing presets, so a second call for the same source adds a second set. Only
// the first insertPreset can commit, when the source is missing, and at that point no preset of
// the set exists yet.
template <size_t N>
std::vector<UserConfig*> UserConfigCoreData::createPresets(int paperSource, const Preset (&table)[N]) {
    // One commit for the set: another process sees all of it or none, never a part to list.
    std::vector<UserConfig*> presets;
    for (const Preset& preset : table)
        presets.push_back(&insertPreset(paperSource, preset.name, preset.color, preset.dpi));
    commit(kErgodicDataErrorFormat);
    return presets;
}

std::vector<UserConfig*> UserConfigCoreData::preSetConfigInPaperSource(int paperSource) {
    const int16_t tag = narrow(paperSource);
    auto found = context().fetchUserConfigs(
        [tag](const UserConfig& config) { return config.preSet && belongsTo(config, tag); });
    // One stored preset is enough to count as filled; missing ones are not added back. For a new
    // code 7 the four feeder presets are created under tag 7.
    if (!found.empty())
        return found;
    // The feeder set goes under the code asked for, so an unknown code is filled once, not on
    // every read and not into the feeder's own list.
    return tag == kFlatbed ? createPreFlatbedConfig() : createPresets(tag, kADFPresets);
}

// Creates nothing: a code without configurations gives an empty list.
std::vector<UserConfig*> UserConfigCoreData::getConfigurationInPaperSource(int paperSource) {
    const int16_t tag = narrow(paperSource);
    return context().fetchUserConfigs(
        [tag](const UserConfig& config) { return !config.preSet && belongsTo(config, tag); });
}

bool UserConfigCoreData::updateConfiguration(const UserConfig& configuration, int paperSource) {
    // The caller already changed the record; the walk over the source's list only finds it.
    const PaperSourceTAG& source = paperSourceTAG(paperSource);
    for (const UserConfig* member : source.configs())
        if (member->name == configuration.name)
            break;
    return commit(kErgodicDataErrorFormat);
}

bool UserConfigCoreData::removeConfiguration(const std::string& name, int paperSource) {
    const int16_t tag = narrow(paperSource);
    UserConfigContext& ctx = context();
    const auto found = ctx.fetchUserConfigs([tag, &name](const UserConfig& config) {
        return !config.preSet && belongsTo(config, tag) && config.name == name;
    });
    // found is a separate vector, so deleteObject can shorten the source's own list during the
    // loop. Every configuration with the name goes, presets excepted; with no match and nothing
    // pending the commit returns true.
    for (UserConfig* config : found)
        ctx.deleteObject(*config);
    return commit(kErgodicDataErrorFormat);
}

UISetting& UserConfigCoreData::uiSettingInPaperSource(int paperSource) {
    PaperSourceTAG& source = paperSourceTAG(paperSource);
    if (UISetting* existing = source.uiSetting(); existing != nullptr)
        return *existing;
    UISetting& setting = context().insertUISetting(source);
    setting.unit = -1;
    setting.papersizetag = -1;
    setting.color = 2;
    setting.dpi = 100;
    // insertUISetting sets only the record's papersource link; without this call the next lookup
    // would find no panel state and create another.
    source.setUiSetting(&setting);
    commit(nullptr);
    return setting;
}

bool UserConfigCoreData::setUISetting(UISetting& setting, int paperSource) {
    UserConfigContext& ctx = context();
    // Only a record of this store can be linked: anything else would dangle.
    if (!ctx.owns(setting) || setting.isDeleted()) {
        logStoreError(kErgodicDataErrorFormat, "the panel state is not a record of this store");
        return false;
    }
    // Reached only after the checks, so a rejected record does not cause a source to be created.
    paperSourceTAG(paperSource).setUiSetting(&setting);
    return commit(kErgodicDataErrorFormat);
}

FileSetting& UserConfigCoreData::fileSetting() {
    UserConfigContext& ctx = context();
    const auto found = ctx.fetchFileSettings();
    // If there are several records the newest is used. setFileSetting writes the same values to
    // all of them, so the choice makes no difference after it.
    if (!found.empty())
        return *found.back();
    FileSetting& setting = ctx.insertFileSetting();
    setting.dir = documentsDirectory();
    setting.prefix = "Scan";
    setting.extTag = 0;
    commit(kErgodicDataErrorFormat);
    return setting;
}

bool UserConfigCoreData::setFileSetting(const FileSetting& setting) {
    // Copied first: `setting` is usually one of the records written below.
    const std::string dir = setting.dir;
    const std::string prefix = setting.prefix;
    const int16_t extTag = setting.extTag;
    UserConfigContext& ctx = context();
    auto found = ctx.fetchFileSettings();
    if (found.empty())
        found.push_back(&ctx.insertFileSetting());
    for (FileSetting* record : found) {
        record->dir = dir;
        record->prefix = prefix;
        record->extTag = extTag;
    }
    return commit(kErgodicDataErrorFormat);
}

} // namespace rq
