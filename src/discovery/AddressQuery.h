#pragma once
// The address query: asks one network address, typed in by the user, for its device information
// with a single UDP exchange and returns the model name it reports. It uses its own socket and
// none of the device link's state.
// Thread contract: reentrant.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "device_link/device_io.h"

namespace rq {

// Where and how long the query asks. The defaults are the scanners' port and a wait long enough
// for a slow scanner; tests shrink the wait and point the query at their own port.
struct AddressQueryOptions {
    uint16_t port = kScannerPort;
    std::chrono::milliseconds receiveTimeout{3000};
    // When given and set (from any thread), the wait ends within cancelCheck without an answer,
    // so a quitting app does not wait the receive time out.
    const std::atomic<bool>* cancelled = nullptr;
    std::chrono::milliseconds cancelCheck{50};
};

inline constexpr size_t kAddressQueryReplySize = 80;

// Whether a datagram from `from` comes from the address a query was sent to (`asked`): the same
// address, from any port (scanners may answer from another socket than the one asked), and for
// IPv6 the same scope when both name one. An IPv4-mapped IPv6 address counts as its IPv4 address.
// Anyone else's datagram is not the answer.
bool isReplyFromAsked(const sockaddr_storage& asked, const sockaddr_storage& from, socklen_t fromLength);

// Whether a datagram is a device-information reply: it carries the reply packet type. Its network
// ID is not checked: a scanner of another family answers with its own, and that is how the
// caller learns it.
bool isDeviceInfoReply(const uint8_t* reply, size_t replyLength);

// The model-name length of a reply (its byte 15, 0 for a reply shorter than 16 bytes); copies
// the name into out when it is not null: that many bytes, but no more than outSize - 1 and no
// more than the 64-byte ModelName field, NUL-terminated.
int copyModelName(const uint8_t* reply, size_t replyLength, char* out, size_t outSize);

// Asks address (IPv4 dotted decimal, or IPv6 text with an optional "%iface") for its device
// information under the four network-ID bytes (null: the first supported network ID). ifName,
// when given, is the interface for an IPv6 scope. Returns the reply's model-name length and
// copies the name as copyModelName does; -1 when the address does not parse, no socket could be
// made or no reply came from the address within the wait.
int getModelName(const char* address, const char* ifName, const uint8_t* networkID, char* out, size_t outSize,
                 const AddressQueryOptions& options = {});

} // namespace rq
