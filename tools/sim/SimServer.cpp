/*
 * Puts one SimScanner on the network. start() binds TCP and UDP to the same port, optionally adds
 * a broadcast or multicast receiver, then runs a UDP thread that answers information requests and
 * an accept thread that gives each TCP connection its own worker. A worker feeds received bytes
 * into a SimConnection and sends back what that queues. The threads all watch one wake pipe, so
 * stop() ends them with a single byte, joins them, and closes the descriptors last. lifecycle_
 * keeps start() and stop() from overlapping; mutex_ guards the running flag, the error text and
 * the worker list.
 */
#include "sim/SimServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace rq {

namespace {

using Clock = std::chrono::steady_clock;

// A link-local multicast group: the address alone does not say which link is meant, so start()
// supplies an interface index both for the bind and for the join.
constexpr const char* kDiscoveryGroup = "ff12::fb88:1";

// A bind address of either family. length is the size for the actual family, not of the storage;
// scope stays 0 unless the text named an interface; any marks the wildcard address.
struct Endpoint {
    sockaddr_storage storage{};
    socklen_t length = 0;
    unsigned scope = 0;
    bool any = false;
};

// A colon in the text selects IPv6, otherwise it is read as IPv4. Host names are not resolved. On
// false, error is set and out may be half filled, so it must not be used.
bool parseAddress(const std::string& text, uint16_t port, Endpoint& out, std::string& error) {
    out = {};
    if (text.find(':') != std::string::npos) {
        const size_t percent = text.find('%');
        // Without a percent sign, percent is npos and substr keeps the whole text. With a trailing
        // %eth0, host loses those five characters and name becomes eth0.
        const std::string host = text.substr(0, percent);
        auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) {
            error = "not an IPv6 address: " + host;
            return false;
        }
        if (percent != std::string::npos) {
            const std::string name = text.substr(percent + 1);
            out.scope = if_nametoindex(name.c_str());
            // Interface indexes start at 1, so 0 can only mean that the lookup failed.
            if (out.scope == 0) {
                error = "no interface named " + name;
                return false;
            }
        }
        a->sin6_scope_id = out.scope;
        out.length = sizeof(sockaddr_in6);
        out.any = IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr);
        return true;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &a->sin_addr) != 1) {
        error = "not an IPv4 address: " + text;
        return false;
    }
    out.length = sizeof(sockaddr_in);
    out.any = a->sin_addr.s_addr == htonl(INADDR_ANY);
    return true;
}

// Relies on ss_family being set already, so parseAddress() must have succeeded first.
void setPort(Endpoint& endpoint, uint16_t port) {
    if (endpoint.storage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&endpoint.storage)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&endpoint.storage)->sin_port = htons(port);
}

// Text for the log and the transcript only: it leaves out the port and the IPv6 scope, and stays
// "?" for other address families.
std::string peerText(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN + 8] = "?";
    if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    return text;
}

int openSocket(int family, int type) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a restarted server bind its TCP port while connections of the previous run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 socket out of the IPv4 port space, so the wildcard address does not take IPv4
    // traffic as well.
    if (family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    return fd;
}

// Resets the caller's variable to -1, so closing twice does nothing and cannot hit a descriptor
// number that has since been reused.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads errno, so call it straight after the failing call. In fail(errnoText(...)) the text is
// built before fail() closes sockets, which could change errno.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The interface that carries `address`: its index, netmask, broadcast address, loopback flag.
struct InterfaceInfo {
    bool found = false;
    bool loopback = false;
    unsigned index = 0;
    // In network byte order. IPv4 fills only the first 4 bytes and the rest stay 0.
    uint8_t mask[16]{};
    bool haveBroadcast = false;
    in_addr broadcast{};
};

// `address` points to raw network-order bytes, 4 for AF_INET and 16 for AF_INET6. The first
// interface address that matches wins; found stays false when none does or the list cannot be
// read.
InterfaceInfo interfaceOf(int family, const uint8_t* address) {
    InterfaceInfo info;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return info;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs() lists interfaces without an address too, with a null ifa_addr.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family)
            continue;
        const void* candidate =
            family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        const size_t size = family == AF_INET ? 4 : 16;
        if (std::memcmp(candidate, address, size) != 0)
            continue;
        info.found = true;
        info.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        info.index = if_nametoindex(entry->ifa_name);
        if (entry->ifa_netmask != nullptr) {
            const void* mask = family == AF_INET ? static_cast<const void*>(
                                                       &reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr)
                                                 : static_cast<const void*>(
                                                       &reinterpret_cast<sockaddr_in6*>(entry->ifa_netmask)->sin6_addr);
            std::memcpy(info.mask, mask, size);
        }
        // The broadcast field shares its storage with the peer address of point-to-point links, so
        // it means a broadcast address only when IFF_BROADCAST is set.
        if (family == AF_INET && (entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr != nullptr) {
            info.haveBroadcast = true;
            info.broadcast = reinterpret_cast<sockaddr_in*>(entry->ifa_broadaddr)->sin_addr;
        }
        break;
    }
    freeifaddrs(list);
    return info;
}

} // namespace

// One accepted connection. It is held by unique_ptr so that its address stays fixed while the
// vector grows, because the thread keeps a raw pointer to it. done is atomic: the worker sets it
// and the accept thread reads it.
struct SimServer::Worker {
    std::thread thread;
    std::atomic<bool> done{false};
};

SimServer::SimServer(SimScanner& scanner, SimServerOptions options) : scanner_(scanner), options_(std::move(options)) {}

// The threads use this object, and destroying a joinable std::thread terminates the process, so
// they are joined here first.
SimServer::~SimServer() {
    stop();
}

// Called from the UDP, accept and connection threads, possibly at the same time, so the callback
// has to cope with concurrent calls. acceptLoop() also calls it while holding mutex_.
void SimServer::log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
}

// Undoes a partial start() and returns false so that callers can write `return fail(...)`. It
// locks mutex_ itself, so it must be called without that lock.
bool SimServer::fail(const std::string& message) {
    closeSockets();
    std::lock_guard lock(mutex_);
    error_ = message;
    return false;
}

void SimServer::closeSockets() {
    closeFd(tcp_);
    closeFd(udp_);
    closeFd(group_);
    closeFd(wake_[0]);
    closeFd(wake_[1]);
}

// Returns true without doing anything when already running. Every failure goes through fail(),
// which closes what was opened so far, so start() can be called again.
bool SimServer::start() {
    std::lock_guard lifecycle(lifecycle_);
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return true;
        error_.clear();
    }
    std::string error;
    Endpoint endpoint;
    if (!parseAddress(options_.address, options_.port, endpoint, error))
        return fail(error);
    family_ = endpoint.storage.ss_family;
    // Kept in network byte order for the subnet test in udpLoop().
    if (family_ == AF_INET)
        std::memcpy(local_, &reinterpret_cast<sockaddr_in&>(endpoint.storage).sin_addr, 4);
    else
        std::memcpy(local_, &reinterpret_cast<sockaddr_in6&>(endpoint.storage).sin6_addr, 16);

    // Port 0: let TCP pick, then take the same number for UDP; retry when UDP has it in use.
    for (int attempt = 0;; ++attempt) {
        tcp_ = openSocket(family_, SOCK_STREAM);
        udp_ = openSocket(family_, SOCK_DGRAM);
        if (tcp_ < 0 || udp_ < 0)
            return fail(errnoText("socket"));
        // A previous attempt left the port TCP had picked in endpoint; this puts the configured
        // one back, so that port 0 makes TCP pick afresh.
        setPort(endpoint, options_.port);
        if (::bind(tcp_, reinterpret_cast<sockaddr*>(&endpoint.storage), endpoint.length) != 0)
            return fail(errnoText("bind TCP " + options_.address));
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        const uint16_t port = ntohs(family_ == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                                       : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
        setPort(endpoint, port);
        if (::bind(udp_, reinterpret_cast<sockaddr*>(&endpoint.storage), endpoint.length) == 0) {
            port_ = port;
            break;
        }
        // Only a self-picked port is retried. If TCP gets 40000 and UDP 40000 is in use, both
        // sockets are closed and a new pair is tried, up to 33 times (attempts 0 to 32). A
        // configured port fails at once.
        if (options_.port != 0 || errno != EADDRINUSE || attempt == 32)
            return fail(errnoText("bind UDP " + options_.address));
        closeFd(tcp_);
        closeFd(udp_);
    }
    if (::listen(tcp_, 16) != 0)
        return fail(errnoText("listen"));

    // The wildcard address belongs to no single interface, so there is no mask or broadcast
    // address to look up and no extra receiver is opened.
    if (options_.discovery && !endpoint.any) {
        const InterfaceInfo info = interfaceOf(family_, local_);
        // An interface named in the address takes precedence over the one found by lookup, since
        // the same link-local address can exist on several interfaces.
        const unsigned index = endpoint.scope != 0 ? endpoint.scope : info.index;
        std::memcpy(mask_, info.mask, sizeof mask_);
        haveMask_ = info.found;
        if (info.found && !info.loopback && family_ == AF_INET && info.haveBroadcast) {
            // A socket bound to one address never sees broadcasts: a second one listens on the
            // interface's broadcast address.
            Endpoint group;
            auto* a = reinterpret_cast<sockaddr_in*>(&group.storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(port_);
            a->sin_addr = info.broadcast;
            group_ = openSocket(AF_INET, SOCK_DGRAM);
            if (group_ < 0 || ::bind(group_, reinterpret_cast<sockaddr*>(a), sizeof *a) != 0)
                return fail(errnoText("bind broadcast receiver"));
        } else if (info.found && !info.loopback && family_ == AF_INET6 && index != 0) {
            // Bound to the group address and the discovery port. The bind alone does not subscribe
            // to the group; the join below does that on the chosen interface.
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port_);
            inet_pton(AF_INET6, kDiscoveryGroup, &a.sin6_addr);
            a.sin6_scope_id = index;
            group_ = openSocket(AF_INET6, SOCK_DGRAM);
            if (group_ < 0 || ::bind(group_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return fail(errnoText("bind multicast receiver"));
            ipv6_mreq join{};
            join.ipv6mr_multiaddr = a.sin6_addr;
            join.ipv6mr_interface = index;
            if (::setsockopt(group_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) != 0)
                return fail(errnoText("join FF12::fb88:1"));
        }
    }

    // Must exist before the threads start, because each of their poll() calls includes its read
    // end.
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        return fail(errnoText("pipe"));
    // Cleared before the threads start; left set by an earlier stop(), it would end their loops at
    // once.
    stopping_ = false;
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    udpThread_ = std::thread([this] { udpLoop(); });
    acceptThread_ = std::thread([this] { acceptLoop(); });
    log("listening on " + options_.address + " port " + std::to_string(port_) + " (TCP and UDP" +
        (group_ >= 0 ? ", discovery" : "") + "), " + sim::networkIDText(scanner_.networkID()) + " " +
        framingName(scanner_.framing()) + " framing");
    return true;
}

// A second call, or one without a successful start(), finds running_ false and returns.
void SimServer::stop() {
    std::lock_guard lifecycle(lifecycle_);
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        running_ = false;
    }
    stopping_ = true;
    const char byte = 1;
    // The byte is never read, so the pipe stays readable and wakes every thread that polls it, now
    // or later. Should the write fail, the poll timeouts still bring each loop back to its
    // stopping_ test.
    [[maybe_unused]] ssize_t ignored = ::write(wake_[1], &byte, 1);
    if (udpThread_.joinable())
        udpThread_.join();
    if (acceptThread_.joinable())
        acceptThread_.join();
    // Comes after the accept thread has ended, so no new worker can appear, and before the
    // descriptors close, because workers still poll the wake pipe.
    reapWorkers(true);
    closeSockets();
    log("stopped");
}

bool SimServer::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

uint16_t SimServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string SimServer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

size_t SimServer::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void SimServer::udpLoop() {
    uint8_t datagram[2048];
    while (!stopping_) {
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {udp_, POLLIN, 0}, {group_, POLLIN, 0}};
        // Without a discovery receiver group_ is negative, and the third entry is left out of both
        // the poll and the loop below.
        const nfds_t count = group_ >= 0 ? 3 : 2;
        if (::poll(fds, count, 1000) <= 0)
            continue;
        if (fds[0].revents)
            break;
        for (nfds_t i = 1; i < count; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            const ssize_t n = ::recvfrom(fds[i].fd, datagram, sizeof datagram, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (n < 0)
                continue;
            const std::string from = peerText(peer);
            // Probes to the broadcast address or the group count only from the bound subnet
            // (or, on IPv6, the link).
            if (fds[i].fd == group_ && haveMask_) {
                bool onSubnet = true;
                if (peer.ss_family == AF_INET && family_ == AF_INET) {
                    const auto* sender = reinterpret_cast<const uint8_t*>(
                        &reinterpret_cast<const sockaddr_in&>(peer).sin_addr);
                    // Only bits set in the mask have to agree. With mask byte 240 and local byte
                    // 20, sender byte 30 passes ((30 ^ 20) & 240 = 0), while 40 fails ((40 ^ 20) &
                    // 240 = 48).
                    for (int b = 0; b < 4; ++b)
                        onSubnet = onSubnet && ((sender[b] ^ local_[b]) & mask_[b]) == 0;
                } else if (peer.ss_family == AF_INET6 && family_ == AF_INET6) {
                    const in6_addr& sender = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
                    if (!IN6_IS_ADDR_LINKLOCAL(&sender))
                        for (int b = 0; b < 16; ++b)
                            onSubnet = onSubnet && ((sender.s6_addr[b] ^ local_[b]) & mask_[b]) == 0;
                } else {
                    onSubnet = false;
                }
                if (!onSubnet) {
                    log("ignored probe from " + from + ": not on the subnet");
                    continue;
                }
            }
            auto reply = scanner_.answerDeviceInfo(datagram, size_t(n), from);
            // Sent from udp_ even when the probe came in on group_, so the reply carries the
            // server's own address and port as its source rather than the broadcast or group
            // address.
            if (reply)
                ::sendto(udp_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        }
    }
}

void SimServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {tcp_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0) {
            // An idle second is also used to join finished workers, so they do not linger until
            // the next connection.
            reapWorkers(false);
            continue;
        }
        if (fds[0].revents)
            break;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(tcp_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // Frees the slots of ended connections before the limit is tested. It takes mutex_ itself,
        // so it has to run before the lock below.
        reapWorkers(false);
        std::lock_guard lock(mutex_);
        // Over the limit the connection has already been accepted, so the client sees it open and
        // then close. With a limit of 2 and two live workers, the third is closed here.
        if (workers_.size() >= options_.maxConnections) {
            ::close(fd);
            log("refused connection from " + peerText(peer) + ": too many connections");
            continue;
        }
        ++accepted_;
        auto worker = std::make_unique<Worker>();
        Worker* raw = worker.get();
        log("connection from " + peerText(peer));
        // mutex_ is held until the worker is in the list, so reapWorkers() cannot run between the
        // thread's start and its registration.
        worker->thread = std::thread([this, fd, raw] { serveConnection(fd, raw); });
        workers_.push_back(std::move(worker));
    }
}

// Moves the workers out under the lock and joins them after releasing it, so that callers of
// port() or running() do not wait for a thread to end. With `all` set it also waits for workers
// still serving, which end only once stop() has signalled them.
void SimServer::reapWorkers(bool all) {
    std::vector<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : finished)
        if (worker->thread.joinable())
            worker->thread.join();
}

// One data connection: reads commands whenever they come (also during a stall), sends what the
// scanner queued, honours holds and the throttle.
void SimServer::serveConnection(int fd, Worker* worker) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::unique_ptr<SimConnection> connection = scanner_.connect();
    // Copied because the closing log line is written after the connection object is gone.
    const uint64_t id = connection->id();
    // Read once per connection: a later change of the throttle affects only new connections. 0
    // means unlimited.
    const uint64_t rate = scanner_.faults().throttleBytesPerSecond;
    // Token bucket: at most a twentieth of a second's worth in one burst.
    const double burst = rate ? std::max(16.0, double(rate) / 20) : 0;
    // The bucket starts full. A rate of 1000 bytes per second gives a burst of 50; a rate of 100
    // would give 5 and is raised to 16.
    double tokens = burst;
    Clock::time_point refilled = Clock::now();
    Clock::time_point stallEnd{};
    bool stalling = false;
    std::string reason = "closed by the client";
    uint8_t input[4096];
    std::span<const uint8_t> spans[64];
    iovec vectors[64];

    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        const SimHold hold = connection->hold();
        if (hold.kind == SimHoldKind::Drop) {
            reason = "dropped on purpose";
            break;
        }
        // An upper bound on each wait, so that stopping_ and the hold are looked at again at least
        // about every 200 ms even when the socket is quiet.
        int timeoutMs = 200;
        if (hold.kind == SimHoldKind::Stall) {
            // The deadline is set on the first pass that sees the stall; later passes keep it,
            // otherwise the stall would never end.
            if (!stalling) {
                stalling = true;
                stallEnd = now +
                           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(hold.seconds));
                log("conn " + std::to_string(id) + ": stalling " + std::to_string(hold.seconds) + " s");
            }
            if (now >= stallEnd) {
                stalling = false;
                connection->releaseHold();
                continue;
            }
            // The added 1 makes up for truncation: with 0.4 ms left the count is 0 and the wait
            // becomes 1 ms instead of a busy loop. With 5 s left it is capped at 200 ms.
            timeoutMs = int(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(stallEnd - now).count() + 1, 1, 200));
        } else {
            stalling = false;
        }
        if (rate) {
            // Credits the time since the last pass, capped at the burst, so an idle connection
            // cannot save up a large one.
            tokens = std::min(burst, tokens + std::chrono::duration<double>(now - refilled).count() * double(rate));
            refilled = now;
        }
        // During a stall nothing is offered for sending, while reading below goes on.
        size_t count = hold.kind == SimHoldKind::None ? connection->pending(spans, 64) : 0;
        bool wantWrite = count > 0;
        // Less than one whole byte of credit: sleep until it is there instead of polling for
        // POLLOUT, which would return at once. With 0.5 tokens at 10 bytes per second the wait is
        // 50 + 1 = 51 ms.
        if (wantWrite && rate && tokens < 1) {
            wantWrite = false;
            timeoutMs = std::clamp(int((1 - tokens) * 1000.0 / double(rate)) + 1, 1, 200);
        }
        // A client that writes without reading gets no more commands read until it catches up.
        const bool wantRead = connection->queuedReplies() < SimConnection::kMaxQueuedReplies;
        // With neither direction polled, no socket data can end the wait, so it is kept short; a
        // shorter token or stall wait is kept.
        if (!wantRead && !wantWrite)
            timeoutMs = std::min(timeoutMs, 20);
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, short((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            reason = errnoText("poll");
            break;
        }
        if (fds[0].revents) {
            reason = "server stopping";
            break;
        }
        if (fds[1].revents & POLLIN) {
            // 0 bytes means the client closed its side, which is what the initial value of reason
            // says.
            const ssize_t n = ::recv(fd, input, sizeof input, 0);
            if (n == 0)
                break;
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                reason = errnoText("recv");
                break;
            }
            if (n > 0) {
                // Ack commands at once: a client that writes two small commands in a row (page
                // done, start) would otherwise wait out the delayed ack under Nagle.
                ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
                connection->write(input, size_t(n));
            }
            continue; // what was just written may change what is pending
        }
        if ((fds[1].revents & POLLOUT) && wantWrite) {
            // At least 1 here, because wantWrite was cleared for less than one token.
            size_t budget = rate ? size_t(tokens) : SIZE_MAX;
            size_t used = 0;
            // Cuts the spans to the budget: with 100 bytes allowed and spans of 80 and 1000, the
            // vectors get 80 and 20 and used is 2.
            for (size_t i = 0; i < count && budget > 0; ++i, ++used) {
                const size_t take = std::min(spans[i].size(), budget);
                vectors[i] = {const_cast<uint8_t*>(spans[i].data()), take};
                budget -= take;
            }
            msghdr message{};
            message.msg_iov = vectors;
            message.msg_iovlen = used;
            // MSG_NOSIGNAL makes a vanished client an EPIPE error for this connection instead of a
            // SIGPIPE that would end the process.
            const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                reason = errnoText("send");
                break;
            }
            if (sent > 0) {
                // Only the bytes the kernel took are consumed and charged; a partial send leaves
                // the rest for a later pass.
                connection->consume(size_t(sent));
                if (rate)
                    tokens -= double(sent);
            }
        } else if (fds[1].revents & (POLLERR | POLLHUP)) {
            reason = "connection error";
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // Destroyed before done is set, so a worker that counts as finished no longer holds a
    // connection to the scanner.
    connection.reset();
    log("conn " + std::to_string(id) + ": " + reason);
    // Must stay the last use of worker: from here on reapWorkers() may take it, join the thread
    // and delete it.
    worker->done = true;
}

} // namespace rq
