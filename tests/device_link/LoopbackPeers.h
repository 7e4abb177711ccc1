#pragma once
// Scanner stand-ins on loopback addresses for the transport tests: a TCP listener for the data
// channel and a UDP responder that answers device-information requests.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "device_link/DeviceInfoRecords.h"

namespace rq::testing {

// An IPv4 or IPv6 socket address for text and port.
inline sockaddr_storage makeAddress(const std::string& text, uint16_t port, socklen_t& length) {
    sockaddr_storage address{};
    if (text.find(':') != std::string::npos) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        inet_pton(AF_INET6, text.c_str(), &a6.sin6_addr);
        length = sizeof a6;
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(address);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(port);
        inet_pton(AF_INET, text.c_str(), &a4.sin_addr);
        length = sizeof a4;
    }
    return address;
}

inline uint16_t boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// A socket of the given type bound to text:port (port 0: any free one); -1 on failure.
inline int boundSocket(const std::string& text, uint16_t port, int type) {
    socklen_t length = 0;
    const sockaddr_storage address = makeAddress(text, port, length);
    const int fd = socket(address.ss_family, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// A UDP port on loopback that nothing listens on (bound for a moment, then released), so the
// reachability checks of tests that do not answer them go nowhere.
inline uint16_t unusedUdpPort() {
    const int fd = boundSocket("127.0.0.1", 0, SOCK_DGRAM);
    const uint16_t port = boundPort(fd);
    close(fd);
    return port;
}

// The scanner's end of the data channel: listens on text at a free port and accepts one peer.
class TcpPeer {
public:
    explicit TcpPeer(const std::string& text, int receiveBuffer = 0) {
        listener_ = boundSocket(text, 0, SOCK_STREAM);
        if (listener_ >= 0 && receiveBuffer > 0)
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (listener_ >= 0)
            listen(listener_, 4);
    }
    ~TcpPeer() {
        closeConnection();
        if (listener_ >= 0)
            close(listener_);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    bool ok() const { return listener_ >= 0; }
    uint16_t port() const { return boundPort(listener_); }

    // Accepts the connection the transport made (it is already queued); false after 2 s.
    bool accept() {
        pollfd entry{listener_, POLLIN, 0};
        if (poll(&entry, 1, 2000) != 1)
            return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    bool send(const std::string& bytes) {
        return ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Receives exactly n bytes (or what came within 2 s).
    std::string receive(size_t n) {
        std::string bytes;
        while (bytes.size() < n) {
            pollfd entry{connection_, POLLIN, 0};
            if (poll(&entry, 1, 2000) != 1)
                break;
            char chunk[4096];
            const ssize_t got = recv(connection_, chunk, std::min(sizeof chunk, n - bytes.size()), 0);
            if (got <= 0)
                break;
            bytes.append(chunk, size_t(got));
        }
        return bytes;
    }
    void closeConnection() {
        if (connection_ >= 0)
            close(connection_);
        connection_ = -1;
    }
    int connection() const { return connection_; }

private:
    int listener_ = -1;
    int connection_ = -1;
};

// How the UDP stand-in answers a device-information request.
struct Answer {
    uint8_t status = 0;           // DeviceCurrentStatus of the reply
    int32_t stampDelta = 0;       // added to the echoed TimeStamp
    bool fromStranger = false;    // the reply comes from another loopback address
    bool fromOtherPort = false;   // the reply comes from the scanner's address, another port
    bool thenFromScanner = false; // after the stranger's reply, the scanner answers too
    bool silent = false;          // no reply at all
};

inline constexpr const char* kScannerModel = "RQ-Test 100";
inline constexpr const char* kImpostorModel = "Impostor";

// Answers every request on text:port on its own thread until destroyed (bounded by its 20-ms polls).
class UdpResponder {
public:
    UdpResponder(const std::string& text, uint16_t port, Answer answer, std::string strangerText = "")
        : answer_(answer) {
        fd_ = boundSocket(text, port, SOCK_DGRAM);
        const bool six = text.find(':') != std::string::npos;
        if (strangerText.empty())
            strangerText = six ? "::1" : "127.77.250.250";
        stranger_ = answer.fromOtherPort ? boundSocket(text, 0, SOCK_DGRAM) : boundSocket(strangerText, 0, SOCK_DGRAM);
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~UdpResponder() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        if (stranger_ >= 0)
            close(stranger_);
    }
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;

    bool ok() const { return fd_ >= 0 && stranger_ >= 0; }
    uint16_t port() const { return boundPort(fd_); }
    int requests() const { return requests_; }

private:
    void run() {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 20) != 1)
                continue;
            uint8_t request[128] = {};
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from),
                                         &fromLength);
            if (got < 12)
                continue;
            ++requests_;
            if (answer_.silent)
                continue;
            tagResponseDeviceInfo reply{};
            std::memcpy(reply.NetworkID, request, 4);
            reply.PacketType = kDeviceInfoReplyType;
            reply.TimeStamp = loadLE32(request + 8) + uint32_t(answer_.stampDelta);
            reply.ScannerType = kScannerTypeFlatbed;
            reply.DeviceCurrentStatus = answer_.status;
            const bool impostor = answer_.fromStranger || answer_.fromOtherPort;
            const char* model = impostor ? kImpostorModel : kScannerModel;
            std::strncpy(reply.ModelName, model, sizeof reply.ModelName);
            reply.ModelNameLength = uint8_t(std::strlen(model));
            sendto(impostor ? stranger_ : fd_, &reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&from),
                   fromLength);
            if (impostor && answer_.thenFromScanner) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::strncpy(reply.ModelName, kScannerModel, sizeof reply.ModelName);
                reply.ModelNameLength = uint8_t(std::strlen(kScannerModel));
                sendto(fd_, &reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
            }
        }
    }

    Answer answer_;
    int fd_ = -1;
    int stranger_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace rq::testing
