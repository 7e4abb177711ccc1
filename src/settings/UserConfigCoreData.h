#pragma once
// The settings store: built-in presets and the user's named configurations per paper source, the
// settings panel's last state per paper source, and the output-file settings, kept in
// "UserConfigCoreData.sqlite" in the application's data folder. Records it hands out are live:
// the caller changes them and an operation that commits writes every pending change at once.
// Records stay valid, and the same row is the same object, for the store's whole life. A file
// that cannot be used is left untouched; the store then works in memory and its commits fail.
// Thread contract: thread-bound (the UI thread, or the command line's one thread).
//
// States: unopened --first operation--> file-backed   (the file is ours and sound)
//                                   \-> memory-only  (no usable file; commits fail and log)
// The state never changes afterwards; every operation works in both.

#include "settings/FileSetting.h"
#include "settings/PaperSourceTAG.h"
#include "settings/UISetting.h"
#include "settings/UserConfig.h"
#include "settings/UserConfigContext.h"
#include "settings/UserConfigStoreFile.h"

#include <memory>
#include <string>
#include <vector>

namespace rq {

// A built-in preset: its name (a localisation key), colour mode and resolution.
struct Preset {
    const char* name;
    int color;
    int dpi;
};

// The store's one wait; tests shrink it.
struct UserConfigStoreTiming {
    int busyTimeoutMs = 2000; // another process's write (the GUI and the CLI share the file)
};

class UserConfigCoreData {
public:
    static constexpr const char* kStoreFileName = "UserConfigCoreData.sqlite";
    static constexpr const char* kSchemaName = "UserConfiguration";

    // The one store of the process, in the default place, created on first use.
    static UserConfigCoreData& sharedInstance();

    // The store in the application's data folder ($XDG_DATA_HOME/rqscan/).
    UserConfigCoreData();
    // The store in the given file; its folder is created when missing.
    explicit UserConfigCoreData(std::string storePath, UserConfigStoreTiming timing = {});
    ~UserConfigCoreData();
    UserConfigCoreData(const UserConfigCoreData&) = delete;
    UserConfigCoreData& operator=(const UserConfigCoreData&) = delete;

    // The working set; the first call opens the file and reads it.
    UserConfigContext& context();
    // The store's folder, created when missing (empty when it cannot be).
    std::string applicationSupportDir() const;
    // Opens the store file; null (and one log line) when it cannot be used.
    std::unique_ptr<UserConfigStoreFile> coordinator();
    // The file the store uses.
    std::string storePath() const;

    // The record of a paper source, created and committed when missing.
    PaperSourceTAG& paperSourceTAG(int paperSource);

    // A new user configuration appended to the source's list and committed. x and y are whole
    // numbers; width and height are inches.
    UserConfig& createUserConfigInPaperSource(int paperSource, const std::string& name, int colorMode, int dpi,
                                              int paperSize, int unit, int x, int y, double width, double height);
    // A new preset appended to the source's list and committed.
    UserConfig& createPreConfigInPaperSource(int paperSource, const std::string& name, int colorMode, int dpi);
    // The six flatbed presets (source 1) and the four feeder presets (source 2), committed
    // together, in list order.
    std::vector<UserConfig*> createPreFlatbedConfig();
    std::vector<UserConfig*> createPreADFConfig();

    // The source's presets in creation order; the first read creates them (the flatbed set for
    // source 1, the feeder set under any other code).
    std::vector<UserConfig*> preSetConfigInPaperSource(int paperSource);
    // The source's user configurations in creation order; possibly empty.
    std::vector<UserConfig*> getConfigurationInPaperSource(int paperSource);

    // Commits what the caller changed on `configuration` (and anything else pending).
    bool updateConfiguration(const UserConfig& configuration, int paperSource);
    // Deletes the source's user configurations named exactly `name` (never a preset), commits.
    bool removeConfiguration(const std::string& name, int paperSource);

    // The source's panel state, created with colour 2, 100 dpi, unit and paper size not set.
    UISetting& uiSettingInPaperSource(int paperSource);
    // Makes `setting` (a record of this store) the source's panel state and commits.
    bool setUISetting(UISetting& setting, int paperSource);

    // After an operation that commits returned false: whether another process (the desktop app
    // or the command line, which share the file) changed or removed a record this one updates.
    // The change cannot be written; call reload() and show the store's current state.
    bool lastCommitConflicted() const;
    // Makes every record handed out show what the file holds now (the same objects stay valid;
    // records removed by another process count as deleted and leave their lists) and drops
    // unsaved changes. False when there is no file to read.
    bool reload();

    // The output-file settings, created as Documents folder, "Scan", JPEG when missing.
    FileSetting& fileSetting();
    // Copies folder, prefix and type of `setting` into the stored record(s) and commits.
    bool setFileSetting(const FileSetting& setting);

private:
    // Writes pending changes; a failure is logged with `logFormat` unless it is null.
    bool commit(const char* logFormat);
    UserConfig& insertPreset(int paperSource, const std::string& name, int colorMode, int dpi);
    template <size_t N>
    std::vector<UserConfig*> createPresets(int paperSource, const Preset (&table)[N]);

    std::string explicitPath_;
    UserConfigStoreTiming timing_;
    std::unique_ptr<UserConfigContext> context_;
};

} // namespace rq
