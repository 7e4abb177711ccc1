// The simulated scanner's command parser and job states under arbitrary client bytes. Byte 0
// picks the family and a few faults, byte 1 the write size; the rest is the client's stream.
// Every fifth write also goes to the information channel.

#include <cstddef>
#include <cstdint>

#include "sim/SimScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const char* const families[] = {"NETL", "NETA", "NETB", "NETC"};
    rq::SimConfig config;
    config.networkID = families[data[0] & 3];
    config.blockSize = 1 + (data[0] >> 2) * 97;
    config.maxPageBytes = 64 << 10; // keeps each start cheap; the limit itself is under test
    config.cacheBytes = 1 << 20;
    config.feederSheets = data[0] & 4 ? 0 : 2;
    config.faults.paperJamSheet = data[0] & 8 ? 2 : 0;
    config.faults.stallPage = data[0] & 16 ? 1 : 0;
    config.faults.stallSeconds = 1;
    config.faults.dropPage = data[0] & 32 ? 2 : 0;
    config.faults.shortPayloadPage = data[0] & 64 ? 1 : 0;
    config.faults.corruptHeaderPage = data[0] & 128 ? 2 : 0;
    config.strictJobIdentify = (data[1] & 0x80) == 0;
    const size_t chunk = 1 + (data[1] & 0x3F);

    rq::SimScanner scanner(config);
    auto connection = scanner.connect();
    uint8_t sink[4096];
    int writes = 0;
    for (size_t at = 2; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        connection->write(data + at, n);
        if (++writes % 5 == 0)
            scanner.answerDeviceInfo(data + at, n, "fuzz");
        for (int rounds = 0; rounds < 1000; ++rounds) {
            if (connection->read(sink, sizeof sink) > 0)
                continue;
            const rq::SimHold hold = connection->hold();
            if (hold.kind == rq::SimHoldKind::Stall)
                connection->releaseHold();
            else
                break; // nothing pending, or a hang-up that a transport would act on
        }
    }
    return 0;
}
