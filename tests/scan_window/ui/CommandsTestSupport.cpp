/*
 * Starts a simulated scanner on a loopback address and drives a real window against it. The lab
 * hands the scanner's entry to the window, then runs the event loop until the probe or job is
 * over, so tests read settled state. Engine waits are shortened through a shared timing record,
 * which is put back when the lab goes.
 */
#include "CommandsTestSupport.h"

#include <QComboBox>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "device_link/device_io.h"
#include "platform/UserDefaults.h"
#include "scan_window/WindowEngineTiming.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace rq::test {

bool SimAtAddress::start(int n, SimConfig config) {
    stop();
    scanner_ = std::make_unique<SimScanner>(std::move(config));
    if (!scanner_->ok())
        return false;
    // The port is the scanners' own, so each process takes a second octet of its own (another
    // build tree may run the same tests) and tries another one when it is taken.
    for (int attempt = 0; attempt < 8; ++attempt) {
        address_ = "127." + std::to_string(100 + (getpid() + attempt * 17) % 150) + ".73." + std::to_string(n);
        SimServerOptions options;
        options.address = address_;
        options.port = kScannerPort;
        options.discovery = false;
        server_ = std::make_unique<SimServer>(*scanner_, options);
        if (server_->start())
            return true;
        server_.reset();
    }
    return false;
}

void SimAtAddress::stop() {
    // The server was built on a reference to the scanner, so it has to go first.
    server_.reset();
    scanner_.reset();
}

std::vector<std::string> SimAtAddress::dataCommandNames() const {
    std::vector<std::string> names;
    for (const SimCommand& c : scanner_->transcript())
        if (c.channel == SimChannel::Data)
            names.push_back(c.name());
    return names;
}

// The copy is taken in the initializer, before the body overwrites the shared record.
ShortTimings::ShortTimings() : savedEngine_(windowEngineTiming()) {
    windowEngineTiming() = shortEngineTiming();
}

ShortTimings::~ShortTimings() {
    windowEngineTiming() = savedEngine_;
}

CommandsLab::CommandsLab() {
    // Done before the window is built, so it starts with no scanner remembered from an earlier
    // test.
    UserDefaults().removeObjectForKey(kDeviceInfoKey);
    fixture = std::make_unique<WindowFixture>();
    out = fixture->folder.filePath("out").toStdString();
    fs::create_directories(out);
    window().files().setFileDir(QString::fromStdString(out));
    fixture->field("fileDirTextField")->setText(QString::fromStdString(out));
    window().show();
    window().activateWindow();
}

CommandsLab::~CommandsLab() {
    // The window must be gone before the driver is closed.
    fixture.reset();
    CloseDriver();
}

bool CommandsLab::choose(const ScannerEntry& entry) {
    window().commands().DeviceURLSetting(entry);
    return waitForProbe();
}

bool CommandsLab::waitForProbe(int timeoutMs) {
    // True means only that no probe is running; a probe that failed ends the wait too.
    return QTest::qWaitFor([&] { return !window().commands().isProbingScanner(); }, timeoutMs);
}

bool CommandsLab::waitUntilIdle(int timeoutMs) {
    const bool ended = QTest::qWaitFor([&] { return !window().commands().isJobInFlight(); }, timeoutMs);
    QTest::qWait(20); // reports already queued behind the last one
    return ended;
}

void CommandsLab::setFileType(int tag) {
    // Qualified because the member choose() hides the free function.
    rq::test::choose(fixture->popup("fileExtPopUP"), tag);
}

void CommandsLab::setPaperSource(int tag) {
    rq::test::choose(fixture->popup("paperSourcePopUp"), tag);
}

void CommandsLab::setResolution(int tag) {
    rq::test::choose(fixture->popup("dpiPopUp"), tag);
}

bool CommandsLab::progressOpen() {
    ProgressSheet* sheet = window().findChild<ProgressSheet*>();
    return sheet != nullptr && sheet->isVisible();
}

QMessageBox* CommandsLab::visibleAlert() {
    for (QMessageBox* box : window().findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

std::vector<std::string> CommandsLab::outputFiles() const {
    std::vector<std::string> files;
    // Directory order is unspecified, hence the sort below.
    for (const auto& entry : fs::directory_iterator(out))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace rq::test
