#pragma once
// The simulated scanner, transport-agnostic: the physical state shared by all its connections
// (feeder, jam, open job, faults), the device-information exchange, the page renderer with its
// cache, and the transcript of everything it received. Data connections come from connect();
// SimServer puts it on sockets, a fake USB backend can put it behind bulk pipes.
// Thread contract: thread-safe (the log sink is set before serving).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimConfig.h"
#include "sim/SimConnection.h"
#include "sim/SimGlass.h"
#include "sim/SimPageCache.h"
#include "sim/SimRaster.h"
#include "sim/SimRecords.h"
#include "sim/SimTranscript.h"

namespace rq {

class SimScanner {
public:
    explicit SimScanner(SimConfig config);
    ~SimScanner();
    SimScanner(const SimScanner&) = delete;
    SimScanner& operator=(const SimScanner&) = delete;

    // False when the configured image files could not be loaded; error() says why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    const SimConfig& config() const { return config_; }
    SimFraming framing() const { return framing_; }
    sim::NetworkID networkID() const { return networkID_; }
    uint8_t scannerType() const { return scannerType_; }

    // A new data-channel conversation. The scanner must outlive it.
    std::unique_ptr<SimConnection> connect();

    // The information channel: a 12- or 80-byte request with PacketType 16 gets the 80-byte
    // reply (its time stamp echoed); anything else gets nothing. `peer` goes to the transcript.
    std::optional<std::array<uint8_t, 80>> answerDeviceInfo(const uint8_t* request, size_t length,
                                                            const std::string& peer = {});
    // The reply as it stands now, for a request stamped `timeStamp`.
    sim::DeviceInfo deviceInfo(uint32_t timeStamp) const;
    // The status reply as it stands now, for a query stamped `stamp` (0 for the base family).
    sim::ScannerStatus status(uint32_t stamp) const;

    SimFaults faults() const;
    void setFaults(const SimFaults& faults);
    // Puts `count` sheets in the feeder (sheet numbers go on counting).
    void loadSheets(int count);
    int sheetsLeft() const;
    int sheetsFed() const;
    int pagesStarted() const;
    bool jammed() const;
    // The user cleared the jam: the jammed sheet is taken out.
    void clearJam();
    bool jobOpen() const;

    std::vector<SimCommand> transcript() const;
    void clearTranscript();
    // Receives one line per command received; set it before serving.
    void setLogSink(std::function<void(const std::string&)> sink);

    const SimPageCache& cache() const { return cache_; }

    // The data of one page side over an area: the JPEG stream (format 1) or the raw rows
    // (format 0). Cached per (page, area, format); null when it cannot be encoded.
    std::shared_ptr<const std::vector<uint8_t>> pageData(const SimPageRef& page, const SimScanArea& area,
                                                         uint8_t dataFormat);

private:
    friend class SimConnection;

    struct PagePlan {
        bool ok = false;
        std::string refusal;
        std::vector<SimPageRef> sides;
        int pageNumber = 0;
        int sheet = 0;
        bool jam = false;
        SimFaults faults;
    };

    uint32_t openJob(uint64_t connection);
    void closeJob(uint64_t connection);
    PagePlan beginPage(uint64_t connection, uint8_t paperSource);
    void applyJam();
    void record(SimCommand command);
    uint64_t nextConnectionId();

    const SimConfig config_;
    const SimFraming framing_;
    const sim::NetworkID networkID_;
    const uint8_t scannerType_;
    std::string error_;
    SimGlass glass_;
    SimPageCache cache_;
    SimTranscript transcript_;
    std::function<void(const std::string&)> sink_;

    mutable std::mutex mutex_;
    SimFaults faults_;
    int sheetsLeft_ = 0;
    int sheetsFed_ = 0;
    int pagesStarted_ = 0;
    bool jammed_ = false;
    int backPendingSheet_ = 0;      // paper source 3: the sheet whose back comes with the next start
    uint64_t backPendingOwner_ = 0; // the connection that scanned its front
    uint64_t jobOwner_ = 0;         // connection holding the open job, 0 none
    uint32_t nextJobId_ = 0x101;
    uint64_t connections_ = 0;
};

} // namespace rq
