#include "settings/UserConfigContext.h"

#include <algorithm>
#include <tuple>

namespace rq {

namespace {

template <class Record, class Row>
bool differs(const Row& row, const std::unordered_map<int64_t, Row>& saved, int64_t id) {
    const auto it = saved.find(id);
    return it == saved.end() || !sameRow(row, it->second);
}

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

UserConfigContext::UserConfigContext(std::unique_ptr<UserConfigStoreFile> file,
                                     const StoreContents& contents)
    : file_(std::move(file)) {
    build(contents);
}

UserConfigContext::~UserConfigContext() = default;

template <class Record>
Record& UserConfigContext::adopt(std::vector<std::unique_ptr<Record>>& list, Record* record,
                                 int64_t objectID) {
    record->context_ = this;
    record->objectID_ = objectID;
    list.emplace_back(record);
    return *record;
}

void UserConfigContext::build(const StoreContents& contents) {
    std::unordered_map<int64_t, PaperSourceTAG*> sources;
    for (const PaperSourceTAGRow& row : contents.paperSources) {
        PaperSourceTAG& record = adopt(paperSources_, new PaperSourceTAG, row.id);
        record.tag_ = row.tag;
        sources.emplace(row.id, &record);
    }
    auto sourceOf = [&sources](int64_t id) -> PaperSourceTAG* {
        const auto it = sources.find(id);
        return it == sources.end() ? nullptr : it->second;
    };

    // Lists are rebuilt by stored place; equal places (a file edited by hand) keep creation order.
    struct Member {
        int64_t position, id;
        UserConfig* config;
        PaperSourceTAG* source;
    };
    std::vector<Member> members;
    for (const UserConfigRow& row : contents.configs) {
        UserConfig& record = adopt(configs_, new UserConfig, row.id);
        assign(record, row);
        if (PaperSourceTAG* source = sourceOf(row.papersource))
            members.push_back({row.position, row.id, &record, source});
    }
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return std::tie(a.position, a.id) < std::tie(b.position, b.id);
    });
    for (const Member& member : members) {
        member.source->configs_.push_back(member.config);
        member.config->papersource_ = member.source;
    }

    for (const UISettingRow& row : contents.uiSettings) {
        UISetting& record = adopt(uiSettings_, new UISetting, row.config.id);
        assign(record, row.config);
        record.configIndex = row.configIndex;
        record.duplex = row.duplex;
        record.duplexOrientation = row.duplexOrientation;
        record.papersource_ = sourceOf(row.config.papersource);
        // One panel state per source: a second claim (a file edited by hand) is left unlinked.
        if (PaperSourceTAG* source = sourceOf(row.source); source != nullptr && source->uiSetting_ == nullptr) {
            source->uiSetting_ = &record;
            record.source_ = source;
        }
    }

    for (const FileSettingRow& row : contents.fileSettings) {
        FileSetting& record = adopt(fileSettings_, new FileSetting, row.id);
        record.dir = row.dir;
        record.prefix = row.prefix;
        record.extTag = row.extTag;
    }
    // The base is what the records now say, so links that could not be made do not count as
    // changes to write back.
    takeSnapshot();
}

PaperSourceTAG& UserConfigContext::insertPaperSourceTAG(int16_t tag) {
    PaperSourceTAG& record = adopt(paperSources_, new PaperSourceTAG, 0);
    record.tag_ = tag;
    return record;
}

UserConfig& UserConfigContext::insertUserConfig() { return adopt(configs_, new UserConfig, 0); }

UISetting& UserConfigContext::insertUISetting(PaperSourceTAG& papersource) {
    UISetting& record = adopt(uiSettings_, new UISetting, 0);
    if (owns(papersource))
        record.papersource_ = &papersource;
    return record;
}

FileSetting& UserConfigContext::insertFileSetting() {
    return adopt(fileSettings_, new FileSetting, 0);
}

void UserConfigContext::deleteObject(UserConfig& config) {
    if (!owns(config) || config.deleted_)
        return;
    if (PaperSourceTAG* source = config.papersource_; source != nullptr)
        std::erase(source->configs_, &config);
    config.papersource_ = nullptr;
    config.deleted_ = true;
}

std::vector<PaperSourceTAG*>
UserConfigContext::fetchPaperSourceTAGs(const Predicate<PaperSourceTAG>& filter) const {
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

UserConfigContext::Resolver UserConfigContext::makeResolver() const {
    Resolver resolver;
    for (const auto& source : paperSources_)
        for (size_t i = 0; i < source->configs_.size(); ++i)
            resolver.positions[source->configs_[i]] = static_cast<int64_t>(i);
    return resolver;
}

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

bool UserConfigContext::hasChanges() const {
    const Resolver resolver = makeResolver();
    for (const auto& record : paperSources_)
        if (record->objectID_ == 0 ||
            differs<PaperSourceTAG>(rowOf(*record, resolver), savedPaperSources_, record->objectID_))
            return true;
    for (const auto& record : configs_) {
        if (record->deleted_) {
            if (record->objectID_ != 0)
                return true;
            continue;
        }
        if (record->objectID_ == 0 ||
            differs<UserConfig>(rowOf(*record, resolver), savedConfigs_, record->objectID_))
            return true;
    }
    for (const auto& record : uiSettings_)
        if (record->objectID_ == 0 ||
            differs<UISetting>(rowOf(*record, resolver), savedUISettings_, record->objectID_))
            return true;
    for (const auto& record : fileSettings_)
        if (record->objectID_ == 0 ||
            differs<FileSetting>(rowOf(*record, resolver), savedFileSettings_, record->objectID_))
            return true;
    return false;
}

bool UserConfigContext::writeChanges(Resolver& resolver) {
    // Sources first: the other records refer to them.
    for (const auto& record : paperSources_) {
        PaperSourceTAGRow row = rowOf(*record, resolver);
        if (record->objectID_ == 0) {
            if (!file_->insert(row))
                return false;
            resolver.fresh[record.get()] = row.id;
        } else if (differs<PaperSourceTAG>(row, savedPaperSources_, row.id) && !file_->update(row)) {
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
            if (!file_->insert(row))
                return false;
            resolver.fresh[record.get()] = row.id;
        } else if (differs<UserConfig>(row, savedConfigs_, row.id) && !file_->update(row)) {
            return false;
        }
    }
    for (const auto& record : uiSettings_) {
        UISettingRow row = rowOf(*record, resolver);
        if (record->objectID_ == 0) {
            if (!file_->insert(row))
                return false;
            resolver.fresh[record.get()] = row.config.id;
        } else if (differs<UISetting>(row, savedUISettings_, row.config.id) && !file_->update(row)) {
            return false;
        }
    }
    for (const auto& record : fileSettings_) {
        FileSettingRow row = rowOf(*record, resolver);
        if (record->objectID_ == 0) {
            if (!file_->insert(row))
                return false;
            resolver.fresh[record.get()] = row.id;
        } else if (differs<FileSetting>(row, savedFileSettings_, row.id) && !file_->update(row)) {
            return false;
        }
    }
    return file_->commit();
}

bool UserConfigContext::save(std::string& error) {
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
    if (!writeChanges(resolver)) {
        error = file_->lastError();
        // Row ids handed out inside the failed transaction are discarded with it.
        file_->rollback();
        return false;
    }
    for (const auto& [record, id] : resolver.fresh)
        const_cast<ManagedObject*>(record)->objectID_ = id;
    for (const auto& record : configs_)
        if (record->deleted_)
            record->objectID_ = 0; // its row is gone: nothing left to write
    takeSnapshot();
    return true;
}

void UserConfigContext::takeSnapshot() {
    const Resolver resolver = makeResolver();
    savedPaperSources_.clear();
    savedConfigs_.clear();
    savedUISettings_.clear();
    savedFileSettings_.clear();
    for (const auto& record : paperSources_)
        if (record->objectID_ != 0)
            savedPaperSources_[record->objectID_] = rowOf(*record, resolver);
    for (const auto& record : configs_)
        if (record->objectID_ != 0 && !record->deleted_)
            savedConfigs_[record->objectID_] = rowOf(*record, resolver);
    for (const auto& record : uiSettings_)
        if (record->objectID_ != 0)
            savedUISettings_[record->objectID_] = rowOf(*record, resolver);
    for (const auto& record : fileSettings_)
        if (record->objectID_ != 0)
            savedFileSettings_[record->objectID_] = rowOf(*record, resolver);
}

} // namespace rq
