#pragma once
// The HTTP side of the eSCL server (libmicrohttpd): one daemon per listen address, the eSCL
// paths under /eSCL/, bounded requests (headers and URL within the connection's memory limit,
// bodies within 64 KiB), and the client ranges of --allow checked before a connection is
// accepted. Each request runs on its connection's own thread, so a NextDocument that waits for
// its page holds up no one else.
// Thread contract: thread-bound (start and stop on the owner's thread); the request handlers
// run on libmicrohttpd's threads and use only the thread-safe ShareScanner.

#include <string>
#include <string_view>
#include <vector>

#include "share/ShareOptions.h"
#include "share/ShareScanner.h"

struct MHD_Daemon;

namespace rq::share {

// Connections served at once, in all, and from one client address.
inline constexpr unsigned kMaxConnections = 32;
inline constexpr unsigned kMaxConnectionsPerClient = 8;
// Request line and headers of one request fit in this much.
inline constexpr size_t kConnectionMemoryLimit = 32 * 1024;

// What a request is for.
struct EsclRoute {
    enum class Kind {
        NotFound,
        MethodNotAllowed,
        Root,
        Icon,
        Capabilities,
        Status,
        ScanJobs,
        NextDocument,
        ImageInfo,
        Job,
    };
    Kind kind = Kind::NotFound;
    std::string jobId;
};
EsclRoute routeFor(std::string_view method, std::string_view path);

class ShareServer {
public:
    ShareServer(ShareScanner& scanner, std::vector<ListenAddress> listen, int port, std::vector<AddressRange> allow,
                std::string name);
    ~ShareServer();
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    // Binds every address (the first one picks the port when it is 0); false with `error` set.
    bool start(std::string& error);
    void stop();
    // The port bound (after start).
    int port() const { return port_; }
    const std::vector<ListenAddress>& addresses() const { return listen_; }

    // The shared parts of a request (libmicrohttpd threads).
    ShareScanner& scanner() { return scanner_; }
    bool allowed(const struct sockaddr* client) const;
    const std::string& name() const { return name_; }

private:
    ShareScanner& scanner_;
    std::vector<ListenAddress> listen_;
    int port_;
    std::vector<AddressRange> allow_;
    std::string name_;
    std::vector<MHD_Daemon*> daemons_;
};

} // namespace rq::share
