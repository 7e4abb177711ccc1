#pragma once
// One conversation with one scanner through the device link, in the base framing: commands are
// the 4-byte code alone or followed by their record. The job-aware families derive from it
// (KESTRELScanDevice, TARVOScanDevice) and replace the operations marked virtual.
//
// Thread contract: thread-bound (the engine's job thread, or the caller's thread for a probe
// session), except stopGetImageData and networkID, which are thread-safe.
//
// Session states (one session serves one job; the engine makes a new one per job and per probe):
//
//   Created --connect(info only)--> InfoOpen --disconnect--> Disconnected
//   Created --connect(data)--> Connected --setScanParameter--> ParametersSet
//       ParametersSet --startScan--> Scanning --getImageData--> Scanning
//       Scanning --pageScanDone--> Connected (next page: setScanParameter again)
//       any connected state --jobScanDone--> JobDone --disconnect--> Disconnected
//
// Operations that expect a state log the state they found when it differs; they still do what
// the protocol prescribes, since the scanner is the judge of what is acceptable.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScanModel/DeviceLink.h"
#include "ScanModel/ProtocolRecords.h"
#include "ScanModel/ScanDeviceDelegate.h"
#include "ScanModel/ScanDeviceTiming.h"

namespace rq {

enum class ScanDeviceState { Created, InfoOpen, Connected, ParametersSet, Scanning, JobDone, Disconnected };
const char* scanDeviceStateName(ScanDeviceState state);

class ScanDevice {
public:
    // A JPEG block longer than this ends the page as a bad header does, before anything is
    // allocated: no page of this system's scanners comes near it.
    static constexpr uint32_t kMaxJpegBlockLength = 64u * 1024u * 1024u;
    // Back-side blocks of a two-sided stream wait in memory until the front page ends. Beyond
    // either bound the sheet ends as a bad header does.
    static constexpr uint64_t kMaxHeldBackBytes = 256u * 1024u * 1024u;
    static constexpr size_t kMaxHeldBackBlocks = 65536;

    // A session that asks under `networkID` in every device-information request. The link
    // defaults to the process's device link; it must outlive the session.
    explicit ScanDevice(std::string networkID, ScanDeviceTiming timing = {}, DeviceLink& link = systemDeviceLink());
    ScanDevice() = delete;
    virtual ~ScanDevice() = default;
    ScanDevice(const ScanDevice&) = delete;
    ScanDevice& operator=(const ScanDevice&) = delete;

    // Non-owning: the delegate (the engine) outlives its sessions.
    void setDelegate(ScanDeviceDelegate* delegate) { delegate_ = delegate; }
    ScanDeviceDelegate* delegate() const { return delegate_; }

    std::string networkID() const;
    void setNetworkID(std::string networkID);

    // Opens the link on port 53550 (only the information channel when onlyGetInfo); posts 1 or -2.
    bool connect(const std::string& url, bool onlyGetInfo);
    void disconnect();

    // One write of the whole buffer; true when the link wrote more than 0 bytes.
    bool sendCommand(const uint8_t* bytes, size_t size);

    // The device-information exchange; returns the 80 reply bytes (zeros where nothing came).
    virtual tagResponseDeviceInfo checkScannerInfo(const std::string& url);
    // checkScannerInfo, then the callback with the reply when it is valid (PacketType 32).
    bool checkScannerInfo(const std::string& url,
                          const std::function<void(const tagResponseDeviceInfo&)>& attributeBlcok);

    virtual SCANNER_STATUS getScanStatus();
    virtual SCAN_GETPARAMETER getScannerParameter();
    virtual bool setScanParameter(const SCAN_SETPARAMETER& parameters);
    virtual bool startScan();

    // Reads one page (both sides of one sheet for a two-sided stream) as mScanParameters says.
    bool getImageData();
    bool getRawImageData();
    bool getJpegImageData();
    bool getDADFJpegImageData();
    // May be called from any thread while a reader runs; never cleared. A read already waiting on
    // the scanner is interrupted (the link's reads fail until the next session connects), so a
    // silent scanner cannot hold a cancel until the link's idle limit.
    void stopGetImageData();
    bool isStopGetImageData() const { return isStopGetImageData_.load(); }

    virtual bool cancelScan();
    virtual bool pageScanDone();
    virtual bool jobScanDone();
    void clearGarbageData();

    const SCAN_SETPARAMETER& scanParameters() const { return mScanParameters; }
    ScanDeviceState state() const { return state_; }
    const ScanDeviceTiming& timing() const { return timing_; }

protected:
    // Calls the delegate's scanDeviceStatus when one is set.
    void postStatus(int32_t status);
    // A read from the scanner failed: a communication failure, unless reading was stopped (a
    // cancel interrupts the read it is waiting in; the scanner did nothing wrong).
    void postReadFailure();
    void postImageUnit(uint64_t index, const uint8_t* data, uint64_t length, bool pageEnd);
    // Logs when the session is in none of the expected states.
    void expectState(const char* operation, std::initializer_list<ScanDeviceState> expected) const;
    void setState(ScanDeviceState state) { state_ = state; }
    // Sends a command and posts -3 when the write fails.
    bool sendCommandOrPostFailure(const std::vector<uint8_t>& command);
    void pause(std::chrono::milliseconds duration) const;
    DeviceLink& link() { return link_; }

    SCAN_SETPARAMETER mScanParameters{};

private:
    // One JPEG block: header checked, payload read into a fresh buffer. Outcomes as the readers
    // need them.
    enum class BlockRead { Ok, BadHeader, NoMemory, ShortPayload };
    BlockRead readJpegBlock(JPEG_BLOCK_HEADER& header, std::unique_ptr<uint8_t[]>& payload);

    DeviceLink& link_;
    ScanDeviceTiming timing_;
    ScanDeviceDelegate* delegate_ = nullptr;
    std::atomic<bool> isStopGetImageData_{false};
    mutable std::mutex networkIDMutex_;
    std::string networkID_;
    ScanDeviceState state_ = ScanDeviceState::Created;
};

} // namespace rq
