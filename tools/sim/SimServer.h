#pragma once
// Puts a SimScanner on the network as a scanner would be: TCP data connections and UDP
// device-information datagrams on one port of one address, plus discovery probes sent to the
// IPv4 broadcast address of the bound interface or to the IPv6 group FF12::fb88:1 joined on it.
// Replies always leave from the bound address. The scanner must outlive the server.
//
// States: Stopped --start()--> Running --stop()--> Stopped (start() may fail and stay Stopped).
// Thread contract: thread-safe.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimScanner.h"

namespace rq {

struct SimServerOptions {
    // IPv4 dotted decimal, or IPv6 text with an optional "%" and interface name.
    std::string address = "127.0.0.1";
    // 0: any free port; TCP and UDP then share the one picked.
    uint16_t port = 53550;
    // Also answer broadcast and multicast probes (not on loopback interfaces, which have none).
    bool discovery = true;
    // Data connections served at once; more are accepted and closed at once.
    size_t maxConnections = 16;
    // One line per connection event (opened, closed, dropped); commands go to the scanner's sink.
    std::function<void(const std::string&)> log;
};

class SimServer {
public:
    SimServer(SimScanner& scanner, SimServerOptions options = {});
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds and starts serving. False with error() set when an address or port cannot be used.
    bool start();
    // Closes every socket and joins every thread; open connections are cut.
    void stop();

    bool running() const;
    uint16_t port() const;
    const std::string& address() const { return options_.address; }
    std::string error() const;
    // Data connections accepted so far.
    size_t connectionsAccepted() const;

private:
    struct Worker;
    void udpLoop();
    void acceptLoop();
    void serveConnection(int fd, Worker* worker);
    void reapWorkers(bool all);
    void log(const std::string& line) const;
    bool fail(const std::string& message);
    void closeSockets();

    SimScanner& scanner_;
    SimServerOptions options_;

    std::mutex lifecycle_; // serialises start() and stop()
    mutable std::mutex mutex_;
    bool running_ = false;
    std::string error_;
    uint16_t port_ = 0;
    size_t accepted_ = 0;

    int family_ = 0;
    int tcp_ = -1;
    int udp_ = -1;
    int group_ = -1;      // broadcast or multicast receiver, -1 when none
    uint8_t local_[16]{}; // bound address (4 or 16 bytes)
    uint8_t mask_[16]{};  // its interface's netmask, for the subnet check of probes
    bool haveMask_ = false;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread udpThread_;
    std::thread acceptThread_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

} // namespace rq
