#pragma once
// The simulated scanner in a child process of its own, serving on address:53550 until this
// object is destroyed, so the benchmark's own CPU and memory figures never include its work.

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "device_link/device_io.h"
#include "sim/SimScanner.h"
#include "sim/SimServer.h"

class SimProcess {
public:
    SimProcess(const char* address, const rq::SimConfig& config) {
        int control[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(control[1]);
            rq::SimScanner scanner(config);
            rq::SimServerOptions options;
            options.address = address;
            options.port = rq::kScannerPort;
            options.discovery = false;
            rq::SimServer server(scanner, options);
            char ok = server.start() ? 1 : 0;
            if (write(control[0], &ok, 1) != 1 || !ok)
                _exit(1);
            char ignored;
            while (read(control[0], &ignored, 1) > 0) { // until the parent closes its end
            }
            server.stop();
            _exit(0);
        }
        close(control[0]);
        control_ = control[1];
        char ready = 0;
        ready_ = pid_ > 0 && read(control_, &ready, 1) == 1 && ready != 0;
        if (!ready_)
            std::fprintf(stderr, "the simulated scanner did not start on %s\n", address);
    }
    ~SimProcess() {
        if (control_ >= 0)
            close(control_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int control_ = -1;
    bool ready_ = false;
};
