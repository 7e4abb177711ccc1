#pragma once
// The in-memory working set of the settings store. It reads the whole file once, owns every
// record for its own life (so the same row is always the same object, and a handed-out record
// never dangles, deleted or not), answers queries from memory, and on save writes every pending
// change in one transaction. Without a file it keeps working in memory and its saves fail.
// Thread contract: thread-bound (the thread that uses the store).

#include "settings/FileSetting.h"
#include "settings/PaperSourceTAG.h"
#include "settings/UISetting.h"
#include "settings/UserConfig.h"
#include "settings/UserConfigStoreFile.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rq {

class UserConfigContext {
public:
    template <class Record>
    using Predicate = std::function<bool(const Record&)>;

    // `file` may be null: the working set then lives in memory only.
    UserConfigContext(std::unique_ptr<UserConfigStoreFile> file, const StoreContents& contents);
    ~UserConfigContext();
    UserConfigContext(const UserConfigContext&) = delete;
    UserConfigContext& operator=(const UserConfigContext&) = delete;

    bool isPersistent() const { return file_ != nullptr; }

    // New records, pending until the next save.
    PaperSourceTAG& insertPaperSourceTAG(int16_t tag);
    UserConfig& insertUserConfig();
    UISetting& insertUISetting(PaperSourceTAG& papersource);
    FileSetting& insertFileSetting();

    // Deletes a configuration: it leaves its source's list now and the file at the next save.
    void deleteObject(UserConfig& config);

    // Queries over the live records of one type, in creation order; deleted records never match.
    std::vector<PaperSourceTAG*> fetchPaperSourceTAGs(const Predicate<PaperSourceTAG>& filter = {}) const;
    std::vector<UserConfig*> fetchUserConfigs(const Predicate<UserConfig>& filter = {}) const;
    std::vector<UISetting*> fetchUISettings(const Predicate<UISetting>& filter = {}) const;
    std::vector<FileSetting*> fetchFileSettings(const Predicate<FileSetting>& filter = {}) const;

    bool owns(const ManagedObject& record) const { return record.context_ == this; }
    static bool sameOwner(const ManagedObject& a, const ManagedObject& b) {
        return a.context_ != nullptr && a.context_ == b.context_;
    }

    // Whether anything differs from what the file holds (or would hold).
    bool hasChanges() const;
    // Writes every pending change in one transaction. Nothing pending: true without touching the
    // file. On failure nothing is written, the changes stay pending and `error` says why.
    // A record created here that another process created meanwhile (a paper source, a preset of
    // the same name, a panel state, the file setting) becomes that row and takes its values, so
    // two processes starting at once keep one of each. Updates write only the changed columns.
    bool save(std::string& error);
    // Whether the last failed save met another process's change or removal of a row it updates:
    // the pending changes cannot be written; reload() shows what the file holds now.
    bool conflicted() const { return conflicted_; }

    // Makes the working set what the file holds now: every record takes its row's values (the
    // same objects stay valid), records whose rows are gone count as deleted, new rows become new
    // records, and unsaved changes are dropped. False (nothing changed) when the file cannot be
    // read or there is none.
    bool reload(std::string& error);

private:
    // Row ids of records inserted by the transaction under way, and each configuration's place in
    // its source's list: what turns live records into rows.
    struct Resolver {
        std::unordered_map<const ManagedObject*, int64_t> fresh;
        std::unordered_map<const UserConfig*, int64_t> positions;
    };

    template <class Record>
    Record& adopt(std::vector<std::unique_ptr<Record>>& list, Record* record, int64_t objectID);
    void merge(const StoreContents& contents);
    // A row another process wrote for a record about to be inserted, or 0.
    template <class Record>
    int64_t unknownID(const std::vector<std::unique_ptr<Record>>& list, const std::vector<int64_t>& ids) const;
    void takeRowsOf(const StoreContents& contents, const std::vector<const ManagedObject*>& adopted);
    Resolver makeResolver() const;
    int64_t idOf(const ManagedObject* record, const Resolver& resolver) const;
    PaperSourceTAGRow rowOf(const PaperSourceTAG& record, const Resolver& resolver) const;
    UserConfigRow rowOf(const UserConfig& record, const Resolver& resolver) const;
    UISettingRow rowOf(const UISetting& record, const Resolver& resolver) const;
    FileSettingRow rowOf(const FileSetting& record, const Resolver& resolver) const;
    bool writeChanges(Resolver& resolver, std::vector<const ManagedObject*>& adopted);
    void takeSnapshot();

    std::unique_ptr<UserConfigStoreFile> file_;
    // Records in creation order; never erased, so every handed-out pointer stays valid.
    std::vector<std::unique_ptr<PaperSourceTAG>> paperSources_;
    std::vector<std::unique_ptr<UserConfig>> configs_;
    std::vector<std::unique_ptr<UISetting>> uiSettings_;
    std::vector<std::unique_ptr<FileSetting>> fileSettings_;
    // What the file holds, by row id: the base that pending changes are found against.
    std::unordered_map<int64_t, PaperSourceTAGRow> savedPaperSources_;
    std::unordered_map<int64_t, UserConfigRow> savedConfigs_;
    std::unordered_map<int64_t, UISettingRow> savedUISettings_;
    std::unordered_map<int64_t, FileSettingRow> savedFileSettings_;
    bool conflicted_ = false;
};

} // namespace rq
