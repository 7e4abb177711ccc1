#pragma once
// Test and benchmark support for discovery across network namespaces: namespaces joined by veth
// pairs, made with `ip` and removed when the lab ends (also those a crashed run left behind);
// code run on a thread that has entered a namespace; rqscan-sim run inside a namespace; and a
// minimal scanner responder for what the simulator does not do (answers from chosen source
// addresses, several per probe). Needs root.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device_link/DeviceInfoRecords.h"

extern char** environ;

namespace rq::netns {

inline constexpr const char* kNamePrefix = "rqdisc-";
inline constexpr const char* kNetnsDir = "/run/netns/";

// Runs a program (no shell) with its output silenced; true when it exits with status 0.
inline bool runCommand(const std::vector<std::string>& args, bool quiet = true) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Empty when namespaces can be made here, else why not.
inline std::string unavailableReason() {
    if (geteuid() != 0)
        return "needs root to make network namespaces";
    if (!runCommand({"ip", "netns", "list"}))
        return "needs iproute2 (ip netns)";
    return {};
}

// Runs fn on a fresh thread that has entered the namespace (network namespaces are per thread),
// so the calling thread stays where it is. False when the namespace could not be entered.
template <class Fn>
bool runIn(const std::string& ns, Fn&& fn) {
    bool entered = false;
    std::thread thread([&] {
        const int fd = open((kNetnsDir + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered)
            fn();
    });
    thread.join();
    return entered;
}

// Writes a /proc/sys value inside the namespace.
inline bool writeSysctl(const std::string& ns, const std::string& key, const std::string& value) {
    bool written = false;
    runIn(ns, [&] {
        std::ofstream out("/proc/sys/" + key);
        out << value;
        out.flush();
        written = static_cast<bool>(out);
    });
    return written;
}

// Namespaces named "rqdisc-<pid>-<n>-<role>", deleted on destruction.
class Lab {
public:
    Lab() {
        removeStale();
        static std::atomic<int> counter{0};
        prefix_ = std::string(kNamePrefix) + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-";
    }
    ~Lab() {
        for (auto it = names_.rbegin(); it != names_.rend(); ++it)
            runCommand({"ip", "netns", "del", *it});
    }
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // A new namespace with loopback up and IPv6 duplicate address detection off, so addresses
    // are usable at once; its full name, or "" on failure.
    std::string add(const std::string& role) {
        const std::string name = prefix_ + role;
        if (!runCommand({"ip", "netns", "add", name}))
            return {};
        names_.push_back(name);
        const bool ok = runCommand({"ip", "-n", name, "link", "set", "lo", "up"}) &&
                        writeSysctl(name, "net/ipv6/conf/all/accept_dad", "0") &&
                        writeSysctl(name, "net/ipv6/conf/default/accept_dad", "0") &&
                        writeSysctl(name, "net/ipv4/conf/all/rp_filter", "0") &&
                        writeSysctl(name, "net/ipv4/conf/default/rp_filter", "0");
        return ok ? name : std::string();
    }

    // A veth pair from ifA in nsA to ifB in nsB, both up, without automatic link-local addresses.
    bool veth(const std::string& nsA, const std::string& ifA, const std::string& nsB, const std::string& ifB) {
        return runCommand(
                   {"ip", "-n", nsA, "link", "add", "name", ifA, "type", "veth", "peer", "name", ifB, "netns", nsB}) &&
               runCommand({"ip", "-n", nsA, "link", "set", ifA, "addrgenmode", "none"}) &&
               runCommand({"ip", "-n", nsB, "link", "set", ifB, "addrgenmode", "none"}) &&
               runCommand({"ip", "-n", nsA, "link", "set", ifA, "up"}) &&
               runCommand({"ip", "-n", nsB, "link", "set", ifB, "up"});
    }

    // "10.0.0.1/24" or "fe80::1/64" on the interface (IPv6 without duplicate address detection).
    bool address(const std::string& ns, const std::string& ifname, const std::string& cidr) {
        std::vector<std::string> args{"ip", "-n", ns, "addr", "add", cidr, "dev", ifname};
        if (cidr.find(':') != std::string::npos) {
            args.push_back("nodad");
        } else {
            args.push_back("brd"); // ip sets no IPv4 broadcast address unless asked
            args.push_back("+");
        }
        return runCommand(args);
    }

private:
    // Namespaces of runs whose process is gone (a crash or a kill skips the destructor).
    static void removeStale() {
        DIR* dir = opendir(kNetnsDir);
        if (dir == nullptr)
            return;
        std::vector<std::string> stale;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (!name.starts_with(kNamePrefix))
                continue;
            const long pid = std::strtol(name.c_str() + std::strlen(kNamePrefix), nullptr, 10);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                stale.push_back(name);
        }
        closedir(dir);
        for (const auto& name : stale)
            runCommand({"ip", "netns", "del", name});
    }

    std::string prefix_;
    std::vector<std::string> names_;
};

// What a responder answers and from where.
struct ResponderConfig {
    std::string ns = {};
    int family = AF_INET;
    // IPv6: the interface on which to join the discovery group.
    std::string groupInterface = {};
    // One answer per probe and per item, in this order, sent from that address ("fe80::5%s0").
    std::vector<std::string> replyFrom = {};
    std::string modelName = "RQ-7000";
    std::string networkID = "NETC";
    uint8_t packetType = kDeviceInfoReplyType;
    uint32_t timeStamp = 0;
};

// A minimal scanner: listens on port 53550 of its namespace (broadcast and the IPv6 group) and
// answers each probe carrying its network ID. Runs on its own thread until destroyed.
class Responder {
public:
    explicit Responder(ResponderConfig config) : config_(std::move(config)) {
        std::promise<bool> ready;
        auto readyFuture = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        ready_ = readyFuture.get();
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool ready() const { return ready_; }
    int probesSeen() const { return probes_; }

private:
    static int boundSocket(const std::string& text, uint16_t port, int family) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(text.empty() ? nullptr : text.c_str(), service.c_str(), &hints, &found) != 0)
            return -1;
        const int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Several responders may share a namespace; each gets every broadcast and group datagram.
        if (fd >= 0)
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd >= 0 && family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
            close(fd);
            freeaddrinfo(found);
            return -1;
        }
        freeaddrinfo(found);
        return fd;
    }

    void run(std::promise<bool>& ready) {
        const int nsFd = open((kNetnsDir + config_.ns).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0;
        if (nsFd >= 0)
            close(nsFd);
        const int listener = entered ? boundSocket("", 53550, config_.family) : -1;
        bool ok = listener >= 0;
        if (ok && config_.family == AF_INET6) {
            ipv6_mreq group{};
            inet_pton(AF_INET6, "ff12::fb88:1", &group.ipv6mr_multiaddr);
            group.ipv6mr_interface = if_nametoindex(config_.groupInterface.c_str());
            ok = setsockopt(listener, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) == 0;
        }
        std::vector<int> senders;
        for (const auto& from : config_.replyFrom) {
            senders.push_back(ok ? boundSocket(from, 0, config_.family) : -1);
            ok = ok && senders.back() >= 0;
        }
        ready.set_value(ok);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (ok && !stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{listener, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0)
                continue;
            uint8_t probe[128] = {};
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            const ssize_t got = recvfrom(listener, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&peer),
                                         &peerLength);
            const NetworkID id = networkIDFromText(config_.networkID);
            if (got < 5 || !std::equal(id.begin(), id.end(), probe) || probe[4] != kDeviceInfoRequestType)
                continue;
            ++probes_;
            tagResponseDeviceInfo reply{};
            std::memcpy(reply.NetworkID, id.data(), id.size());
            reply.PacketType = config_.packetType;
            reply.TimeStamp = config_.timeStamp;
            reply.ModelNameLength = static_cast<uint8_t>(std::min<size_t>(config_.modelName.size(), 64));
            std::memcpy(reply.ModelName, config_.modelName.data(), reply.ModelNameLength);
            for (const int sender : senders)
                sendto(sender, &reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        }
        for (const int sender : senders) {
            if (sender >= 0)
                close(sender);
        }
        if (listener >= 0)
            close(listener);
    }

    ResponderConfig config_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> probes_{0};
    bool ready_ = false;
};

// rqscan-sim run in a namespace through `ip netns exec`, stopped with SIGTERM when destroyed.
class SimProcess {
public:
    SimProcess(const std::string& simPath, const std::string& ns, const std::vector<std::string>& options) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> args{"ip", "netns", "exec", ns, simPath};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const bool spawned = posix_spawnp(&pid_, "ip", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (!spawned) {
            pid_ = -1;
            close(out[0]);
            return;
        }
        // Ready once it says it listens; bounded in time.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready_ && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{out[0], POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0)
                continue;
            char chunk[256];
            const ssize_t got = read(out[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            seen.append(chunk, static_cast<size_t>(got));
            ready_ = seen.find("listening on") != std::string::npos;
        }
        // Keep reading its per-command lines so it never blocks on a full pipe.
        drain_ = std::thread([fd = out[0]] {
            char chunk[256];
            while (read(fd, chunk, sizeof chunk) > 0) {
            }
            close(fd);
        });
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                usleep(50000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (drain_.joinable())
            drain_.join();
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::thread drain_;
};

} // namespace rq::netns
