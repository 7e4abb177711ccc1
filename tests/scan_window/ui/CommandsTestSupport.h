#pragma once
// A main window driven against the simulated scanner, in-process on its own loopback address at
// the scanners' port, with every wait of the link and the engine shrunk (never the program's own
// values: these are the timing records the tests are allowed to change).

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "ShortLinkTimings.h" // tests/support
#include "device_link/NetworkTransport.h"
#include "discovery/ScannerEntry.h"
#include "engine/ImageScanDeviceTiming.h"
#include "scan_window/ui/ProgressSheet.h"
#include "scan_window/ui/ScanWindowController.h"
#include "sim/SimConfig.h"
#include "sim/SimScanner.h"
#include "sim/SimServer.h"

#include "ScanWindowTestSupport.h"

namespace rq::test {

// The simulated scanner on 127.<per process>.<block>.<n>:53550.
class SimAtAddress {
public:
    bool start(int n, SimConfig config);
    void stop();
    const std::string& address() const { return address_; }
    ScannerEntry entry() const { return ScannerEntry{address_, scanner_->config().modelName, "NETC"}; }
    SimScanner& scanner() { return *scanner_; }
    // Data commands the simulator took in, by name, in order.
    std::vector<std::string> dataCommandNames() const;
    ~SimAtAddress() { stop(); }

private:
    std::unique_ptr<SimScanner> scanner_;
    std::unique_ptr<SimServer> server_;
    std::string address_;
};

// Shrinks the link's and the window engine's waits for the life of the object.
class ShortTimings {
public:
    ShortTimings();
    ~ShortTimings();

private:
    ShortNetworkTimings network_;
    ImageScanDeviceTiming savedEngine_;
};

// A window (on its own store, private folders) and its output folder.
class CommandsLab {
public:
    CommandsLab();
    ~CommandsLab();

    ScanWindowController& window() { return *fixture->window; }
    // Adopts a scanner as the selection dialogs do, and waits for its capabilities.
    bool choose(const ScannerEntry& entry);
    bool waitForProbe(int timeoutMs = 10000);
    // Waits until every job has ended and the window has taken in the last report.
    bool waitUntilIdle(int timeoutMs = 60000);
    void setFileType(int tag);
    void setPaperSource(int tag);
    void setResolution(int tag);
    QPushButton* button(const char* name) { return fixture->control<QPushButton>(name); }
    ProgressSheet* progress() { return window().commands().progressWindow(); }
    bool progressOpen();
    // The alert the window shows now (a failure's, or "no scanner"), none when none is up.
    QMessageBox* visibleAlert();
    std::string alertText() {
        QMessageBox* box = visibleAlert();
        return box ? (box->text() + "|" + box->informativeText()).toStdString() : std::string();
    }
    std::vector<std::string> outputFiles() const;

    std::string out;
    ShortTimings timings;
    std::unique_ptr<WindowFixture> fixture;
};

} // namespace rq::test
