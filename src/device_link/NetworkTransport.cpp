/*
 * Carries the link over two process-wide sockets, a TCP data channel and a UDP information
 * channel, for one scanner at a time. InitTCPConnect or InitUDPConnect has to succeed before the
 * calls that use its socket. When a data read gets nothing for a while, it asks the scanner for
 * its status over a separate short-lived UDP socket and gives up if an error bit is set. Another
 * thread can end a blocked read through an atomic flag and an event descriptor, and reads stay
 * interrupted until ResumeTCPRead.
 */
#include "device_link/NetworkTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "device_link/DebugLog.h"
#include "device_link/DeviceInfoRecords.h"

namespace rq {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The link's sockets and the scanner's addresses: one scanner at a time. -1 means none: 0 is a
// valid descriptor when the process started with its standard input closed.
int Scan_sock = -1;
int ScanReverse_Sock = -1;
// Both channels share this: the last InitTCPConnect or InitUDPConnect sets it. It picks the status
// check in TCPRead and the destination in GetScannerInfoWithUDP.
bool isIPv6 = false;
// The address text and interface name are kept apart because the IPv6 status check parses them
// anew each time.
std::string IPv6AddrStr;
std::string IfName;
// Held in network byte order, as CheckScannerIPv4 puts it into the socket address unchanged.
uint32_t IPv4Address = 0;
// Where GetScannerInfoWithUDP sends its request, and whose address a reply must come from.
sockaddr_in revaddress{};
sockaddr_in6 revaddress6{};

// Reachability replies with these DeviceCurrentStatus bits mean the scanner is in trouble.
constexpr uint8_t kIPv4TroubleMask = 0x06;
constexpr uint8_t kIPv6TroubleMask = 0x60;

// Splits into whole seconds and the rest: 1500 ms gives 1 s and 500000 µs. A wait of 300 ns rounds
// down to zero and is raised to 1 µs.
timeval toTimeval(nanoseconds duration) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    timeval value{};
    value.tv_sec = time_t(micros / 1000000);
    value.tv_usec = suseconds_t(micros % 1000000);
    // A zero time-out means "wait for ever" to the socket layer; the shortest wait is meant.
    if (value.tv_sec == 0 && value.tv_usec == 0)
        value.tv_usec = 1;
    return value;
}

// Once the time is up, a blocking receive on fd fails with EAGAIN or EWOULDBLOCK.
bool setReceiveTimeout(int fd, nanoseconds duration) {
    const timeval value = toTimeval(duration);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

// A cancel from another thread reaches a read blocked on a silent scanner through this: the flag
// says "interrupted", the event descriptor wakes a poll that is already waiting.
std::atomic<bool> readInterrupted{false};

// Created on first use and kept for the life of the process. It is non-blocking so that emptying
// it cannot hang. If it cannot be created the result is -1, and waits then watch the socket alone
// and see an interrupt only when poll returns.
int interruptDescriptor() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// Has to differ from the -1, 0 and 1 that waitReadable also returns.
constexpr int kInterrupted = 2;

// 1 when fd has something to receive (data, end of stream or an error), 0 when the time ran out,
// -1 when the wait itself failed, kInterrupted when an interruptible wait was interrupted. poll
// rather than select: descriptors above FD_SETSIZE are fine.
int waitReadable(int fd, nanoseconds timeout, bool interruptible = false) {
    // The end time is fixed once, so signals and stale wake-ups do not lengthen the wait.
    const auto deadline = Clock::now() + timeout;
    const int interrupt = interruptible ? interruptDescriptor() : -1;
    for (;;) {
        // Checked before the poll for an interrupt that came earlier, and again after it for one
        // that came during the wait. An interrupt therefore wins over data that is ready.
        if (interruptible && readInterrupted.load())
            return kInterrupted;
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with a zero wait.
        // Once the time has passed, poll still looks once without waiting.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entries[2] = {{fd, POLLIN, 0}, {interrupt, POLLIN, 0}};
        const int ready = poll(entries, interrupt >= 0 ? 2 : 1, int(std::max<int64_t>(0, left.count())));
        if (interruptible && readInterrupted.load())
            return kInterrupted;
        if (ready > 0 && entries[0].revents != 0)
            return 1;
        if (ready > 0) {
            // A wake-up that a resume overtook: consume it, or every poll would return at once.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = read(interrupt, &count, sizeof count);
            continue;
        }
        if (ready == 0)
            return 0;
        // A signal only restarts the wait with the time that is left.
        if (errno != EINTR)
            return -1;
    }
}

void pause(nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

// Resetting to -1 makes a second close harmless; the old number may by then belong to another open
// descriptor.
void closeSocket(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A scanner may answer from another port than the one asked, so only its address is compared.
bool sameIPv4Sender(const sockaddr_storage& from, const sockaddr_in& expected) {
    if (from.ss_family != AF_INET)
        return false;
    const auto& sender = reinterpret_cast<const sockaddr_in&>(from);
    return sender.sin_addr.s_addr == expected.sin_addr.s_addr;
}

bool sameIPv6Sender(const sockaddr_storage& from, const sockaddr_in6& expected) {
    if (from.ss_family != AF_INET6)
        return false;
    const auto& sender = reinterpret_cast<const sockaddr_in6&>(from);
    // The sixteen address bytes decide; port and scope are not compared.
    return std::memcmp(&sender.sin6_addr, &expected.sin6_addr, sizeof expected.sin6_addr) == 0;
}

// 0 names no interface and leaves the choice to the system. if_nametoindex also returns 0 for an
// unknown name.
unsigned interfaceIndex(const char* name) {
    return (name != nullptr && *name != '\0') ? if_nametoindex(name) : 0;
}

// The reachability request: the link's network ID, type 16, the time now.
tagRequestDeviceInfo reachabilityRequest() {
    return makeDeviceInfoRequest(currentNetworkID(), currentTimeStamp());
}

// Operations on the data channel check it is connected and say so when it is not.
bool tcpConnected(const char* operation) {
    if (Scan_sock >= 0)
        return true;
    writeDebugLog("%s: no TCP connection (Scan_sock %d)\n", operation, Scan_sock);
    return false;
}

// Reports the failure found in errno, so callers set errno just before the call. It is copied
// first because logging and closing may change it.
bool failConnect() {
    const int error = errno;
    writeDebugLog("socket errno is %d\n", error);
    writeDebugLog("Connect failed!: %s\n", std::strerror(error));
    CloseTCPConnect();
    writeDebugLog("Connect failure!...\n");
    return false;
}

} // namespace

// Returned by reference: a change made through it applies from the next time a function here reads
// the value.
NetworkTimings& networkTimings() {
    static NetworkTimings timings;
    return timings;
}

int currentScanSock() {
    return Scan_sock;
}
int currentScanReverseSock() {
    return ScanReverse_Sock;
}

// Connects with a time limit: the socket is made non-blocking, connect is started, poll waits up
// to connectWait, and SO_ERROR then tells whether the connection stands. The earlier flags are put
// back on each way out after that. On failure Scan_sock is -1.
bool InitTCPConnect(const char* url, uint16_t port) {
    // No process-wide signal disposition is changed: every send passes MSG_NOSIGNAL.
    writeDebugLog("===Enter in InitTCPConnect()===\n");
    if (url == nullptr) {
        writeDebugLog("ERROR:IPv4 and IPv6 address are all empty!\n");
        return false;
    }
    // A second open must not leak the first connection.
    closeSocket(Scan_sock);

    sockaddr_storage address{};
    socklen_t addressLength = 0;
    // A colon occurs in IPv6 text but not in dotted IPv4 text, so it selects the family.
    if (std::strchr(url, ':') != nullptr) {
        writeDebugLog("IPV6 connection!\n");
        isIPv6 = true;
        const std::string text(url);
        const size_t percent = text.find('%');
        // With no percent sign, substr takes the whole text. Otherwise the part after the sign
        // names the interface, which link-local addresses need.
        IPv6AddrStr = text.substr(0, percent);
        IfName = percent == std::string::npos ? std::string() : text.substr(percent + 1);

        auto& address6 = reinterpret_cast<sockaddr_in6&>(address);
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(port);
        address6.sin6_flowinfo = 0;
        address6.sin6_scope_id = interfaceIndex(IfName.c_str());
        addressLength = sizeof address6;
        writeDebugLog("stAddress.sin6_port is %d\n", int(address6.sin6_port));
        if (inet_pton(AF_INET6, IPv6AddrStr.c_str(), &address6.sin6_addr) != 1) {
            writeDebugLog("Fail to get IPv6 address!\n");
            return false;
        }
        Scan_sock = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    } else {
        isIPv6 = false;
        auto& address4 = reinterpret_cast<sockaddr_in&>(address);
        address4.sin_family = AF_INET;
        address4.sin_port = htons(port);
        addressLength = sizeof address4;
        // Text that is no address would mean 0.0.0.0, which reaches this very machine: refuse it.
        if (inet_aton(url, &address4.sin_addr) == 0) {
            writeDebugLog("Fail to get IPv4 address!\n");
            return false;
        }
        Scan_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Scan_sock >= 0) {
            // Kept for the status checks that TCPRead makes while it waits.
            IPv4Address = address4.sin_addr.s_addr;
            writeDebugLog("stAddress.sin_addr.s_addr is 0x%08x\n",
                          loadLE32(reinterpret_cast<const uint8_t*>(&address4.sin_addr.s_addr)));
            writeDebugLog("stAddress.sin_port is %d\n", int(address4.sin_port));
            writeDebugLog("struct stAddress is 0x");
            writeDebugLog("\n");
        }
    }
    if (Scan_sock < 0) {
        writeDebugLog("Unable to create TCP socket: %s\n", std::strerror(errno));
        Scan_sock = -1;
        return false;
    }

    // The socket blocks again after connecting, so this is what bounds each send in TCPWrite.
    const timeval sendTimeout = toTimeval(networkTimings().sendTimeout);
    setsockopt(Scan_sock, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // Without this, connect itself would block for as long as the system allows and connectWait
    // would have no effect.
    const int flags = fcntl(Scan_sock, F_GETFL, 0);
    fcntl(Scan_sock, F_SETFL, flags | O_NONBLOCK);
    if (connect(Scan_sock, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0 && errno != EINPROGRESS) {
        // Refused at once: the socket would look ready below though nothing is connected.
        const int error = errno;
        writeDebugLog("Error in connection() %d - %s\n", error, std::strerror(error));
        fcntl(Scan_sock, F_SETFL, flags);
        errno = error;
        return failConnect();
    }

    // A pending connect makes the socket ready whether it succeeds or fails, so readiness alone
    // proves nothing; SO_ERROR below decides.
    pollfd entry{Scan_sock, POLLIN | POLLOUT | POLLPRI, 0};
    const int ready = poll(&entry, 1, int(networkTimings().connectWait.count()));
    if (ready <= 0) {
        // A poll that runs out of time does not set errno, so the reason is supplied here.
        const int error = ready == 0 ? ETIMEDOUT : errno;
        writeDebugLog("Timeout or error() %d - %s\n", error, std::strerror(error));
        fcntl(Scan_sock, F_SETFL, flags);
        errno = error;
        return failConnect();
    }
    writeDebugLog("Select OK!\n");
    int pendingError = 0;
    socklen_t pendingLength = sizeof pendingError;
    const bool readyForIO = (entry.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) != 0;
    const bool errorRead = getsockopt(Scan_sock, SOL_SOCKET, SO_ERROR, &pendingError, &pendingLength) == 0;
    if (pendingError != 0) {
        writeDebugLog("Error in connection() %d - %s\n", pendingError, std::strerror(pendingError));
        fcntl(Scan_sock, F_SETFL, flags);
        errno = pendingError;
        return failConnect();
    }
    // The transfers below expect a blocking socket.
    fcntl(Scan_sock, F_SETFL, flags);
    if (readyForIO && errorRead) {
        writeDebugLog("Connect Succssful!...\n");
        return true;
    }
    return failConnect();
}

// All or nothing: returns length or 0. If 600 of 1000 bytes go out and the next send fails, the
// result is 0 although the scanner may have received the 600.
int64_t TCPWrite(const void* bytes, uint32_t length) {
    writeDebugLog("===Enter in TCPWrite()===\n");
    if (!tcpConnected("TCPWrite") || (bytes == nullptr && length > 0)) {
        writeDebugLog("Failure to TCPWrite!\n");
        return 0;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    uint64_t total = 0;
    // One send may take only part of the data, so the rest is offered again; the count limits how
    // often.
    for (int sends = 0; total < length && sends < kMaxSendsPerWrite; ++sends) {
        const ssize_t sent = send(Scan_sock, data + total, length - total, MSG_NOSIGNAL);
        if (sent < 0)
            break;
        total += uint64_t(sent);
    }
    if (total < length) {
        writeDebugLog("Failure to TCPWrite!\n");
        return 0;
    }
    writeDebugLog("TCPWrite: Success to Write %ld byte\n", long(total));
    return int64_t(total);
}

// Returns length when everything arrived, -1 when a status check found the scanner in trouble, and
// 0 otherwise. If 60 of 100 bytes arrive before the connection closes, they are in the buffer but
// the result is 0.
int64_t TCPRead(void* buffer, uint32_t length) {
    if (buffer == nullptr)
        return 0;
    writeDebugLog("===Enter in TCPRead()===\n");
    writeDebugLog("TCPRead: require  %d byte\n", int(length));
    const NetworkTimings& timings = networkTimings();
    auto* data = static_cast<uint8_t*>(buffer);
    auto lastProgress = Clock::now();
    uint64_t total = 0;
    int64_t result = 0;
    bool complete = tcpConnected("TCPRead");
    while (complete && total < length) {
        // Measured from the last bytes received, not from the start, so a long transfer that keeps
        // moving is not cut off.
        if (Clock::now() - lastProgress > timings.readIdleLimit) {
            complete = false;
            break;
        }
        const int ready = waitReadable(Scan_sock, timings.readWait, true);
        if (ready == kInterrupted) {
            writeDebugLog("TCPRead: interrupted by a cancel\n");
            complete = false;
        } else if (ready > 0) {
            const ssize_t received = recv(Scan_sock, data + total, length - total, 0);
            writeDebugLog("TCPRead: recv %d byte a time\n", int(received));
            if (received > 0) {
                total += uint64_t(received);
                lastProgress = Clock::now();
            } else if (received < 0) {
                writeDebugLog("Failure to TCPRead!\n");
                // Keeps a persistent error from becoming a busy loop; the idle limit ends the
                // retries.
                pause(timings.readErrorPause);
            } else {
                // The scanner closed the connection: nothing more can come, so end now rather
                // than spin until the idle limit.
                complete = false;
            }
        } else if (ready < 0) {
            pause(timings.readErrorPause);
        } else {
            // Nothing arrived within readWait, so the scanner is asked how it is. Only a result of
            // 1 ends the read; no answer or a failed check lets it wait on until the idle limit.
            const int check = isIPv6 ? CheckScannerIPv6(IPv6AddrStr.c_str(), IfName.c_str())
                                     : CheckScannerIPv4(IPv4Address);
            if (check == 1) {
                result = -1;
                complete = false;
            }
        }
    }
    if (complete)
        result = int64_t(length);
    writeDebugLog("TCPRead: Success to Get %ld byte\n", long(result));
    return result;
}

// Stricter than TCPRead: no status check and no retry. A time-out, an interrupt or a receive error
// gives -1, and a connection closed early gives 0.
int64_t TCPReadStatus(void* buffer, uint32_t length) {
    if (buffer == nullptr)
        return 0;
    writeDebugLog("===Enter in TCPRead()===\n");
    writeDebugLog("TCPRead: require  %d byte\n", int(length));
    auto* data = static_cast<uint8_t*>(buffer);
    uint64_t total = 0;
    int64_t result = 0;
    bool complete = tcpConnected("TCPReadStatus");
    while (complete && total < length) {
        // The time allowed applies to each wait, so data that comes in pieces gets a fresh
        // statusWait after every piece.
        const int ready = waitReadable(Scan_sock, networkTimings().statusWait, true);
        if (ready == kInterrupted) {
            writeDebugLog("TCPReadStatus: interrupted by a cancel\n");
            result = -1;
            complete = false;
            break;
        }
        if (ready <= 0) {
            writeDebugLog("Read Time Out!\n");
            result = -1;
            complete = false;
            break;
        }
        const ssize_t received = recv(Scan_sock, data + total, length - total, 0);
        writeDebugLog("TCPRead: recv %d byte a time\n", int(received));
        if (received < 0) {
            writeDebugLog("Failure to TCPRead!\n");
            return received;
        }
        if (received == 0) {
            // The scanner closed the connection; waiting again would only see the same end.
            writeDebugLog("TCPRead: connection closed by the scanner\n");
            complete = false;
            break;
        }
        total += uint64_t(received);
    }
    if (complete)
        result = int64_t(total);
    writeDebugLog("TCPRead: Success to Get %ld byte\n", long(result));
    return result;
}

// Reads and discards whatever the scanner still sends, until the line has been quiet for
// drainQuietLimit, drainLimit has passed or the connection closes. It does not react to
// InterruptTCPRead.
int ClearGarbageData() {
    writeDebugLog("===Enter\n");
    const NetworkTimings& timings = networkTimings();
    const auto started = Clock::now();
    auto lastProgress = started;
    bool open = tcpConnected("ClearGarbageData");
    for (;;) {
        const auto now = Clock::now();
        // With a quiet limit of 500 ms and data last seen 200 ms ago, 300 ms are left. Received
        // data restarts this count but not the total one.
        const nanoseconds quietLeft = timings.drainQuietLimit - (now - lastProgress);
        const nanoseconds totalLeft = timings.drainLimit - (now - started);
        if (!open || quietLeft < nanoseconds::zero() || totalLeft <= nanoseconds::zero())
            break;
        // Never waits past the quiet limit or the drain's own limit.
        const int ready = waitReadable(Scan_sock,
                                       std::min<nanoseconds>({nanoseconds(timings.drainWait), quietLeft, totalLeft}));
        if (ready < 0) {
            // The pause prevents spinning on a failing wait, and the limits at the top of the loop
            // still end it.
            pause(timings.drainErrorPause);
            continue;
        }
        if (ready == 0)
            continue;
        uint8_t scratch[1024];
        const ssize_t received = recv(Scan_sock, scratch, sizeof scratch, 0);
        writeDebugLog("TCPRead: recv %d byte a time\n", int(received));
        if (received > 0) {
            lastProgress = Clock::now();
        } else if (received < 0) {
            writeDebugLog("Failure to TCPRead!\n");
            pause(timings.drainErrorPause);
        } else {
            open = false; // closed by the scanner: nothing left to drain
        }
    }
    writeDebugLog("TCPRead: Success to Get %ld byte\n", 0L);
    return 0;
}

// The flag is set before the descriptor is written: a reader that woke and found the flag clear
// would discard the wake-up and go on waiting. The flag stays set, so later reads end at once too.
void InterruptTCPRead() {
    readInterrupted.store(true);
    const uint64_t one = 1;
    const int fd = interruptDescriptor();
    if (fd >= 0 && write(fd, &one, sizeof one) < 0)
        writeDebugLog("InterruptTCPRead: no wake-up: %s\n", std::strerror(errno));
}

// Call before reading again after an interrupt. One read resets the event counter however many
// interrupts added to it, and EAGAIN just means it was already empty.
void ResumeTCPRead() {
    readInterrupted.store(false);
    uint64_t count = 0;
    const int fd = interruptDescriptor();
    if (fd >= 0 && read(fd, &count, sizeof count) < 0 && errno != EAGAIN)
        writeDebugLog("ResumeTCPRead: %s\n", std::strerror(errno));
}

void CloseTCPConnect() {
    writeDebugLog("===Enter in CloseTCPConnect()===\n");
    closeSocket(Scan_sock);
}

// Success means a local socket is ready. Nothing is sent here, so it does not show that the
// scanner can be reached.
bool InitUDPConnect(const char* url, uint16_t port) {
    if (url == nullptr)
        return false;
    isIPv6 = std::strchr(url, ':') != nullptr;
    if (isIPv6) {
        const char* percent = std::strchr(url, '%');
        if (percent == nullptr)
            return InitUDPConnect_IPv6(url, port, nullptr);
        // Copies the text up to the percent sign, because inet_pton does not accept an interface
        // suffix.
        const std::string address(url, percent);
        return InitUDPConnect_IPv6(address.c_str(), port, percent + 1);
    }

    revaddress = {};
    revaddress.sin_family = AF_INET;
    revaddress.sin_port = htons(port);
    // As for TCP: an unparsable address must not turn into this machine's 0.0.0.0.
    if (inet_aton(url, &revaddress.sin_addr) == 0) {
        writeDebugLog("Fail to get IPv4 address!\n");
        return false;
    }
    closeSocket(ScanReverse_Sock);
    ScanReverse_Sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ScanReverse_Sock < 0) {
        ScanReverse_Sock = -1;
        writeDebugLog("Unable to create UDP socket\n");
        return false;
    }
    setReceiveTimeout(ScanReverse_Sock, networkTimings().udpReceiveTimeout);
    sockaddr_in bindaddress{};
    bindaddress.sin_family = AF_INET;
    // Port 0 lets the system pick a free local port, to which the scanner's replies then come.
    bindaddress.sin_port = 0;
    bindaddress.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(ScanReverse_Sock, reinterpret_cast<const sockaddr*>(&bindaddress), sizeof bindaddress) != 0) {
        writeDebugLog("Unable to bind socket\n");
        return false;
    }
    return true;
}

bool InitUDPConnect_IPv6(const char* address, uint16_t port, const char* ifName) {
    isIPv6 = true;
    revaddress6 = {};
    revaddress6.sin6_family = AF_INET6;
    revaddress6.sin6_port = htons(port);
    // A link-local address is ambiguous without its interface, so the scope goes in with the
    // address.
    revaddress6.sin6_scope_id = interfaceIndex(ifName);
    // The unspecified address would reach this very machine: refuse text that does not parse.
    if (address == nullptr || inet_pton(AF_INET6, address, &revaddress6.sin6_addr) != 1) {
        writeDebugLog("Fail to get IPv6 address!\n");
        return false;
    }
    closeSocket(ScanReverse_Sock);
    ScanReverse_Sock = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ScanReverse_Sock < 0) {
        ScanReverse_Sock = -1;
        writeDebugLog("Unable to create UDP socket\n");
        return false;
    }
    setReceiveTimeout(ScanReverse_Sock, networkTimings().udpReceiveTimeoutIPv6);
    sockaddr_in6 bindaddress6{};
    bindaddress6.sin6_family = AF_INET6;
    bindaddress6.sin6_port = 0;
    bindaddress6.sin6_addr = in6addr_any;
    bindaddress6.sin6_scope_id = 0;
    if (bind(ScanReverse_Sock, reinterpret_cast<const sockaddr*>(&bindaddress6), sizeof bindaddress6) != 0) {
        writeDebugLog("Unable to bind socket\n");
        return false;
    }
    return true;
}

// Sends one request and waits for one reply. Returns the number of bytes stored, 0 when no reply
// came in time, and -1 for a missing socket, bad arguments or a socket error.
int64_t GetScannerInfoWithUDP(const void* request, uint32_t requestLength, void* reply, uint32_t replyLength) {
    if (ScanReverse_Sock == -1) {
        writeDebugLog("GetScannerInfoWithUDP: no UDP socket\n");
        return -1;
    }
    if ((request == nullptr && requestLength > 0) || (reply == nullptr && replyLength > 0))
        return -1;
    const NetworkTimings& timings = networkTimings();
    setReceiveTimeout(ScanReverse_Sock, timings.infoQueryTimeout);

    const sockaddr* destination = isIPv6 ? reinterpret_cast<const sockaddr*>(&revaddress6)
                                         : reinterpret_cast<const sockaddr*>(&revaddress);
    const socklen_t destinationLength = isIPv6 ? sizeof revaddress6 : sizeof revaddress;
    int64_t result = -1;
    if (sendto(ScanReverse_Sock, request, requestLength, 0, destination, destinationLength) < 0) {
        writeDebugLog("Unable to send datagram\n");
    } else {
        // Only the scanner we asked may answer (from any of its ports); datagrams from other
        // addresses are dropped while the wait lasts.
        const auto deadline = Clock::now() + timings.infoQueryTimeout;
        for (;;) {
            // Foreign datagrams do not extend the wait: with a limit of 2 s, one that arrives
            // after 0.5 s leaves 1.5 s for the next receive.
            const auto left = deadline - Clock::now();
            if (left <= nanoseconds::zero()) {
                result = 0;
                break;
            }
            setReceiveTimeout(ScanReverse_Sock, left);
            // Cleared before each receive, so a longer foreign datagram leaves nothing behind a
            // shorter reply.
            if (replyLength > 0)
                std::memset(reply, 0, replyLength);
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t received = recvfrom(ScanReverse_Sock, reply, replyLength, 0,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    result = 0;
                } else {
                    writeDebugLog("Unable to read datagram\n");
                    result = -1;
                }
                break;
            }
            const bool fromScanner = isIPv6 ? sameIPv6Sender(from, revaddress6) : sameIPv4Sender(from, revaddress);
            if (fromScanner) {
                result = received;
                break;
            }
        }
        // The buffer may still hold a datagram from another sender, which must not pass for an
        // answer.
        if (result <= 0 && replyLength > 0)
            std::memset(reply, 0, replyLength);
    }
    setReceiveTimeout(ScanReverse_Sock, timings.udpReceiveTimeout);
    return result;
}

void CloseUDPConnect() {
    writeDebugLog("===Enter in CloseUDPConnect()===\n");
    closeSocket(ScanReverse_Sock);
}

// Returns 1 when the scanner reports trouble, 0 when it reports none or does not answer, and -1
// when the socket fails. It uses its own socket, so it cannot take replies meant for the
// information channel.
int CheckScannerIPv4(uint32_t address) {
    const NetworkTimings& timings = networkTimings();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        writeDebugLog("socket: %s\n", std::strerror(errno));
        return -1;
    }
    sockaddr_in scanner{};
    scanner.sin_family = AF_INET;
    scanner.sin_port = htons(timings.checkPort);
    scanner.sin_addr.s_addr = address;
    const tagRequestDeviceInfo request = reachabilityRequest();
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&scanner), sizeof scanner) < 0) {
        writeDebugLog("sendto: %s\n", std::strerror(errno));
        close(fd);
        return -1;
    }

    const auto deadline = Clock::now() + timings.checkIPv4ReplyWait;
    int result = 0;
    for (;;) {
        const auto left = deadline - Clock::now();
        // A failed wait is treated like silence and leaves the result at 0.
        if (left <= nanoseconds::zero() || waitReadable(fd, left) <= 0)
            break;
        uint8_t datagram[128] = {};
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from),
                                          &fromLength);
        if (received < 0) {
            writeDebugLog("recvfrom: %s\n", std::strerror(errno));
            result = -1;
            break;
        }
        if (!sameIPv4Sender(from, scanner))
            continue; // not the scanner we asked
        const tagResponseDeviceInfo reply = parseDeviceInfoReply(datagram, size_t(received));
        // The first datagram from the scanner decides. Network ID and time stamp must match the
        // request, which rules out answers to other requests. Status 0x04, a paper jam, then gives
        // 1, while 0x01, an open cover alone, gives 0.
        result = std::memcmp(reply.NetworkID, request.NetworkID, sizeof reply.NetworkID) == 0 &&
                         reply.PacketType == kDeviceInfoReplyType &&
                         uint32_t(reply.TimeStamp) == uint32_t(request.TimeStamp) &&
                         (reply.DeviceCurrentStatus & kIPv4TroubleMask) != 0
                     ? 1
                     : 0;
        break;
    }
    close(fd);
    return result;
}

// Has the same results as the IPv4 check but sends three requests and keeps listening: a reply
// without trouble does not end the loop, so a result of 0 after sending takes the whole window.
int CheckScannerIPv6(const char* address, const char* ifName) {
    const NetworkTimings& timings = networkTimings();
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        writeDebugLog("socket: %s\n", std::strerror(errno));
        return -1;
    }
    const int reuse = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        writeDebugLog("setsockreused: %s\n", std::strerror(errno));
        close(fd);
        return -1;
    }
    if (!setReceiveTimeout(fd, timings.checkIPv6ReceiveTimeout)) {
        writeDebugLog("setsockopt - Time out: %s\n", std::strerror(errno));
        close(fd);
        return -1;
    }
    // Taken before the sends and the pause, so both count towards the window.
    const auto deadline = Clock::now() + timings.checkIPv6Window;

    sockaddr_in6 scanner{};
    scanner.sin6_family = AF_INET6;
    scanner.sin6_port = htons(timings.checkPort);
    scanner.sin6_scope_id = interfaceIndex(ifName);
    if (address == nullptr || inet_pton(AF_INET6, address, &scanner.sin6_addr) != 1) {
        // Sending to the unspecified address would ask this machine instead of the scanner.
        writeDebugLog("inet_pton: not an IPv6 address\n");
        close(fd);
        return 0;
    }
    const tagRequestDeviceInfo request = reachabilityRequest();
    // Datagrams can get lost, hence the repeats. A failed send is only logged, as another may get
    // through. MSG_DONTROUTE limits them to directly attached networks.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (sendto(fd, &request, sizeof request, MSG_DONTROUTE, reinterpret_cast<const sockaddr*>(&scanner),
                   sizeof scanner) < 0)
            writeDebugLog("sendto: %s\n", std::strerror(errno));
    }
    pause(timings.checkIPv6Pause);

    int result = 0;
    while (result == 0) {
        const auto left = deadline - Clock::now();
        if (left <= nanoseconds::zero())
            break;
        // Waits in slices no longer than the receive time-out and never past the end of the
        // window.
        const nanoseconds wait = std::min<nanoseconds>(left, timings.checkIPv6ReceiveTimeout);
        if (waitReadable(fd, wait) <= 0)
            continue;
        uint8_t datagram[sizeof(tagResponseDeviceInfo)] = {};
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // Readiness does not guarantee a datagram, since the system may still drop it;
        // MSG_DONTWAIT keeps the receive from blocking then.
        const ssize_t received = recvfrom(fd, datagram, sizeof datagram, MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0 || !sameIPv6Sender(from, scanner))
            continue;
        const tagResponseDeviceInfo reply = parseDeviceInfoReply(datagram, size_t(received));
        if (std::memcmp(reply.NetworkID, request.NetworkID, sizeof reply.NetworkID) == 0 &&
            reply.PacketType == kDeviceInfoReplyType && (reply.DeviceCurrentStatus & kIPv6TroubleMask) != 0)
            result = 1;
    }
    close(fd);
    return result;
}

} // namespace rq
