// How fast the simulated scanner streams a cached page to a client that reads as fast as it can:
// a 600-dpi colour A4 page over loopback TCP, block data counted (payload bytes).

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ScanModel/ProtocolRecords.h"
#include "sim/SimScanner.h"
#include "sim/SimServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Buffered reader: one large receive feeds many block headers and payloads.
class Reader {
public:
    // The buffer is 4 MiB. The bytes from begin_ up to end_ are received but not yet consumed;
    // equal values mean it is empty. The descriptor stays the caller's to close.
    explicit Reader(int fd) : fd_(fd), buffer_(size_t(4) << 20) {}

    // Skips n bytes (payload); false when the connection ends.
    bool skip(size_t n) {
        // Payload is passed over without a copy. With 60 bytes left and n = 100, the first turn
        // takes 60, fill receives more and the next turn takes 40.
        while (n > 0) {
            if (begin_ == end_ && !fill())
                return false;
            const size_t take = std::min(n, end_ - begin_);
            begin_ += take;
            n -= take;
        }
        return true;
    }
    // Copies exactly n bytes, across as many receives as it takes. On false, out may already hold
    // the first part.
    bool read(void* out, size_t n) {
        auto* p = static_cast<uint8_t*>(out);
        while (n > 0) {
            if (begin_ == end_ && !fill())
                return false;
            const size_t take = std::min(n, end_ - begin_);
            std::memcpy(p, buffer_.data() + begin_, take);
            begin_ += take;
            p += take;
            n -= take;
        }
        return true;
    }

private:
    // Overwrites the buffer from its start, so it may be called only when nothing unread is left.
    // A closed connection (0) and an error (-1) both give false.
    bool fill() {
        const ssize_t r = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (r <= 0)
            return false;
        begin_ = 0;
        end_ = size_t(r);
        return true;
    }
    int fd_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// True only if the one send took the whole buffer. MSG_NOSIGNAL turns a closed connection into an
// error return instead of a SIGPIPE that would end the benchmark.
bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Reads one page; returns its payload bytes, or 0 on failure.
size_t readPage(Reader& reader) {
    size_t payload = 0;
    for (;;) {
        // The header is received straight into the struct, so its layout must match the bytes on
        // the wire. The magic shows whether the reader still stands at the start of a block.
        rq::JPEG_BLOCK_HEADER header{};
        if (!reader.read(&header, sizeof header) || std::memcmp(header.Magic, rq::kJpegBlockMagic, 8) != 0)
            return 0;
        if (!reader.skip(header.BlockLength))
            return 0;
        // Added before the LastBlock test, so the last block counts too: blocks of 65536 and 1000
        // bytes give 66536. Headers are left out.
        payload += header.BlockLength;
        if (header.LastBlock)
            return payload;
    }
}

} // namespace

int main() {
    rq::SimConfig config;
    config.networkID = "NETC";
    rq::SimScanner scanner(config);
    rq::SimServerOptions options;
    options.address = "127.0.0.1";
    // Port 0 lets the system choose a free port, so server.port() is read after start.
    options.port = 0;
    rq::SimServer server(scanner, options);
    if (!server.start()) {
        std::fprintf(stderr, "bench_sim_stream: %s\n", server.error().c_str());
        return 1;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        return 1;
    }
    Reader reader(fd);

    const auto query = rq::makeTarvoGetParameterRequest(rq::kPaperSourceFlatbed);
    const auto* queryBytes = reinterpret_cast<const uint8_t*>(&query);
    sendAll(fd, std::vector<uint8_t>(queryBytes, queryBytes + sizeof query));
    rq::SCAN_GETPARAMETER reply{};
    if (!reader.read(&reply, sizeof reply))
        return 1;
    // The scanner hands out the job number in its reply, and the commands below carry it.
    const uint32_t job = reply.JobIdentify;

    rq::SCAN_SETPARAMETER p{};
    p.PaperSource = rq::kPaperSourceFlatbed;
    p.ScanMode = 1;
    p.ColorMode = 2;
    p.XResolution = 600;
    p.YResolution = 600;
    // At 600 dpi this is 8.5 inches by about 11.69, the height of A4; at 24 bits a pixel the raw
    // page is 107,344,800 bytes.
    p.WidthPixels = 5100;
    p.HeightPixels = 7016;
    p.BitsPerPixel = 24;
    p.DataFormat = 1;
    sendAll(fd, rq::buildJobCommand(rq::Set_Scanner_Parameter, job, p));

    // The first page is rendered and encoded; the ones after it come from the cache.
    auto start = Clock::now();
    sendAll(fd, rq::buildJobCommand(rq::Scanner_Start_Scan, job));
    const size_t pageBytes = readPage(reader);
    const double firstPage = std::chrono::duration<double>(Clock::now() - start).count();
    if (pageBytes == 0)
        return 1;
    // Sent once the page has been read to its last block and before the next start command, the
    // order the loop below keeps as well.
    sendAll(fd, rq::buildJobCommand(rq::Set_Page_Done, job));

    size_t total = 0;
    int pages = 0;
    start = Clock::now();
    double elapsed = 0;
    // elapsed starts at 0, so at least one page is read. The time is checked between pages, so the
    // last one may run past the 2 seconds.
    while (elapsed < 2.0 && pages < 100000) {
        sendAll(fd, rq::buildJobCommand(rq::Scanner_Start_Scan, job));
        const size_t bytes = readPage(reader);
        if (bytes == 0)
            return 1;
        sendAll(fd, rq::buildJobCommand(rq::Set_Page_Done, job));
        total += bytes;
        ++pages;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    sendAll(fd, rq::buildJobCommand(rq::Set_Job_Done, job));
    ::close(fd);
    server.stop();

    std::printf("sim_first_page_render_s = %.3f s\n", firstPage);
    std::printf("sim_page_jpeg_bytes = %zu bytes\n", pageBytes);
    // Payload in decimal megabytes: 2.4e9 bytes in 2.0 s print 1200. The time includes the
    // commands between pages.
    std::printf("sim_stream_mb_per_s = %.0f MB/s\n", double(total) / elapsed / 1e6);
    return 0;
}
