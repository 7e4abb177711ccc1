#pragma once
// Announces the shared scanner as _uscan._tcp through the system's avahi-daemon (Avahi's client
// library), on the interfaces of the non-loopback listen addresses only. Without a running
// avahi-daemon it says so once and the server goes on unannounced.
//
// The service points at a host name of its own ("<host>-scan-<port>.local") that carries only the
// listen addresses: the computer's own host name carries every address of the interface, and a
// client that picks one the server does not listen on would find nothing there.
// Thread contract: thread-bound (the owner's thread); Avahi's callbacks run on its own poll
// thread and touch only this object's Avahi state.

#include <string>
#include <vector>

#include "share/EsclCapabilities.h"
#include "share/ShareOptions.h"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace rq::share {

// The TXT record clients read, "key=value" each; `baseUrl` is "http://ADDR:PORT".
std::vector<std::string> dnsSdTxtRecord(const EsclCapabilities& caps, const std::string& baseUrl);

class DnsSdAnnouncer {
public:
    DnsSdAnnouncer(std::string name, EsclCapabilities caps, std::vector<ListenAddress> addresses, int port);
    ~DnsSdAnnouncer();
    DnsSdAnnouncer(const DnsSdAnnouncer&) = delete;
    DnsSdAnnouncer& operator=(const DnsSdAnnouncer&) = delete;

    // Starts announcing; false (after a log line saying why) when avahi-daemon cannot be reached.
    bool start();

    // Avahi's callbacks (its poll thread).
    void clientChanged(AvahiClient* client, int state);
    void groupChanged(AvahiEntryGroup* group, int state);

private:
    void publish(AvahiClient* client);

    std::string name_;
    std::string host_; // the label of our own host name; made on the first publish
    const EsclCapabilities caps_;
    const std::vector<ListenAddress> addresses_;
    const int port_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

} // namespace rq::share
