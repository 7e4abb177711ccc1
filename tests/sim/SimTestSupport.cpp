/*
 * Builds the command bytes a test sends to a scanner, carries them over TCP or UDP, and turns the
 * answer back into blocks and pixels. On the TCP path the output of command() or
 * getParameterCommand() goes through TestClient::send(), read() collects the reply, parseBlocks()
 * cuts it up, joinSide() puts one side's JPEG together, and decodeJpeg() yields an Image whose
 * pixels at() looks up. deviceInfoRequest() supplies the datagram for udpQuery(), which opens and
 * closes its own socket. Failures come back as false, short data, nullopt or an Image with ok
 * unset, so the test decides what they mean.
 */
#include "SimTestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rq::simtest {

// Base framing drops `second`. A null p makes a command with a zero-length record.
std::vector<uint8_t> command(SimFraming framing, uint32_t code, uint32_t second, const SCAN_SETPARAMETER* p) {
    const void* record = p;
    const size_t size = p ? sizeof *p : 0;
    if (framing == SimFraming::Base)
        return buildCommand(code, record, size);
    return buildJobCommand(code, second, record, size);
}

std::vector<uint8_t> getParameterCommand(SimFraming framing, uint8_t paperSource) {
    // This framing sends a request record of its own that carries the paper source, copied byte
    // for byte. The other framings send the bare command, and paperSource has no effect there.
    if (framing == SimFraming::Tarvo) {
        const TARVO_GETPARAMETER_REQUEST r = makeTarvoGetParameterRequest(paperSource);
        const auto* b = reinterpret_cast<const uint8_t*>(&r);
        return {b, b + sizeof r};
    }
    return buildCommand(Get_Scanner_Parameter);
}

SCAN_SETPARAMETER parameters(uint8_t source, uint32_t dpi, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                             uint8_t bitsPerPixel, uint8_t dataFormat) {
    SCAN_SETPARAMETER p{};
    p.PaperSource = source;
    p.ScanMode = 1;
    // 24 bits per pixel gives mode 2; any other depth, such as 8, gives mode 1.
    p.ColorMode = bitsPerPixel == 24 ? 2 : 1;
    p.XResolution = dpi;
    p.YResolution = dpi;
    p.WidthPixels = width;
    p.HeightPixels = height;
    p.XPosition = x;
    p.YPosition = y;
    p.BitsPerPixel = bitsPerPixel;
    p.DataFormat = dataFormat;
    return p;
}

bool Block::magicOk() const {
    return std::memcmp(header.Magic, kJpegBlockMagic, 8) == 0;
}

std::vector<Block> parseBlocks(const std::vector<uint8_t>& stream, size_t* consumed) {
    std::vector<Block> blocks;
    size_t at = 0;
    // `at` moves only past blocks that fit whole, so it never exceeds stream.size() and the
    // unsigned subtraction cannot wrap.
    while (stream.size() - at >= sizeof(JPEG_BLOCK_HEADER)) {
        Block block;
        block.header = parseBlockHeader(stream.data() + at, sizeof(JPEG_BLOCK_HEADER));
        const size_t length = block.header.BlockLength;
        // A payload still incomplete ends the parse with `at` on its header, so the caller can
        // keep the bytes from `consumed` on and parse again once more arrive. With blocks of 100
        // and 50 payload bytes and only 20 of the 50 present, the result is one block and consumed
        // is one header plus 100.
        if (stream.size() - at - sizeof(JPEG_BLOCK_HEADER) < length)
            break;
        const uint8_t* payload = stream.data() + at + sizeof(JPEG_BLOCK_HEADER);
        block.payload.assign(payload, payload + length);
        at += sizeof(JPEG_BLOCK_HEADER) + length;
        blocks.push_back(std::move(block));
    }
    if (consumed)
        *consumed = at;
    return blocks;
}

// Stream order is kept, so a JPEG split over several blocks becomes whole even when the two sides
// are interleaved. A side without blocks gives an empty vector, which decodeJpeg() reports as not
// ok.
std::vector<uint8_t> joinSide(const std::vector<Block>& blocks, int side) {
    std::vector<uint8_t> out;
    for (const Block& b : blocks)
        if (b.header.Side == side)
            out.insert(out.end(), b.payload.begin(), b.payload.end());
    return out;
}

const uint8_t* Image::at(double xInches, double yInches, int dpi, int x0, int y0) const {
    // The product is truncated to a whole pixel before the origin is taken off: 1.5 inches at 300
    // dpi is bed pixel 450, and with x0 = 100 it is column 350 of the image. Points outside the
    // image give nullptr.
    const int x = int(xInches * dpi) - x0;
    const int y = int(yInches * dpi) - y0;
    if (x < 0 || y < 0 || x >= width || y >= height)
        return nullptr;
    return pixels.data() + (size_t(y) * width + x) * components;
}

namespace {

// `base` must stay the first member: libjpeg hands back a pointer to it, and errorExit() casts
// that to the whole struct to reach `jump`.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// makes a bad JPEG a failed decode instead.
void errorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Keeps libjpeg's messages off stderr. Warnings do not pass through errorExit(), so they do not
// fail a decode.
void quiet(j_common_ptr) {}

// No C++ object with a destructor lives across the jump: rows go into a malloc'd buffer.
bool decodeRaw(const uint8_t* data, size_t size, int* w, int* h, int* c, int* density, bool* progressive,
               unsigned char** out) {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    // jpeg_std_error() fills in the whole table, so the two overrides have to come after it.
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = errorExit;
    error.base.output_message = quiet;
    *out = nullptr;
    // Set before the first libjpeg call that can raise an error. The buffer is reached through
    // `out`, in the caller's memory, so its address is still valid after the jump, which a changed
    // local's value might not be.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(*out);
        *out = nullptr;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, (unsigned long)size);
    jpeg_read_header(&cinfo, TRUE);
    *progressive = cinfo.progressive_mode != FALSE;
    // The output dimensions and component count are settled by this call, so the buffer can be
    // sized only after it.
    jpeg_start_decompress(&cinfo);
    *w = int(cinfo.output_width);
    *h = int(cinfo.output_height);
    *c = cinfo.output_components;
    *density = cinfo.X_density;
    // Rows are packed without padding, the layout Image::at() indexes.
    const size_t stride = size_t(*w) * *c;
    *out = static_cast<unsigned char*>(std::malloc(stride * *h));
    // Reading a row advances output_scanline, which both ends the loop and places the next row.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = *out + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

Image decodeJpeg(const std::vector<uint8_t>& jpeg) {
    Image image;
    unsigned char* out = nullptr;
    if (jpeg.empty())
        return image;
    // The vector is filled out here, after decodeRaw() has returned, because a longjmp would skip
    // its destructor. `ok` alone tells that the pixels are there.
    if (decodeRaw(jpeg.data(), jpeg.size(), &image.width, &image.height, &image.components, &image.xDensity,
                  &image.progressive, &out)) {
        image.pixels.assign(out, out + size_t(image.width) * image.height * image.components);
        image.ok = true;
    }
    // After a failure `out` is already null and this does nothing; after a success it releases the
    // malloc'd rows.
    std::free(out);
    return image;
}

TestClient::~TestClient() {
    close();
}

namespace {

bool fillAddress(const std::string& address, uint16_t port, sockaddr_storage& storage, socklen_t& length) {
    storage = {};
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        length = sizeof *a;
        return inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    length = sizeof *a;
    return inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1;
}

} // namespace

bool TestClient::connect(const std::string& address, uint16_t port) {
    // Lets one client be connected again without leaking the earlier socket.
    close();
    sockaddr_storage storage;
    socklen_t length;
    if (!fillAddress(address, port, storage, length))
        return false;
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0;
}

bool TestClient::send(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test program. A partial send is continued by the loop.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

std::vector<uint8_t> TestClient::read(size_t n, int timeoutMs) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    // One deadline covers the whole call: if the first bytes take 3000 of 5000 ms, the rest has
    // 2000 ms left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        // Must be tested before poll(), which takes a negative time-out as an endless wait.
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            break;
        const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

bool TestClient::closedByPeer(int timeoutMs) {
    uint8_t scratch[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            return false;
        // Pending data has to be read away first, since the end of the stream shows up only behind
        // it. An error such as a reset counts as closed too.
        const ssize_t r = ::recv(fd_, scratch, sizeof scratch, 0);
        if (r <= 0)
            return true;
    }
}

void TestClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a repeated close harmless; the old number may by then belong to another descriptor.
    fd_ = -1;
}

// Sends once, without a retry, and waits for one datagram. An empty vector means an empty datagram
// arrived; nullopt means none was received.
std::optional<std::vector<uint8_t>> udpQuery(const std::string& address, uint16_t port,
                                             const std::vector<uint8_t>& request, int timeoutMs) {
    sockaddr_storage storage;
    socklen_t length;
    if (!fillAddress(address, port, storage, length))
        return std::nullopt;
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<uint8_t>> reply;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&storage), length) >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) > 0) {
            // A datagram longer than 256 bytes is cut to that size.
            std::vector<uint8_t> buffer(256);
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n >= 0) {
                buffer.resize(size_t(n));
                reply = std::move(buffer);
            }
        }
    }
    ::close(fd);
    return reply;
}

std::vector<uint8_t> deviceInfoRequest(const char* id, uint32_t stamp, size_t length) {
    const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText(id), stamp);
    std::vector<uint8_t> bytes(length, 0);
    // A length below the record's size sends a cut-off request, and a greater one pads it with
    // zeros, so a test can try wrong sizes.
    std::memcpy(bytes.data(), &request, std::min(length, sizeof request));
    return bytes;
}

} // namespace rq::simtest
