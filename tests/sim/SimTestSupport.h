#pragma once
// A small client of the tests' own for the simulated scanner: command bytes per framing, block
// stream parsing, a libjpeg read-back, and plain sockets with bounded waits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScanModel/ProtocolRecords.h"
#include "sim/SimConfig.h"

namespace rq::simtest {

// A command as the client of each family frames it; `second` is the job identifier or, for the
// status query, the time stamp (ignored by the base framing).
std::vector<uint8_t> command(SimFraming framing, uint32_t code, uint32_t second = 0,
                             const SCAN_SETPARAMETER* parameters = nullptr);
std::vector<uint8_t> getParameterCommand(SimFraming framing, uint8_t paperSource);

SCAN_SETPARAMETER parameters(uint8_t source, uint32_t dpi, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                             uint8_t bitsPerPixel = 24, uint8_t dataFormat = 1);

struct Block {
    JPEG_BLOCK_HEADER header{};
    std::vector<uint8_t> payload;
    bool magicOk() const;
};

// Complete blocks at the front of `stream`; `consumed` gets the bytes they take.
std::vector<Block> parseBlocks(const std::vector<uint8_t>& stream, size_t* consumed = nullptr);
// The payloads of the blocks of one side, concatenated.
std::vector<uint8_t> joinSide(const std::vector<Block>& blocks, int side);

struct Image {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    int xDensity = 0;
    bool progressive = false;
    std::vector<uint8_t> pixels;
    // The pixel under a point given in inches of the bed, for an image of the bed scanned at
    // `dpi` from the area origin (x0, y0) in pixels.
    const uint8_t* at(double xInches, double yInches, int dpi, int x0 = 0, int y0 = 0) const;
};
Image decodeJpeg(const std::vector<uint8_t>& jpeg);

// Plain sockets, every wait bounded.
class TestClient {
public:
    ~TestClient();
    bool connect(const std::string& address, uint16_t port);
    bool send(const std::vector<uint8_t>& bytes);
    // Up to n bytes: fewer when the wait runs out or the peer closes.
    std::vector<uint8_t> read(size_t n, int timeoutMs = 5000);
    // True when the peer closed the connection within the wait (data before it is discarded).
    bool closedByPeer(int timeoutMs);
    void close();

private:
    int fd_ = -1;
};

std::optional<std::vector<uint8_t>> udpQuery(const std::string& address, uint16_t port,
                                             const std::vector<uint8_t>& request, int timeoutMs = 1000);

std::vector<uint8_t> deviceInfoRequest(const char* id, uint32_t stamp, size_t length = 12);

} // namespace rq::simtest
