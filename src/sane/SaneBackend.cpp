// The SANE entry points of libsane-rqscan. Every call returns a status; nothing is thrown to the
// frontend and nothing is written to standard output (the core's debug log is the only log).
//
// The core's device link is process-wide, one user at a time: one scanner may be open at a time
// (another sane_open gets SANE_STATUS_DEVICE_BUSY), and while it is open sane_get_devices lists
// what it found before instead of probing.

#include <dlfcn.h>
#include <sane/sane.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "device_link/DebugLog.h"
#include "platform/FileSystem.h"
#include "platform/Resources.h"
#include "sane/SaneConfig.h"
#include "sane/SaneDevices.h"
#include "sane/SaneScanner.h"
#include "sane/SaneTimings.h"

using namespace rq;
using namespace rq::sane;

namespace {

constexpr SANE_Int kBuild = 1;

// The process-wide state behind the C entry points; `mutex` guards the rest. The device list is
// layered: `records` points into the strings of `names` and `models`, and `list` points into
// `records`, so publishDevices rebuilds them together.
struct Backend {
    std::mutex mutex;
    bool initialized = false;
    std::vector<ScannerDescription> devices;
    std::vector<std::string> names;
    std::vector<std::string> models;
    std::vector<SANE_Device> records;
    // A scanner can be opened by name before any search; sane_get_devices then returns this list,
    // which is valid and empty because it holds just the terminating null.
    std::vector<const SANE_Device*> list{nullptr};
    std::unique_ptr<SaneScanner> open;
};

Backend& backend() {
    static Backend* instance = new Backend; // never destroyed: sane_exit empties it
    return *instance;
}

// Checks a handle by comparing addresses, so an unknown pointer is refused without being
// dereferenced. The lock covers the comparison alone, as a long read must not block the other
// entry points. The caller uses the result unlocked, so the frontend must not close a handle while
// another call on it runs.
SaneScanner* scannerOf(SANE_Handle handle) {
    Backend& b = backend();
    std::lock_guard lock(b.mutex);
    return handle != nullptr && b.open.get() == handle ? b.open.get() : nullptr;
}

// The data folder relative to this library, as laid out in the build and the install tree.
void findDataFolder() {
    // dladdr names the library that contains this function, so the folder is found even when the
    // whole tree is moved. If the lookup fails or the folder is absent, the compiled-in path is
    // used.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&findDataFolder), &info) != 0 && info.dli_fname != nullptr) {
        std::string path = info.dli_fname;
        path = path.substr(0, path.rfind('/') + 1) + RQSCAN_SANE_RELATIVE_DATA_DIR "/";
        if (isDirectory(path)) {
            setResourceDirectory(path);
            return;
        }
    }
    setResourceDirectory(RQSCAN_SANE_DATA_DIR "/");
}

std::vector<std::string> defaultConfigDirectories() {
    std::vector<std::string> directories{RQSCAN_SANE_CONFIG_DIR};
    // Keeps the same folder from being searched twice.
    if (directories.front() != "/etc/sane.d")
        directories.emplace_back("/etc/sane.d");
    return directories;
}

// Rebuilds the list from b.devices, with b.mutex held. The strings are complete before the records
// take their c_str() pointers, and the records before the list takes their addresses; a vector
// that grew afterwards could move its elements and leave those pointers dangling. The array handed
// out by an earlier sane_get_devices does not survive this.
void publishDevices(Backend& b) {
    b.names.clear();
    b.models.clear();
    b.records.clear();
    b.list.clear();
    b.names.reserve(b.devices.size());
    b.models.reserve(b.devices.size());
    for (const ScannerDescription& d : b.devices) {
        b.names.push_back(deviceNameForURL(d.url));
        b.models.push_back(modelWithoutVendor(d.model));
    }
    b.records.reserve(b.devices.size());
    for (size_t i = 0; i < b.devices.size(); ++i)
        b.records.push_back(SANE_Device{b.names[i].c_str(), kVendorName, b.models[i].c_str(), b.devices[i].saneType()});
    for (const SANE_Device& record : b.records)
        b.list.push_back(&record);
    b.list.push_back(nullptr);
}

// Runs with b.mutex held and replaces the devices even when nothing answers; without a
// configuration file the result is empty. Configured scanners come first, in file order, so an
// open without a name prefers them.
void findDevices(Backend& b) {
    const std::optional<SaneConfig> config = readConfig(
        configDirectories(std::getenv("SANE_CONFIG_DIR"), defaultConfigDirectories()));
    std::vector<ScannerDescription> found;
    if (config) {
        for (const std::string& line : config->rejected)
            writeDebugLog("rqscan backend: %s: not a scanner URL: %s", kConfigFileName, line.c_str());
        found = describeScanners(config->urls);
        if (config->discover)
            for (ScannerDescription& d : discoverScanners()) {
                // A configured scanner that discovery finds as well is kept once, as the
                // configured entry.
                const bool known = std::any_of(found.begin(), found.end(),
                                               [&](const auto& f) { return f.url == d.url; });
                if (!known)
                    found.push_back(std::move(d));
            }
    } else {
        writeDebugLog("rqscan backend: no %s found", kConfigFileName);
    }
    b.devices = std::move(found);
    publishDevices(b);
}

// Keeps C++ exceptions from crossing into the C frontend by turning them into a status. The void
// entry points use it too and drop the status.
template <typename F>
SANE_Status guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return SANE_STATUS_NO_MEM;
    } catch (const std::exception& e) {
        writeDebugLog("rqscan backend: %s", e.what());
        return SANE_STATUS_IO_ERROR;
    } catch (...) {
        return SANE_STATUS_IO_ERROR;
    }
}

} // namespace

extern "C" {

#define RQ_EXPORT __attribute__((visibility("default")))

RQ_EXPORT SANE_Status sane_rqscan_init(SANE_Int* version_code, SANE_Auth_Callback authorize) {
    (void)authorize; // the scanners ask for no credentials
    if (version_code != nullptr)
        *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, kBuild);
    return guarded([] {
        Backend& b = backend();
        std::lock_guard lock(b.mutex);
        // A repeated init skips this block; once sane_exit has cleared the flag, the setup runs
        // again.
        if (!b.initialized) {
            // The usual switch of SANE backends: any level above 0 sends the backend's and the
            // core's debug lines to standard error.
            const char* level = std::getenv("SANE_DEBUG_RQSCAN");
            if (level != nullptr && std::atoi(level) > 0)
                setDebugLogToStandardError(true);
            findDataFolder();
            applyProcessSettings();
            b.initialized = true;
            writeDebugLog("rqscan backend: initialized, build %d", int(kBuild));
        }
        return SANE_STATUS_GOOD;
    });
}

RQ_EXPORT void sane_rqscan_exit(void) {
    guarded([] {
        Backend& b = backend();
        std::unique_ptr<SaneScanner> open;
        {
            std::lock_guard lock(b.mutex);
            // Moved out under the lock, so other calls find no open scanner while this one is
            // still closing.
            open = std::move(b.open);
            b.devices.clear();
            publishDevices(b);
            b.initialized = false;
        }
        open.reset(); // outside the lock: closing waits for the job
        writeDebugLog("rqscan backend: exit");
        setDebugLogToStandardError(false);
        return SANE_STATUS_GOOD;
    });
}

RQ_EXPORT SANE_Status sane_rqscan_get_devices(const SANE_Device*** device_list, SANE_Bool local_only) {
    (void)local_only; // every scanner of this backend is reached directly, none through saned
    if (device_list == nullptr)
        return SANE_STATUS_INVAL;
    return guarded([&] {
        Backend& b = backend();
        std::lock_guard lock(b.mutex);
        // A search would need the device link that the open scanner occupies. The array belongs to
        // the backend: the frontend must not free it, and the next search or sane_exit rewrites
        // it.
        if (!b.open)
            findDevices(b);
        *device_list = b.list.data();
        return SANE_STATUS_GOOD;
    });
}

RQ_EXPORT SANE_Status sane_rqscan_open(SANE_String_Const name, SANE_Handle* handle) {
    if (handle == nullptr)
        return SANE_STATUS_INVAL;
    *handle = nullptr;
    return guarded([&] {
        Backend& b = backend();
        // Held to the end, contact with the scanner included, so two opens at once cannot both
        // find b.open empty.
        std::lock_guard lock(b.mutex);
        if (b.open)
            return SANE_STATUS_DEVICE_BUSY;
        std::string url;
        // No name means the first known scanner. The result of an earlier search is reused; a new
        // one runs when there is none.
        if (name == nullptr || *name == '\0') {
            if (b.devices.empty())
                findDevices(b);
            if (b.devices.empty())
                return SANE_STATUS_INVAL;
            url = b.devices.front().url;
        } else {
            std::string_view text(name);
            // The prefix is optional: "rqscan:usb:1,2,3" and "usb:1,2,3" both lead to the URL
            // "1,2,3".
            if (text.starts_with("rqscan:"))
                text.remove_prefix(7);
            url = scannerURLFromName(text);
            if (url.empty())
                return SANE_STATUS_INVAL;
        }
        writeDebugLog("rqscan backend: opening %s", url.c_str());
        const std::optional<ScannerDescription> scanner = describeScanner(url);
        if (!scanner) {
            writeDebugLog("rqscan backend: %s does not answer", url.c_str());
            return SANE_STATUS_IO_ERROR;
        }
        // Stored in b.open only once ok() holds; otherwise the unique_ptr destroys it and *handle
        // stays null.
        auto opened = std::make_unique<SaneScanner>(*scanner, engineTimings());
        if (!opened->ok())
            return SANE_STATUS_NO_MEM;
        b.open = std::move(opened);
        *handle = b.open.get();
        return SANE_STATUS_GOOD;
    });
}

// The scanner is taken out of b.open under the lock and destroyed outside it, so other entry
// points need not wait for its job to end. A handle that is not the open one changes nothing.
RQ_EXPORT void sane_rqscan_close(SANE_Handle handle) {
    guarded([&] {
        Backend& b = backend();
        std::unique_ptr<SaneScanner> closing;
        {
            std::lock_guard lock(b.mutex);
            if (handle == nullptr || b.open.get() != handle)
                return SANE_STATUS_INVAL;
            closing = std::move(b.open);
        }
        closing.reset();
        return SANE_STATUS_GOOD;
    });
}

// Not wrapped in guarded, as it returns a pointer and not a status; an unknown handle gives null.
RQ_EXPORT const SANE_Option_Descriptor* sane_rqscan_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
    SaneScanner* scanner = scannerOf(handle);
    return scanner != nullptr ? scanner->optionDescriptor(option) : nullptr;
}

// Like the other status calls on an open scanner, this looks up the handle, forwards to
// SaneScanner and answers SANE_STATUS_INVAL when the handle is not the open one.
RQ_EXPORT SANE_Status sane_rqscan_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                                                 SANE_Int* info) {
    return guarded([&] {
        SaneScanner* scanner = scannerOf(handle);
        return scanner != nullptr ? scanner->controlOption(option, action, value, info) : SANE_STATUS_INVAL;
    });
}

RQ_EXPORT SANE_Status sane_rqscan_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
    return guarded([&] {
        SaneScanner* scanner = scannerOf(handle);
        return scanner != nullptr ? scanner->parameters(params) : SANE_STATUS_INVAL;
    });
}

RQ_EXPORT SANE_Status sane_rqscan_start(SANE_Handle handle) {
    return guarded([&] {
        SaneScanner* scanner = scannerOf(handle);
        return scanner != nullptr ? scanner->start() : SANE_STATUS_INVAL;
    });
}

RQ_EXPORT SANE_Status sane_rqscan_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
    return guarded([&] {
        SaneScanner* scanner = scannerOf(handle);
        if (scanner == nullptr) {
            // Set to 0 so that a frontend looking at the length before the status finds no data.
            if (length != nullptr)
                *length = 0;
            return SANE_STATUS_INVAL;
        }
        return scanner->read(data, max_length, length);
    });
}

// Called from signal handlers too: no lock, no allocation.
RQ_EXPORT void sane_rqscan_cancel(SANE_Handle handle) {
    // Taking b.mutex could deadlock if the signal interrupted a call that holds it, so the handle
    // is not compared with the open scanner: it must come from sane_open and not be closed yet.
    if (handle != nullptr)
        static_cast<SaneScanner*>(handle)->cancel();
}

RQ_EXPORT SANE_Status sane_rqscan_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    return guarded([&] {
        SaneScanner* scanner = scannerOf(handle);
        return scanner != nullptr ? scanner->setIOMode(non_blocking) : SANE_STATUS_INVAL;
    });
}

RQ_EXPORT SANE_Status sane_rqscan_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    return guarded([&] {
        SaneScanner* scanner = scannerOf(handle);
        return scanner != nullptr ? scanner->selectFd(fd) : SANE_STATUS_INVAL;
    });
}

// The same entry points without the backend's name, for a frontend that loads the library
// directly instead of through the dll backend.
RQ_EXPORT SANE_Status sane_init(SANE_Int*, SANE_Auth_Callback) __attribute__((alias("sane_rqscan_init")));
// An alias needs its target defined in the same source file under its exact symbol name, which
// extern "C" provides. Both names then run the same code on the same backend state.
RQ_EXPORT void sane_exit(void) __attribute__((alias("sane_rqscan_exit")));
RQ_EXPORT SANE_Status sane_get_devices(const SANE_Device***, SANE_Bool)
    __attribute__((alias("sane_rqscan_get_devices")));
RQ_EXPORT SANE_Status sane_open(SANE_String_Const, SANE_Handle*) __attribute__((alias("sane_rqscan_open")));
RQ_EXPORT void sane_close(SANE_Handle) __attribute__((alias("sane_rqscan_close")));
RQ_EXPORT const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle, SANE_Int)
    __attribute__((alias("sane_rqscan_get_option_descriptor")));
RQ_EXPORT SANE_Status sane_control_option(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*)
    __attribute__((alias("sane_rqscan_control_option")));
RQ_EXPORT SANE_Status sane_get_parameters(SANE_Handle, SANE_Parameters*)
    __attribute__((alias("sane_rqscan_get_parameters")));
RQ_EXPORT SANE_Status sane_start(SANE_Handle) __attribute__((alias("sane_rqscan_start")));
RQ_EXPORT SANE_Status sane_read(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*)
    __attribute__((alias("sane_rqscan_read")));
RQ_EXPORT void sane_cancel(SANE_Handle) __attribute__((alias("sane_rqscan_cancel")));
RQ_EXPORT SANE_Status sane_set_io_mode(SANE_Handle, SANE_Bool) __attribute__((alias("sane_rqscan_set_io_mode")));
RQ_EXPORT SANE_Status sane_get_select_fd(SANE_Handle, SANE_Int*) __attribute__((alias("sane_rqscan_get_select_fd")));

} // extern "C"
