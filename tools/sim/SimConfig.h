#pragma once
// What the simulated scanner is and what goes wrong with it. Plain values: the executable fills
// them from its options, tests fill them directly. Faults can also be changed while it runs
// (SimScanner::setFaults).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rq {

// How the data channel is framed, chosen by the network ID the scanner answers to.
enum class SimFraming {
    Base,    // "NETL": bare 4-byte codes
    Kestrel, // "NETA", "NETB" and any other ID: JOB_COMMAND heads
    Tarvo,   // "NETC": JOB_COMMAND heads, paper source in the parameter query
};

SimFraming framingForNetworkID(const std::string& networkID);
const char* framingName(SimFraming framing);

// Page numbers count Scanner_Start_Scan commands the scanner answered, from 1, over the
// scanner's life (a two-sided sheet of paper source 4 is one page: one stream). Sheet numbers
// count sheets pulled from the feeder, from 1. 0 switches a fault off.
struct SimFaults {
    int paperJamSheet = 0;               // this sheet jams halfway through its data
    bool coverOpen = false;              // status and device information say so; starts are refused
    bool feederFault = false;            // same, for feeder starts only
    bool busy = false;                   // job identifier 0xFFFFFFFF, Behavior 3, ScannerStatus 1
    int stallPage = 0;                   // the data of this page pauses halfway ...
    double stallSeconds = 0;             // ... for this long
    int dropPage = 0;                    // the connection is closed halfway through this page
    int corruptHeaderPage = 0;           // the middle block header of this page has a wrong magic
    int shortPayloadPage = 0;            // the middle block of this page carries half its payload,
                                         // then the page's data ends
    bool wrongStatusStamp = false;       // SCANNER_STATUS.RequestStamp is the stamp sent plus one
    bool silentUDP = false;              // no device-information request is answered (UDP or USB)
    uint64_t throttleBytesPerSecond = 0; // data rate limit, taken when a connection opens; 0 = none
};

struct SimConfig {
    std::string networkID = "NETC";
    std::string modelName = "RQ Virtual Scanner";
    // Capability bits of the device information (flatbed, ADF, ARDF, DADF); 0 = by family:
    // 0x03 for "NETL", 0x0F for the others.
    uint8_t scannerType = 0;

    int feederSheets = 3;                    // sheets in the feeder at start
    bool refillFeederEachJob = false;        // the feeder holds feederSheets again when a job opens
    std::vector<std::string> sheetFiles;     // one image file per sheet; replaces feederSheets
    std::vector<std::string> sheetBackFiles; // their back sides, in the same order; none: blank
    std::string glassFile;                   // image laid on the flatbed; empty: the test chart
    double imageDpi = 300;                   // resolution the image files are taken to have

    uint32_t blockSize = 65536; // payload bytes per JPEG block (at least 1)
    int jpegQuality = 85;

    // Job identifiers that do not match the open job make the scanner ignore the command,
    // as a real one would; the transcript records why.
    bool strictJobIdentify = true;

    // Bounds that keep a hostile parameter record from making the scanner allocate without limit.
    uint32_t maxResolution = 1200;
    size_t maxPageBytes = size_t(320) << 20; // raw size of one rendered page side
    size_t cacheBytes = size_t(512) << 20;   // encoded and rendered pages kept for reuse

    SimFaults faults;
};

// Extra DeviceCurrentStatus bits the scanner sets while halted on a jam or a feeder fault; the
// IPv6 reachability check of the link looks for these (mask 0x60).
inline constexpr uint8_t kSimHaltedOnJamBit = 0x20;
inline constexpr uint8_t kSimHaltedOnFeederFaultBit = 0x40;

} // namespace rq
