#pragma once
// Every command the simulated scanner received: raw bytes as they came and the decoded fields,
// so tests can assert what went over the wire byte by byte. Thread contract: thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimRecords.h"

namespace rq {

enum class SimChannel { Data, Information };

struct SimCommand {
    SimChannel channel = SimChannel::Data;
    uint64_t connection = 0;  // data connection number, from 1; 0 on the information channel
    std::string peer;         // sender of a datagram (empty on the data channel)
    std::vector<uint8_t> raw; // the bytes exactly as received
    uint32_t code = 0;        // command code; PacketType for device information
    bool hasSecondWord = false;
    uint32_t secondWord = 0; // JobIdentify, or the TimeStamp of a status query
    std::optional<sim::ScanParameters> parameters;
    int paperSource = 0;    // of a TARVO parameter query
    std::string networkID;  // of a device-information request
    uint32_t timeStamp = 0; // of a device-information request
    bool accepted = true;   // false: the scanner ignored or dropped it
    std::string note;       // what the scanner did, or why it refused

    // "Get_Scanner_Status", "Set_Scanner_Parameter", ..., "DeviceInfo", "Unknown".
    std::string name() const;
    // One line: channel, name, decoded fields, outcome.
    std::string describe() const;
    // The raw bytes in hexadecimal, two digits per byte, space separated.
    std::string hex() const;
};

class SimTranscript {
public:
    explicit SimTranscript(size_t capacity = 100000);

    void add(SimCommand command);
    std::vector<SimCommand> commands() const;
    void clear();
    // Records dropped because the transcript was full (the oldest go first).
    size_t dropped() const;

private:
    mutable std::mutex mutex_;
    std::deque<SimCommand> commands_;
    size_t capacity_;
    size_t dropped_ = 0;
};

} // namespace rq
