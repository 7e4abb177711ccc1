#include "sim/DemoScanner.h"

#include <random>

#include "sim/SimScanner.h"
#include "sim/SimServer.h"

namespace rq {

DemoScanner::DemoScanner() = default;

DemoScanner::~DemoScanner() {
    if (server_)
        server_->stop();
}

bool DemoScanner::start(int feederSheets, std::string& error) {
    SimConfig config;
    config.feederSheets = feederSheets;
    // A user of the demo scans the feeder again and again; an empty feeder would look like a fault.
    config.refillFeederEachJob = true;
    config.modelName = modelName();
    scanner_ = std::make_unique<SimScanner>(config);
    if (!scanner_->ok()) {
        error = scanner_->error();
        return false;
    }
    // The link always uses port 53550, so each demo takes its own loopback address; another
    // demo or simulator may hold one, hence the retries.
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> byte(1, 254);
    for (int attempt = 0; attempt < 32; ++attempt) {
        SimServerOptions options;
        options.address = "127." + std::to_string(byte(random)) + "." + std::to_string(byte(random)) + "." +
                          std::to_string(byte(random));
        options.discovery = false;
        auto server = std::make_unique<SimServer>(*scanner_, options);
        if (server->start()) {
            server_ = std::move(server);
            url_ = options.address;
            return true;
        }
        error = server->error();
    }
    return false;
}

} // namespace rq
