/*
 * Holds the settings records in memory and translates between them and the rows of the store file.
 * merge turns loaded rows into records, rowOf turns records back into rows, and takeSnapshot keeps
 * the rows as they stood at the last load or save. Pending work is found by comparing the two, so
 * an edit needs no notice. An object id of 0 marks a record without a row. A save writes inside
 * one transaction and only after the commit hands out ids and renews the snapshot; a failure
 * before that leaves the records pending.
 */
#include "settings/UserConfigContext.h"

#include <algorithm>
#include <tuple>
#include <type_traits>

namespace rq {

namespace {

// An id without a saved row counts as different, so such a record is reported as a change and not
// passed over. Record appears in no parameter, so callers have to name it, as in
// differs<UserConfig>.
template <class Record, class Row>
bool differs(const Row& row, const std::unordered_map<int64_t, Row>& saved, int64_t id) {
    const auto it = saved.find(id);
    return it == saved.end() || !sameRow(row, it->second);
}

// Copies plain values only. The id, the links and the place in a source's list stay with the
// caller: merge resolves them against other rows, and takeRowsOf leaves them alone. Panel states
// come through here too, with the config part of their row.
void assign(UserConfig& record, const UserConfigRow& row) {
    record.name = row.name;
    record.color = row.color;
    record.dpi = row.dpi;
    record.papersizetag = row.papersizetag;
    record.unit = row.unit;
    record.x = row.x;
    record.y = row.y;
    record.width = row.width;
    record.height = row.height;
    record.preSet = row.preSet;
}

// An empty filter matches every live record. The filter is not run on deleted ones, and the result
// holds borrowed pointers in list order.
template <class Record>
std::vector<Record*> select(const std::vector<std::unique_ptr<Record>>& list,
                            const std::function<bool(const Record&)>& filter) {
    std::vector<Record*> found;
    for (const auto& record : list)
        if (!record->isDeleted() && (!filter || filter(*record)))
            found.push_back(record.get());
    return found;
}

} // namespace

// The lists are still empty here, so merge finds no known record and makes a new object for each
// row.
UserConfigContext::UserConfigContext(std::unique_ptr<UserConfigStoreFile> file, const StoreContents& contents)
    : file_(std::move(file)) {
    merge(contents);
}

UserConfigContext::~UserConfigContext() = default;

// Takes ownership of a raw record and stamps it with this context, which is what owns() checks.
// The returned reference stays good when the list grows, because the vector moves its pointers and
// not the records.
template <class Record>
Record& UserConfigContext::adopt(std::vector<std::unique_ptr<Record>>& list, Record* record, int64_t objectID) {
    record->context_ = this;
    record->objectID_ = objectID;
    list.emplace_back(record);
    return *record;
}

// Sources come first, so that configurations and panel states can look up their links, and the
// snapshot comes last, when the links are in place. Unsaved inserts have id 0, match no row and
// end up deleted. A configuration deleted but not yet saved still has its id, so it comes back to
// life if its row is there.
void UserConfigContext::merge(const StoreContents& contents) {
    // Records that keep their row stay the same objects; the rest count as deleted.
    auto byID = [](const auto& list) {
        // The lambda sees each list as a const reference, which has to be stripped before the
        // vector's element type can be named.
        std::unordered_map<int64_t, typename std::decay_t<decltype(list)>::value_type::element_type*> map;
        for (const auto& record : list)
            if (record->objectID_ != 0)
                map.emplace(record->objectID_, record.get());
        return map;
    };
    auto knownSources = byID(paperSources_);
    auto knownConfigs = byID(configs_);
    auto knownUISettings = byID(uiSettings_);
    auto knownFileSettings = byID(fileSettings_);
    // Marks the records a row was found for; the sweep after each group of rows deletes the ones
    // without a mark.
    std::unordered_map<const ManagedObject*, bool> kept;

    std::unordered_map<int64_t, PaperSourceTAG*> sources;
    for (const PaperSourceTAGRow& row : contents.paperSources) {
        const auto it = knownSources.find(row.id);
        PaperSourceTAG& record = it != knownSources.end() ? *it->second
                                                          : adopt(paperSources_, new PaperSourceTAG, row.id);
        record.tag_ = row.tag;
        // Emptied here and filled again below; otherwise a reload would append the same
        // configurations a second time.
        record.configs_.clear();
        record.uiSetting_ = nullptr;
        record.deleted_ = false;
        sources.emplace(row.id, &record);
        kept[&record] = true;
    }
    // An id with no source row gives null: the record that names it is kept but left unlinked.
    auto sourceOf = [&sources](int64_t id) -> PaperSourceTAG* {
        const auto it = sources.find(id);
        return it == sources.end() ? nullptr : it->second;
    };
    for (const auto& record : paperSources_) {
        if (kept.count(record.get()) == 0) {
            record->configs_.clear();
            record->uiSetting_ = nullptr;
            record->deleted_ = true;
            // The object stays allocated for whoever still holds it. Without an id byID no longer
            // matches it, so a later row with the same id gets a new object.
            record->objectID_ = 0;
        }
    }

    // Lists are rebuilt by stored place; equal places (a file edited by hand) keep creation order.
    struct Member {
        int64_t position, id;
        UserConfig* config;
        PaperSourceTAG* source;
    };
    // Linking waits until the configuration rows are all read, because the order of the lists
    // comes from the sort and not from the order of the rows.
    std::vector<Member> members;
    for (const UserConfigRow& row : contents.configs) {
        const auto it = knownConfigs.find(row.id);
        UserConfig& record = it != knownConfigs.end() ? *it->second : adopt(configs_, new UserConfig, row.id);
        assign(record, row);
        record.deleted_ = false;
        record.papersource_ = nullptr;
        kept[&record] = true;
        if (PaperSourceTAG* source = sourceOf(row.papersource))
            members.push_back({row.position, row.id, &record, source});
    }
    for (const auto& record : configs_) {
        if (kept.count(record.get()) == 0) {
            record->papersource_ = nullptr;
            record->deleted_ = true;
            record->objectID_ = 0;
        }
    }
    // Rows with places 1, 0, 1 and ids 5, 9, 3 come out as 9, 3, 5: by place, then by the lower
    // id. Gaps between places do no harm, since places written later are counted from the list
    // index.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return std::tie(a.position, a.id) < std::tie(b.position, b.id);
    });
    for (const Member& member : members) {
        member.source->configs_.push_back(member.config);
        member.config->papersource_ = member.source;
    }

    for (const UISettingRow& row : contents.uiSettings) {
        // Panel states are looked up in a map of their own, so one may share its id with a
        // configuration without the two being mixed up.
        const auto it = knownUISettings.find(row.config.id);
        UISetting& record = it != knownUISettings.end() ? *it->second
                                                        : adopt(uiSettings_, new UISetting, row.config.id);
        assign(record, row.config);
        record.configIndex = row.configIndex;
        record.duplex = row.duplex;
        record.duplexOrientation = row.duplexOrientation;
        // Two separate links: papersource_ may name the same source for several panel states and
        // does not enter its configs_, while source_ below is paired with the source's uiSetting_.
        record.papersource_ = sourceOf(row.config.papersource);
        record.source_ = nullptr;
        record.deleted_ = false;
        kept[&record] = true;
        // One panel state per source: a second claim (a file edited by hand) is left unlinked.
        if (PaperSourceTAG* source = sourceOf(row.source); source != nullptr && source->uiSetting_ == nullptr) {
            source->uiSetting_ = &record;
            record.source_ = source;
        }
    }
    for (const auto& record : uiSettings_) {
        if (kept.count(record.get()) == 0) {
            record->papersource_ = nullptr;
            record->source_ = nullptr;
            record->deleted_ = true;
            record->objectID_ = 0;
        }
    }

    for (const FileSettingRow& row : contents.fileSettings) {
        const auto it = knownFileSettings.find(row.id);
        FileSetting& record = it != knownFileSettings.end() ? *it->second
                                                            : adopt(fileSettings_, new FileSetting, row.id);
        record.dir = row.dir;
        record.prefix = row.prefix;
        record.extTag = row.extTag;
        record.deleted_ = false;
        kept[&record] = true;
    }
    for (const auto& record : fileSettings_) {
        if (kept.count(record.get()) == 0) {
            record->deleted_ = true;
            record->objectID_ = 0;
        }
    }
    // The base is what the records now say, so links that could not be made do not count as
    // changes to write back.
    takeSnapshot();
}

bool UserConfigContext::reload(std::string& error) {
    if (file_ == nullptr) {
        error = "no store file is open";
        return false;
    }
    // Read into a local first, so a failed load leaves the records, the snapshot and conflicted_
    // as they were.
    StoreContents contents;
    if (!file_->load(contents)) {
        error = file_->lastError();
        return false;
    }
    merge(contents);
    conflicted_ = false;
    return true;
}

// Gives the first of ids that no record in the list carries, or 0 if all are known. With ids 4 and
// 7 and a record that holds 4, the result is 7. A deleted record that still has its id counts as
// known, so its row is not mistaken for one from another process.
template <class Record>
int64_t UserConfigContext::unknownID(const std::vector<std::unique_ptr<Record>>& list,
                                     const std::vector<int64_t>& ids) const {
    for (const int64_t id : ids) {
        const bool known = std::any_of(list.begin(), list.end(),
                                       [id](const auto& record) { return record->objectID_ == id; });
        if (!known)
            return id;
    }
    return 0;
}

// Needs the ids that save sets after the commit, since rows are found by them. Paper sources match
// no branch: the tag is their only stored value besides the id, and their row was looked up by
// that tag.
void UserConfigContext::takeRowsOf(const StoreContents& contents, const std::vector<const ManagedObject*>& adopted) {
    // An adopted record shows what the other process stored, and that is its base from now on.
    for (const ManagedObject* object : adopted) {
        const int64_t id = object->objectID_;
        // UISetting derives from UserConfig, so it has to be tested first. The other way round, a
        // panel state would be taken for a configuration and its id searched among the wrong rows.
        if (const auto* config = dynamic_cast<const UISetting*>(object)) {
            auto& record = const_cast<UISetting&>(*config);
            for (const UISettingRow& row : contents.uiSettings)
                if (row.config.id == id) {
                    assign(record, row.config);
                    record.configIndex = row.configIndex;
                    record.duplex = row.duplex;
                    record.duplexOrientation = row.duplexOrientation;
                    savedUISettings_[id] = row;
                    // rowOf gives a panel state place 0, so the base must hold 0 too, or the two
                    // rows could differ with nothing edited.
                    savedUISettings_[id].config.position = 0;
                }
        } else if (const auto* config = dynamic_cast<const UserConfig*>(object)) {
            for (const UserConfigRow& row : contents.configs)
                if (row.id == id) {
                    assign(const_cast<UserConfig&>(*config), row);
                    savedConfigs_[id] = row;
                }
        } else if (const auto* setting = dynamic_cast<const FileSetting*>(object)) {
            for (const FileSettingRow& row : contents.fileSettings)
                if (row.id == id) {
                    auto& record = const_cast<FileSetting&>(*setting);
                    record.dir = row.dir;
                    record.prefix = row.prefix;
                    record.extTag = row.extTag;
                    savedFileSettings_[id] = row;
                }
        }
    }
}

// Adds a record even if one with the same tag exists; a caller that wants one per tag has to look
// first.
PaperSourceTAG& UserConfigContext::insertPaperSourceTAG(int16_t tag) {
    PaperSourceTAG& record = adopt(paperSources_, new PaperSourceTAG, 0);
    record.tag_ = tag;
    return record;
}

UserConfig& UserConfigContext::insertUserConfig() {
    return adopt(configs_, new UserConfig, 0);
}

UISetting& UserConfigContext::insertUISetting(PaperSourceTAG& papersource) {
    UISetting& record = adopt(uiSettings_, new UISetting, 0);
    // A source of another context is not linked, because its lifetime is not tied to this one.
    // Only papersource_ is set here; pairing the record with the source's uiSetting_ is a separate
    // step.
    if (owns(papersource))
        record.papersource_ = &papersource;
    return record;
}

FileSetting& UserConfigContext::insertFileSetting() {
    return adopt(fileSettings_, new FileSetting, 0);
}

// The record keeps its id, which writeChanges needs to remove the row. Records of another context
// and records already deleted are ignored, so a repeated call changes nothing.
void UserConfigContext::deleteObject(UserConfig& config) {
    if (!owns(config) || config.deleted_)
        return;
    if (PaperSourceTAG* source = config.papersource_; source != nullptr)
        std::erase(source->configs_, &config);
    config.papersource_ = nullptr;
    config.deleted_ = true;
}

std::vector<PaperSourceTAG*> UserConfigContext::fetchPaperSourceTAGs(const Predicate<PaperSourceTAG>& filter) const {
    return select(paperSources_, filter);
}

std::vector<UserConfig*> UserConfigContext::fetchUserConfigs(const Predicate<UserConfig>& filter) const {
    return select(configs_, filter);
}

std::vector<UISetting*> UserConfigContext::fetchUISettings(const Predicate<UISetting>& filter) const {
    return select(uiSettings_, filter);
}

std::vector<FileSetting*> UserConfigContext::fetchFileSettings(const Predicate<FileSetting>& filter) const {
    return select(fileSettings_, filter);
}

// Places come from the lists as they are now: once the first of three configurations is deleted,
// the other two have places 0 and 1 where they had 1 and 2. fresh starts empty and is filled by
// writeChanges.
UserConfigContext::Resolver UserConfigContext::makeResolver() const {
    Resolver resolver;
    for (const auto& source : paperSources_)
        for (size_t i = 0; i < source->configs_.size(); ++i)
            resolver.positions[source->configs_[i]] = static_cast<int64_t>(i);
    return resolver;
}

// No link gives 0, a stored record its own id, and a record placed by the running transaction its
// id from fresh. Outside a transaction a link to a new record gives -1, which keeps it apart from
// no link at all.
int64_t UserConfigContext::idOf(const ManagedObject* record, const Resolver& resolver) const {
    if (record == nullptr)
        return 0;
    if (record->objectID_ != 0)
        return record->objectID_;
    const auto it = resolver.fresh.find(record);
    return it == resolver.fresh.end() ? -1 : it->second; // -1: not written yet
}

PaperSourceTAGRow UserConfigContext::rowOf(const PaperSourceTAG& record, const Resolver&) const {
    return {record.objectID_, record.tag_};
}

UserConfigRow UserConfigContext::rowOf(const UserConfig& record, const Resolver& resolver) const {
    UserConfigRow row;
    row.id = record.objectID_;
    row.papersource = idOf(record.papersource_, resolver);
    // A record that is in no source's list keeps the place a new row starts with.
    if (const auto it = resolver.positions.find(&record); it != resolver.positions.end())
        row.position = it->second;
    row.name = record.name;
    row.color = record.color;
    row.dpi = record.dpi;
    row.papersizetag = record.papersizetag;
    row.unit = record.unit;
    row.x = record.x;
    row.y = record.y;
    row.width = record.width;
    row.height = record.height;
    row.preSet = record.preSet;
    return row;
}

UISettingRow UserConfigContext::rowOf(const UISetting& record, const Resolver& resolver) const {
    UISettingRow row;
    row.config = rowOf(static_cast<const UserConfig&>(record), resolver);
    // A fixed place keeps list order out of the comparison for panel states.
    row.config.position = 0;
    row.source = idOf(record.source_, resolver);
    row.configIndex = record.configIndex;
    row.duplex = record.duplex;
    row.duplexOrientation = record.duplexOrientation;
    return row;
}

FileSettingRow UserConfigContext::rowOf(const FileSetting& record, const Resolver&) const {
    return {record.objectID_, record.dir, record.prefix, record.extTag};
}

// Callers write to record fields directly, so each live record is turned into a row and compared
// with its saved one. A record without an id is a change in itself.
bool UserConfigContext::hasChanges() const {
    const Resolver resolver = makeResolver();
    for (const auto& record : paperSources_)
        if (!record->deleted_ &&
            (record->objectID_ == 0 ||
             differs<PaperSourceTAG>(rowOf(*record, resolver), savedPaperSources_, record->objectID_)))
            return true;
    for (const auto& record : configs_) {
        // A deleted configuration with an id still has a row to remove. With id 0 it was either
        // never written or its row is already gone, so there is nothing to do.
        if (record->deleted_) {
            if (record->objectID_ != 0)
                return true;
            continue;
        }
        if (record->objectID_ == 0 || differs<UserConfig>(rowOf(*record, resolver), savedConfigs_, record->objectID_))
            return true;
    }
    for (const auto& record : uiSettings_)
        if (!record->deleted_ && (record->objectID_ == 0 ||
                                  differs<UISetting>(rowOf(*record, resolver), savedUISettings_, record->objectID_)))
            return true;
    for (const auto& record : fileSettings_)
        if (!record->deleted_ &&
            (record->objectID_ == 0 ||
             differs<FileSetting>(rowOf(*record, resolver), savedFileSettings_, record->objectID_)))
            return true;
    return false;
}

// Must run inside the transaction that save opens, and stops at the first failure so that save can
// roll back. New ids go into resolver.fresh and not into the records, which therefore need no
// repair after a rollback.
bool UserConfigContext::writeChanges(Resolver& resolver, std::vector<const ManagedObject*>& adopted) {
    // A new record becomes the row another process wrote meanwhile, if there is one; else a row.
    auto place = [&](const ManagedObject* record, int64_t otherID, auto& row, int64_t& rowID) {
        if (otherID != 0) {
            resolver.fresh[record] = otherID;
            adopted.push_back(record);
            return true;
        }
        // rowID refers to the id field inside row, so it is read after the insert; a copy made
        // earlier would still be the record's 0.
        if (!file_->insert(row))
            return false;
        resolver.fresh[record] = rowID;
        return true;
    };
    // Sources first: the other records refer to them.
    for (const auto& record : paperSources_) {
        if (record->deleted_)
            continue;
        PaperSourceTAGRow row = rowOf(*record, resolver);
        if (record->objectID_ == 0) {
            if (!place(record.get(), unknownID(paperSources_, file_->paperSourceIDs(row.tag)), row, row.id))
                return false;
        } else if (differs<PaperSourceTAG>(row, savedPaperSources_, row.id) &&
                   !file_->update(savedPaperSources_[row.id], row)) {
            return false;
        }
    }
    for (const auto& record : configs_) {
        if (record->deleted_) {
            if (record->objectID_ != 0 && !file_->removeUserConfig(record->objectID_))
                return false;
            continue;
        }
        UserConfigRow row = rowOf(*record, resolver);
        if (record->objectID_ == 0) {
            // Presets are matched by source and name. Other configurations are inserted without a
            // lookup, so equal names from two processes both stay. If a new source became row 12
            // above, row.papersource is 12 here and the presets stored under that row are found.
            const int64_t other = record->preSet && row.papersource > 0
                                      ? unknownID(configs_, file_->presetIDs(row.papersource, row.name))
                                      : 0;
            if (!place(record.get(), other, row, row.id))
                return false;
        } else if (differs<UserConfig>(row, savedConfigs_, row.id) && !file_->update(savedConfigs_[row.id], row)) {
            return false;
        }
    }
    for (const auto& record : uiSettings_) {
        if (record->deleted_)
            continue;
        UISettingRow row = rowOf(*record, resolver);
        if (record->objectID_ == 0) {
            // The lookup needs a real source id; for a panel state with 0 or -1 it is skipped and
            // the row is inserted.
            const int64_t other = row.source > 0 ? unknownID(uiSettings_, file_->uiSettingIDs(row.source)) : 0;
            if (!place(record.get(), other, row, row.config.id))
                return false;
        } else if (differs<UISetting>(row, savedUISettings_, row.config.id) &&
                   !file_->update(savedUISettings_[row.config.id], row)) {
            return false;
        }
    }
    for (const auto& record : fileSettings_) {
        if (record->deleted_)
            continue;
        FileSettingRow row = rowOf(*record, resolver);
        if (record->objectID_ == 0) {
            // File settings are looked up without a key, so the first row that no record here
            // carries is adopted.
            if (!place(record.get(), unknownID(fileSettings_, file_->fileSettingIDs()), row, row.id))
                return false;
        } else if (differs<FileSetting>(row, savedFileSettings_, row.id) &&
                   !file_->update(savedFileSettings_[row.id], row)) {
            return false;
        }
    }
    return file_->commit();
}

bool UserConfigContext::save(std::string& error) {
    // Tested before file_, so a context that lives in memory still reports success when nothing is
    // pending.
    if (!hasChanges())
        return true;
    if (file_ == nullptr) {
        error = "no store file is open; the changes are kept in memory only";
        return false;
    }
    if (!file_->begin()) {
        error = file_->lastError();
        return false;
    }
    Resolver resolver = makeResolver();
    std::vector<const ManagedObject*> adopted;
    if (!writeChanges(resolver, adopted)) {
        // Both are read before the rollback, which works on the same file object and could replace
        // them.
        error = file_->lastError();
        conflicted_ = file_->conflicted();
        // Row ids handed out inside the failed transaction are discarded with it.
        file_->rollback();
        return false;
    }
    conflicted_ = false;
    // Ids are set only once the commit is through. After a failure new records still have id 0,
    // and the next save treats them as new again.
    for (const auto& [record, id] : resolver.fresh)
        const_cast<ManagedObject*>(record)->objectID_ = id;
    for (const auto& record : configs_)
        if (record->deleted_)
            record->objectID_ = 0; // its row is gone: nothing left to write
    // Comes after the ids, because records with id 0 are left out, and before takeRowsOf, which
    // replaces the entries of adopted records with the stored rows.
    takeSnapshot();
    if (!adopted.empty()) {
        StoreContents contents;
        // The commit is already done, so the save counts even if this read fails; the adopted
        // records then keep the values they had here.
        if (file_->load(contents))
            takeRowsOf(contents, adopted);
    }
    return true;
}

// Starts from empty maps, so rows of deleted records drop out of the base. Records without an id
// are left out and stay pending.
void UserConfigContext::takeSnapshot() {
    const Resolver resolver = makeResolver();
    savedPaperSources_.clear();
    savedConfigs_.clear();
    savedUISettings_.clear();
    savedFileSettings_.clear();
    for (const auto& record : paperSources_)
        if (record->objectID_ != 0 && !record->deleted_)
            savedPaperSources_[record->objectID_] = rowOf(*record, resolver);
    for (const auto& record : configs_)
        if (record->objectID_ != 0 && !record->deleted_)
            savedConfigs_[record->objectID_] = rowOf(*record, resolver);
    for (const auto& record : uiSettings_)
        if (record->objectID_ != 0 && !record->deleted_)
            savedUISettings_[record->objectID_] = rowOf(*record, resolver);
    for (const auto& record : fileSettings_)
        if (record->objectID_ != 0 && !record->deleted_)
            savedFileSettings_[record->objectID_] = rowOf(*record, resolver);
}

} // namespace rq
