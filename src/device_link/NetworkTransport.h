#pragma once
// The network transport: a TCP data connection for commands, status and image data, a UDP socket
// for device-information queries, and the reachability check that the data read runs while it
// waits. The sockets and addresses are process-global, one scanner at a time.
// Thread contract: thread-bound (to whichever thread owns the link; nothing here is locked).
//
// TCP:  none (Scan_sock -1) --InitTCPConnect--> connected --CloseTCPConnect--> none
// UDP:  none (-1) --InitUDPConnect--> open --CloseUDPConnect--> none

#include <chrono>
#include <cstdint>

#include "device_link/device_io.h"

namespace rq {

// Every wait and pause of the transport. The defaults are what the scanners are known to need;
// tests shrink them, production never changes them.
struct NetworkTimings {
    std::chrono::milliseconds connectWait{5000};
    std::chrono::milliseconds sendTimeout{120000};
    std::chrono::milliseconds readWait{2000};
    std::chrono::nanoseconds readIdleLimit{90'999'999'999};
    std::chrono::milliseconds readErrorPause{1000};
    std::chrono::milliseconds statusWait{120000};
    std::chrono::milliseconds drainWait{2000};
    std::chrono::nanoseconds drainQuietLimit{2'999'999'999};
    std::chrono::milliseconds drainErrorPause{1000};
    // The drain ends after this long even while data keeps trickling in: a scanner that never
    // falls quiet cannot hold a cancel for ever.
    std::chrono::milliseconds drainLimit{5000};
    std::chrono::milliseconds udpReceiveTimeout{120000};
    std::chrono::milliseconds udpReceiveTimeoutIPv6{1000};
    std::chrono::milliseconds infoQueryTimeout{5000};
    std::chrono::milliseconds checkIPv4ReplyWait{10000};
    std::chrono::milliseconds checkIPv6Pause{1000};
    std::chrono::milliseconds checkIPv6Window{3000};
    std::chrono::milliseconds checkIPv6ReceiveTimeout{1000};
    // Where the reachability check sends its query.
    uint16_t checkPort = kScannerPort;
};

// The timings the transport uses (process-global, like the link itself).
NetworkTimings& networkTimings();

// Most send calls one TCPWrite may make.
inline constexpr int kMaxSendsPerWrite = 40;

// Opens the TCP data connection to url ("a.b.c.d" or "ipv6[%iface]") at port.
bool InitTCPConnect(const char* url, uint16_t port);
// Sends all bytes; returns the count sent, or 0 on failure.
int64_t TCPWrite(const void* bytes, uint32_t length);
// Receives exactly length bytes: returns length, 0 on the idle limit (or a null buffer, or no
// connection), -1 when the reachability check reports the scanner in an error condition.
int64_t TCPRead(void* buffer, uint32_t length);
// Receives exactly length bytes: returns length, -1 on time-out, a negative receive result on a
// receive error, 0 for a null buffer, a zero length or a peer that closed the connection.
int64_t TCPReadStatus(void* buffer, uint32_t length);
// Discards whatever the scanner still sends until the connection has been quiet a while (at most
// drainLimit). Returns 0.
int ClearGarbageData();
void CloseTCPConnect();
// The data channel's side of InterruptDeviceIO and ResumeDeviceIO: TCPRead and TCPReadStatus also
// wait on an interrupt descriptor, and return failure at once while interrupted. Thread-safe.
void InterruptTCPRead();
void ResumeTCPRead();

// Opens the UDP information socket for the scanner at url and port.
bool InitUDPConnect(const char* url, uint16_t port);
// The IPv6 half of InitUDPConnect; ifName may be null.
bool InitUDPConnect_IPv6(const char* address, uint16_t port, const char* ifName);
// Sends one request datagram and receives the scanner's reply into a zeroed buffer. Returns the
// reply's length, 0 when the scanner did not answer in time, -1 on error.
int64_t GetScannerInfoWithUDP(const void* request, uint32_t requestLength, void* reply, uint32_t replyLength);
void CloseUDPConnect();

// Asks the scanner whether it is in an error condition: 1 yes, 0 no (or no answer), -1 when no
// socket could be set up. address is in network byte order; ifName may be null.
int CheckScannerIPv4(uint32_t address);
int CheckScannerIPv6(const char* address, const char* ifName);

// The current sockets (-1 when closed; 0 is a valid descriptor), for tests and diagnostics.
int currentScanSock();
int currentScanReverseSock();

} // namespace rq
