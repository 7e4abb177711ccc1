/*
 * Publishes one address record and one service per non-loopback listen address in a single Avahi
 * entry group. start creates the client, whose state changes arrive through onClient; once the
 * daemon runs, publish fills and commits the group, and the outcome comes back through onGroup. A
 * name clash makes groupChanged pick new names and publish again. The callbacks share name_, host_
 * and group_ without a lock, so after start nothing outside them may touch these until the
 * destructor has stopped the poll thread.
 */
#include "share/DnsSdAnnouncer.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>

namespace rq::share {
namespace {

void onClient(AvahiClient* client, AvahiClientState state, void* context) {
    static_cast<DnsSdAnnouncer*>(context)->clientChanged(client, int(state));
}

void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    static_cast<DnsSdAnnouncer*>(context)->groupChanged(group, int(state));
}

// The interface that holds a listen address (its scope for link-local IPv6); -1 when none does.
int interfaceOf(const ListenAddress& address) {
    if (address.address.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address.address);
        if (sin6->sin6_scope_id != 0)
            return int(sin6->sin6_scope_id);
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int found = -1;
    for (const ifaddrs* entry = list; entry != nullptr && found < 0; entry = entry->ifa_next) {
        // getifaddrs lists interfaces without an address with a null ifa_addr, so the null test
        // must precede the family test; the equal family is what makes the casts below valid.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != address.address.ss_family)
            continue;
        bool same = false;
        if (entry->ifa_addr->sa_family == AF_INET)
            same = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr ==
                   reinterpret_cast<const sockaddr_in*>(&address.address)->sin_addr.s_addr;
        else
            same = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                               &reinterpret_cast<const sockaddr_in6*>(&address.address)->sin6_addr,
                               sizeof(in6_addr)) == 0;
        // if_nametoindex gives 0 when the interface has vanished meanwhile; that ends the loop too
        // and becomes -1 on return.
        if (same)
            found = int(if_nametoindex(entry->ifa_name));
    }
    freeifaddrs(list);
    return found > 0 ? found : -1;
}

// Brackets an IPv6 address as URLs require and drops its scope: fe80::1%eth0 becomes [fe80::1].
// Without a scope, find returns npos and substr keeps the whole text.
std::string urlHost(const ListenAddress& address) {
    return address.address.ss_family == AF_INET6 ? "[" + address.text.substr(0, address.text.find('%')) + "]"
                                                 : address.text;
}

} // namespace

std::vector<std::string> dnsSdTxtRecord(const EsclCapabilities& caps, const std::string& baseUrl) {
    std::string sources;
    if (caps.flatbed())
        sources = "platen";
    // Both sources give "platen,adf"; a feeder alone gives "adf" without a leading comma.
    if (caps.feeder())
        sources += sources.empty() ? "adf" : ",adf";
    return {
        "txtvers=1",
        "rs=eSCL",
        "ty=" + caps.makeAndModel,
        "pdl=application/pdf,image/jpeg",
        "cs=color,grayscale,binary",
        "is=" + sources,
        std::string("duplex=") + (caps.duplex() ? "T" : "F"),
        "UUID=" + caps.uuid,
        "adminurl=" + baseUrl + "/",
        "representation=" + baseUrl + "/eSCL/icon.svg",
        "note=",
        std::string("vers=") + kEsclVersion,
    };
}

DnsSdAnnouncer::DnsSdAnnouncer(std::string name, EsclCapabilities caps, std::vector<ListenAddress> addresses, int port)
    : name_(std::move(name)),
      caps_(std::move(caps)),
      addresses_(std::move(addresses)),
      port_(port) {}

// The order matters: stopping the poll ends its thread, so no callback runs while the client is
// freed, and the client goes before the poll it is attached to. The null tests cover a start that
// failed half way or was never called.
DnsSdAnnouncer::~DnsSdAnnouncer() {
    if (poll_ != nullptr)
        avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr)
        avahi_client_free(client_); // frees the group too
    if (poll_ != nullptr)
        avahi_threaded_poll_free(poll_);
}

// To be called once, since it overwrites poll_ and client_. On failure it leaves what it has
// created for the destructor to free.
bool DnsSdAnnouncer::start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
        std::fprintf(stderr, "rqscan-share: cannot start DNS-SD announcements (out of memory)\n");
        return false;
    }
    int error = 0;
    // avahi_client_new may call onClient before it returns, while client_ is still null;
    // clientChanged and publish therefore work on the client they are handed. With no flags set,
    // it fails when the daemon is absent instead of waiting for it.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &onClient, this, &error);
    if (client_ == nullptr) {
        std::fprintf(stderr,
                     "rqscan-share: avahi-daemon is not running (%s): the scanner is not announced on the network; "
                     "clients can still add it by its address, http://ADDRESS:%d/eSCL\n",
                     avahi_strerror(error), port_);
        return false;
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
        std::fprintf(stderr, "rqscan-share: cannot start DNS-SD announcements\n");
        return false;
    }
    return true;
}

void DnsSdAnnouncer::clientChanged(AvahiClient* client, int state) {
    switch (AvahiClientState(state)) {
    case AVAHI_CLIENT_S_RUNNING: publish(client); break;
    // The computer's own host name is in doubt or still being registered, so the entries are
    // withdrawn; the next RUNNING state publishes them again.
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        if (group_ != nullptr)
            avahi_entry_group_reset(group_);
        break;
    case AVAHI_CLIENT_FAILURE:
        std::fprintf(stderr, "rqscan-share: avahi-daemon went away (%s): the scanner is no longer announced\n",
                     avahi_strerror(avahi_client_errno(client)));
        break;
    default: break;
    }
}

void DnsSdAnnouncer::groupChanged(AvahiEntryGroup* group, int state) {
    if (AvahiEntryGroupState(state) == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        std::fprintf(stderr, "rqscan-share: announced as \"%s\" (_uscan._tcp)\n", name_.c_str());
    } else if (AvahiEntryGroupState(state) == AVAHI_ENTRY_GROUP_COLLISION) {
        // Avahi allocates the alternative names, hence avahi_free. A host label ending in a number
        // has that number raised: pc-scan-8080 becomes pc-scan-8081, so after a clash the number
        // need not equal port_.
        char* other = avahi_alternative_service_name(name_.c_str());
        std::fprintf(stderr, "rqscan-share: the name \"%s\" is taken on the network; using \"%s\"\n", name_.c_str(),
                     other);
        name_ = other;
        avahi_free(other);
        // The clash may be our host name's: it moves on too.
        char* otherHost = avahi_alternative_host_name(host_.c_str());
        host_ = otherHost;
        avahi_free(otherHost);
        publish(avahi_entry_group_get_client(group));
    } else if (AvahiEntryGroupState(state) == AVAHI_ENTRY_GROUP_FAILURE) {
        std::fprintf(stderr, "rqscan-share: DNS-SD announcement failed: %s\n",
                     avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
}

// Runs on each RUNNING state and again after each clash, reusing the group; the reset drops
// earlier entries so that none is added twice. host_ is built only while empty, so a label changed
// by a clash is kept by later calls.
void DnsSdAnnouncer::publish(AvahiClient* client) {
    if (group_ == nullptr)
        group_ = avahi_entry_group_new(client, &onGroup, this);
    if (group_ == nullptr)
        return;
    avahi_entry_group_reset(group_);
    if (host_.empty()) {
        const char* own = avahi_client_get_host_name(client);
        host_ = std::string(own != nullptr && own[0] != '\0' ? own : "rqscan") + "-scan-" + std::to_string(port_);
    }
    const char* domain = avahi_client_get_domain_name(client);
    const std::string host = host_ + "." + (domain != nullptr && domain[0] != '\0' ? domain : "local");
    bool any = false;
    for (const ListenAddress& address : addresses_) {
        if (address.loopback)
            continue;
        const int interface = interfaceOf(address);
        const AvahiProtocol protocol = address.address.ss_family == AF_INET6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
        // The address record first; no reverse record, which the computer's own name holds.
        AvahiAddress record{};
        record.proto = protocol;
        if (protocol == AVAHI_PROTO_INET6)
            std::memcpy(record.data.ipv6.address,
                        reinterpret_cast<const sockaddr_in6*>(&address.address)->sin6_addr.s6_addr, 16);
        else
            record.data.ipv4.address = reinterpret_cast<const sockaddr_in*>(&address.address)->sin_addr.s_addr;
        const int recorded = avahi_entry_group_add_address(group_, interface < 0 ? AVAHI_IF_UNSPEC : interface,
                                                           protocol, AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &record);
        // groupChanged renames and publishes the whole list anew before it returns; going on with
        // this loop would add entries to the group that the nested call has already filled.
        if (recorded == AVAHI_ERR_COLLISION) {
            groupChanged(group_, AVAHI_ENTRY_GROUP_COLLISION);
            return;
        }
        AvahiStringList* txt = nullptr;
        for (const std::string& entry :
             dnsSdTxtRecord(caps_, "http://" + urlHost(address) + ":" + std::to_string(port_)))
            txt = avahi_string_list_add(txt, entry.c_str());
        // When the address record failed for a reason other than a clash, the null host makes
        // Avahi point the service at the computer's own host name, so the scanner is still
        // announced.
        const int result = avahi_entry_group_add_service_strlst(
            group_, interface < 0 ? AVAHI_IF_UNSPEC : interface, protocol, AvahiPublishFlags(0), name_.c_str(),
            "_uscan._tcp", nullptr, recorded < 0 ? nullptr : host.c_str(), uint16_t(port_), txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            groupChanged(group_, AVAHI_ENTRY_GROUP_COLLISION);
            return;
        }
        if (result < 0)
            std::fprintf(stderr, "rqscan-share: cannot announce on %s: %s\n", address.text.c_str(),
                         avahi_strerror(result));
        else
            any = true;
    }
    // Entries take effect only on commit. When every address was loopback or failed, there is no
    // service to announce and the group stays uncommitted.
    if (any)
        avahi_entry_group_commit(group_);
}

} // namespace rq::share
