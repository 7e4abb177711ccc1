// The scanner selection dialogs through their real widgets: the USB list and the wait for the
// device link, typed addresses queried against the simulated scanner on 127.0.0.8, refused text,
// a silent scanner, results arriving after the dialog ended, reopening, the search with an
// injected discovery, and tearing everything down while work runs.

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/Localized.h"
#include "app/Sheet.h"
#include "discovery/ui/ListScanner.h"
#include "discovery/ui/SearchScanner.h"
#include "discovery/ui/SelectionQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sim/SimScanner.h"
#include "sim/SimServer.h"

namespace rq {
namespace {

using namespace std::chrono_literals;

// A gate a background function waits at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// The simulated scanner on 127.0.0.8 (any free port: the query is pointed at it).
class Simulator {
public:
    explicit Simulator(bool silent = false) {
        SimConfig config;
        config.faults.silentUDP = silent;
        scanner_ = std::make_unique<SimScanner>(config);
        SimServerOptions options;
        options.address = "127.0.0.8";
        options.port = 0;
        options.discovery = false;
        server_ = std::make_unique<SimServer>(*scanner_, options);
        started_ = server_->start();
    }
    bool started() const { return started_; }
    uint16_t port() const { return server_->port(); }
    std::string modelName() const { return scanner_->config().modelName; }

private:
    std::unique_ptr<SimScanner> scanner_;
    std::unique_ptr<SimServer> server_;
    bool started_ = false;
};

class SelectionDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        defaults_ = std::make_unique<UserDefaults>(folder_.filePath("defaults").toStdString());
        observer_ = center_.addObserver(kScannerURLIsSettedNotification,
                                        [this](const Notification& n) { posts_.push_back(n); });
        window_ = std::make_unique<QWidget>();
        window_->resize(600, 400);
        window_->show();
    }
    void TearDown() override {
        window_.reset();
        center_.removeObserver(observer_);
    }

    ScannerSelectionServices services(uint16_t port = 9) {
        ScannerSelectionServices s;
        s.center = &center_;
        s.defaults = defaults_.get();
        s.queue = queue_.get();
        s.probeUSB = [this] {
            ++usbProbes_;
            return usbScanners_;
        };
        s.addressQuery.query.port = port;
        s.addressQuery.query.receiveTimeout = 250ms;
        return s;
    }

    // The dialog as the main window shows it: a sheet whose end codes are recorded.
    ListScanner* open(ScannerSelectionServices s) {
        auto* dialog = new ListScanner(window_.get(), std::move(s));
        begin(dialog);
        EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isProbingUSB(); }, 5000));
        return dialog;
    }
    void begin(ListScanner* dialog) {
        beginSheet(dialog, window_.get(), nullptr, [this](QDialog*, qint64 code, void*) { ended_.push_back(code); });
    }

    static QPushButton* button(QWidget* dialog, const char* name) {
        return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QMessageBox* visibleAlert(QWidget* dialog) {
        for (QMessageBox* box : dialog->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
        return nullptr;
    }
    // Types the address and presses OK, as the user does.
    static void confirmAddress(ListScanner* dialog, const QString& text) {
        QComboBox* popup = dialog->scannerListPopup();
        popup->setCurrentIndex(popup->count() - 1);
        dialog->scannerIPAddressTextField()->clear();
        QTest::keyClicks(dialog->scannerIPAddressTextField(), text);
        QTest::mouseClick(button(dialog, "okButton"), Qt::LeftButton);
    }
    // Lets every queued piece of work end and its result (if still wanted) arrive.
    void settle() {
        queue_->waitUntilAllOperationsAreFinished();
        QTest::qWait(30);
    }

    QTemporaryDir folder_;
    std::unique_ptr<SelectionQueue> queue_ = std::make_unique<SelectionQueue>();
    NotificationCenter center_;
    NotificationCenter::Token observer_ = 0;
    std::unique_ptr<UserDefaults> defaults_;
    std::vector<ScannerEntry> usbScanners_;
    std::atomic<int> usbProbes_{0};
    std::vector<Notification> posts_;
    std::vector<qint64> ended_;
    std::unique_ptr<QWidget> window_;
};

// Catches the probe running beside a job that still holds the device link, on the UI thread, or
// while the dialog can already be confirmed or dismissed; a wrong pop-up; a USB choice posted
// without its entry or sender, or not remembered.
TEST_F(SelectionDialogTest, UsbScannersAreListedOnceTheEngineHasLetGoOfTheLink) {
    usbScanners_ = {{"1193,8192,1114112", "Model A", "NETC"}, {"1193,8192,1179648", "Model B", "NETC"}};
    Gate engineDone;
    std::vector<std::string> steps;
    std::mutex stepsLock;
    const auto uiThread = std::this_thread::get_id();
    auto s = services();
    s.waitForDeviceLink = [&] {
        engineDone.wait();
        std::lock_guard lock(stepsLock);
        steps.push_back(std::this_thread::get_id() == uiThread ? "wait on UI thread" : "wait");
    };
    s.probeUSB = [&, probe = s.probeUSB] {
        {
            std::lock_guard lock(stepsLock);
            steps.push_back(std::this_thread::get_id() == uiThread ? "probe on UI thread" : "probe");
        }
        return probe();
    };
    auto* dialog = new ListScanner(window_.get(), s);
    begin(dialog);
    QTest::qWait(50);
    EXPECT_TRUE(dialog->isProbingUSB());
    EXPECT_FALSE(button(dialog, "okButton")->isEnabled());
    EXPECT_FALSE(button(dialog, "cancelButton")->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible()) << "the dialog must not end while the probe holds the link";
    EXPECT_EQ(usbProbes_, 0);

    engineDone.open();
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isProbingUSB(); }, 5000));
    EXPECT_EQ(steps, (std::vector<std::string>{"wait", "probe"}));
    QComboBox* popup = dialog->scannerListPopup();
    ASSERT_EQ(popup->count(), 3);
    EXPECT_EQ(popup->itemText(0), "USB,Model A");
    EXPECT_EQ(popup->itemText(1), "USB,Model B");
    EXPECT_EQ(popup->itemText(2), localized("IDS_SELECTDEVICE_CONNECTSCANNER"));
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_FALSE(dialog->scannerIPAddressTextField()->isEnabled());
    popup->setCurrentIndex(2);
    EXPECT_TRUE(dialog->scannerIPAddressTextField()->isEnabled());
    popup->setCurrentIndex(1);
    EXPECT_FALSE(dialog->scannerIPAddressTextField()->isEnabled());

    QTest::mouseClick(button(dialog, "okButton"), Qt::LeftButton);
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(posts_[0].sender, dialog);
    EXPECT_EQ(scannerEntryFromDictionary(posts_[0].userInfo), usbScanners_[1]);
    EXPECT_EQ(ended_, std::vector<qint64>{ListScanner::kChosen});
    EXPECT_EQ(rememberedScannerEntry(*defaults_), usbScanners_[1]);
}

// Catches the address field left without focus, so what the user types first goes nowhere.
TEST_F(SelectionDialogTest, WithoutUsbScannersOnlyTheNetworkChoiceIsOfferedAndTypingGoesToTheAddress) {
    ListScanner* dialog = open(services());
    ASSERT_EQ(dialog->scannerListPopup()->count(), 1);
    EXPECT_EQ(dialog->scannerListPopup()->itemText(0), localized("IDS_SELECTDEVICE_CONNECTSCANNER"));
    EXPECT_TRUE(dialog->scannerIPAddressTextField()->isEnabled());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClicks(nullptr, "10.0.0.7"); // to whatever has the focus, as typing does
    EXPECT_EQ(dialog->scannerIPAddressTextField()->text(), "10.0.0.7");
}

// The README's picture of the dialog (build/screenshots/choose_scanner.png): a USB scanner
// attached, and the network choice with an address being typed (never sent: OK is not pressed).
// Catches a control laid out outside the dialog, where it is cut off.
TEST_F(SelectionDialogTest, ScreenshotWithAnAddressBeingTyped) {
    usbScanners_ = {{"1193,8192,1114112", "Model A", "NETC"}};
    ListScanner* dialog = open(services());
    QComboBox* popup = dialog->scannerListPopup();
    popup->setCurrentIndex(popup->count() - 1);
    QTest::keyClicks(dialog->scannerIPAddressTextField(), QStringLiteral("192.168.1.20"));
    QTest::qWait(50);
    for (QWidget* control : dialog->findChildren<QWidget*>()) {
        if (control->window() != dialog || !control->isVisibleTo(dialog))
            continue;
        const QRect place(control->mapTo(dialog, QPoint(0, 0)), control->size());
        EXPECT_TRUE(dialog->rect().contains(place))
            << control->metaObject()->className() << " " << control->objectName().toStdString();
    }
    const QString folder = QStringLiteral(RQSCAN_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    ASSERT_TRUE(dialog->grab().save(folder + "/choose_scanner.png"));
}

// Catches the typed text used as the scanner URL (octal parts, trailing words that would make it
// read as USB), and the progress sheet left up or the dialog left open after an answer.
TEST_F(SelectionDialogTest, TypedAddressReachesTheScannerUnderItsCanonicalForm) {
    Simulator sim;
    ASSERT_TRUE(sim.started());
    for (const char* typed : {"127.0.0.010", "127.0.0.8 ,5"}) {
        SCOPED_TRACE(typed);
        posts_.clear();
        ended_.clear();
        ListScanner* dialog = open(services(sim.port()));
        confirmAddress(dialog, typed);
        EXPECT_TRUE(dialog->isQuerying());
        ASSERT_TRUE(dialog->progressWindow() && dialog->progressWindow()->isVisible());
        // The sheet says whom it waits for, by the address that is asked.
        const auto* label = dialog->progressWindow()->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), "Asking 127.0.0.8 what it can do…");
        EXPECT_EQ(dialog->progressWindow()->windowTitle().toStdString(), "RQ Scan");
        ASSERT_TRUE(QTest::qWaitFor([this] { return !posts_.empty(); }, 5000));
        EXPECT_EQ(scannerEntryFromDictionary(posts_[0].userInfo), (ScannerEntry{"127.0.0.8", sim.modelName(), "NETC"}));
        EXPECT_EQ(posts_[0].sender, dialog);
        EXPECT_EQ(ended_, std::vector<qint64>{ListScanner::kChosen});
        EXPECT_FALSE(dialog->progressWindow()->isVisible());
        EXPECT_EQ(rememberedScannerEntry(*defaults_)->url, "127.0.0.8");
        delete dialog;
    }
}

// Catches refused text being queried anyway (or sent to the unspecified address), and the alert
// closing the dialog.
TEST_F(SelectionDialogTest, TextThatIsNoAddressIsRefusedWithoutAQuery) {
    ListScanner* dialog = open(services());
    for (const char* typed : {"scanner.local", "fe80::1%nosuchif0", "", "10.0.0.256"}) {
        SCOPED_TRACE(typed);
        confirmAddress(dialog, typed);
        EXPECT_FALSE(dialog->isQuerying());
        QMessageBox* alert = visibleAlert(dialog);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), localized("IDS_MSG_INVALIDIP"));
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_TRUE(posts_.empty());
    EXPECT_TRUE(ended_.empty());
}

// Catches a silent scanner reported as found, the dialog stuck in its querying state, and a
// failure that closes the dialog.
TEST_F(SelectionDialogTest, SilentScannerIsReportedAndTheDialogWaitsAgain) {
    Simulator sim(/*silent=*/true);
    ASSERT_TRUE(sim.started());
    ListScanner* dialog = open(services(sim.port()));
    confirmAddress(dialog, "127.0.0.8");
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isQuerying(); }, 5000));
    QMessageBox* alert = visibleAlert(dialog);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), localized("IDS_MSG_NETDEVNOTFOUND"));
    EXPECT_FALSE(dialog->progressWindow()->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(button(dialog, "okButton")->isEnabled());
    EXPECT_TRUE(posts_.empty());
    EXPECT_TRUE(ended_.empty());
}

// Catches a result applied after the dialog was cancelled (a scanner chosen behind the user's
// back) and a query given up with Esc that still posts, or leaves the dialog unusable.
TEST_F(SelectionDialogTest, AnswerArrivingAfterCancelOrEscIsDropped) {
    Simulator sim;
    ASSERT_TRUE(sim.started());
    {
        ListScanner* dialog = open(services(sim.port()));
        confirmAddress(dialog, "127.0.0.8");
        dialog->cancel(); // before the answer has been applied
        settle();
        EXPECT_TRUE(posts_.empty());
        EXPECT_EQ(ended_, std::vector<qint64>{ListScanner::kCancelled});
        EXPECT_EQ(visibleAlert(dialog), nullptr);
        delete dialog;
    }
    ended_.clear();
    ListScanner* dialog = open(services(sim.port()));
    confirmAddress(dialog, "127.0.0.8");
    QTest::keyClick(dialog->progressWindow(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isQuerying());
    settle();
    EXPECT_TRUE(posts_.empty());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(button(dialog, "okButton")->isEnabled());

    QTest::mouseClick(button(dialog, "okButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !posts_.empty(); }, 5000));
    EXPECT_EQ(ended_, std::vector<qint64>{ListScanner::kChosen});
}

// Catches a dialog shown again after it ended that keeps its old state or drops its new results.
TEST_F(SelectionDialogTest, ReopenedDialogStartsAfresh) {
    Simulator sim;
    ASSERT_TRUE(sim.started());
    ListScanner* dialog = open(services(sim.port()));
    QTest::mouseClick(button(dialog, "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(ended_, std::vector<qint64>{ListScanner::kCancelled});

    begin(dialog);
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isProbingUSB(); }, 5000));
    EXPECT_EQ(usbProbes_, 2);
    confirmAddress(dialog, "127.0.0.8");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !posts_.empty(); }, 5000));
    EXPECT_EQ(ended_, (std::vector<qint64>{ListScanner::kCancelled, ListScanner::kChosen}));
}

class SearchDialogTest : public SelectionDialogTest {
protected:
    SearchScanner* search(ListScanner* dialog) {
        QTest::mouseClick(button(dialog, "searchButton"), Qt::LeftButton);
        SearchScanner* sheet = dialog->searchScannerWC();
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
    // The texts the sheet shows outside its table and buttons.
    static QStringList visibleTexts(SearchScanner* sheet) {
        QStringList texts;
        for (const QLabel* label : sheet->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        return texts;
    }
    static QString cell(SearchScanner* sheet, int row, int column) {
        QTableView* table = sheet->scanerListTable();
        return table->model()->index(row, column).data().toString();
    }
};

// Catches the search run on the UI thread, results not shown or not selected, the wrong row
// posted, and the selection dialog left open after the search was confirmed.
TEST_F(SearchDialogTest, ConfirmedSearchPostsTheRowAndEndsBothDialogs) {
    const std::vector<ScannerEntry> found{{"10.0.0.7", "Model A", "NETC"}, {"fe80::2%eth0", "Model <b>B</b>", "NETC"}};
    auto s = services();
    const auto uiThread = std::this_thread::get_id();
    std::atomic<bool> ranOnUiThread{false};
    s.discover = [&](const std::vector<std::string>& ids) {
        ranOnUiThread = std::this_thread::get_id() == uiThread;
        EXPECT_EQ(ids, supportedNetworkIDs());
        return found;
    };
    ListScanner* dialog = open(s);
    SearchScanner* sheet = search(dialog);
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    EXPECT_FALSE(sheet->updateButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([sheet] { return !sheet->isSearching(); }, 5000));
    EXPECT_FALSE(ranOnUiThread);
    ASSERT_EQ(sheet->scanerListTable()->model()->rowCount(), 2);
    EXPECT_EQ(cell(sheet, 0, 0), "Model A");
    EXPECT_EQ(cell(sheet, 0, 1), "10.0.0.7");
    EXPECT_EQ(cell(sheet, 1, 0), "Model <b>B</b>");
    EXPECT_EQ(sheet->scanerListTable()->currentIndex().row(), 0);
    EXPECT_TRUE(sheet->okButton()->isEnabled());
    EXPECT_TRUE(visibleTexts(sheet).isEmpty());
    EXPECT_FALSE(sheet->scanerListTable()->model()->flags(sheet->scanerListTable()->model()->index(0, 0)) &
                 Qt::ItemIsEditable);

    sheet->scanerListTable()->selectRow(1);
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(posts_[0].sender, sheet);
    EXPECT_EQ(scannerEntryFromDictionary(posts_[0].userInfo), found[1]);
    EXPECT_EQ(ended_, std::vector<qint64>{ListScanner::kChosen});
    EXPECT_FALSE(dialog->isVisible());
}

// Catches an empty search that leaves OK enabled, or that looks like a search still to come (no
// word that nothing answered), and Update not searching again.
TEST_F(SearchDialogTest, EmptySearchSaysSoAndUpdateSearchesAgain) {
    auto s = services();
    std::atomic<int> searches{0};
    s.discover = [&](const std::vector<std::string>&) {
        ++searches;
        return std::vector<ScannerEntry>{};
    };
    ListScanner* dialog = open(s);
    SearchScanner* sheet = search(dialog);
    ASSERT_TRUE(QTest::qWaitFor([sheet] { return !sheet->isSearching(); }, 5000));
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    EXPECT_TRUE(sheet->updateButton()->isEnabled());
    EXPECT_EQ(visibleAlert(sheet), nullptr) << "an empty network is no error to dismiss";
    EXPECT_EQ(visibleTexts(sheet), QStringList{localized("IDS_SEARCHDEVICE_NONE_FOUND")});
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_TRUE(posts_.empty());

    QTest::mouseClick(sheet->updateButton(), Qt::LeftButton);
    EXPECT_TRUE(visibleTexts(sheet).isEmpty()) << "the old verdict must go while searching again";
    ASSERT_TRUE(QTest::qWaitFor([sheet] { return !sheet->isSearching(); }, 5000));
    EXPECT_EQ(searches, 2);
}

// Catches a search dialog reused when opened again, its discovery object shared with the old
// one, and the old search's late result shown in (or posted from) the new dialog.
TEST_F(SearchDialogTest, ReopenedSearchIsFreshAndTheOldResultIsDropped) {
    auto s = services();
    Gate firstSearch;
    std::atomic<int> searches{0};
    s.discover = [&](const std::vector<std::string>&) {
        if (++searches == 1) {
            firstSearch.wait();
            return std::vector<ScannerEntry>{{"10.0.0.1", "Old", "NETC"}};
        }
        return std::vector<ScannerEntry>{{"10.0.0.2", "New", "NETC"}};
    };
    ListScanner* dialog = open(s);
    QPointer<SearchScanner> first = search(dialog);
    const DiscoverPrinters* firstDiscovery = first->discoverBoy().get();
    // The old search must be under way (not just queued) for its late result to matter.
    ASSERT_TRUE(QTest::qWaitFor([&searches] { return searches.load() == 1; }, 5000));
    QTest::mouseClick(button(first, "cancelButton"), Qt::LeftButton);
    EXPECT_TRUE(ended_.empty()) << "cancelling the search keeps the selection dialog open";
    SearchScanner* second = search(dialog);
    EXPECT_NE(second, first.data());
    EXPECT_NE(second->discoverBoy().get(), firstDiscovery);
    firstSearch.open();
    ASSERT_TRUE(QTest::qWaitFor([second] { return !second->isSearching(); }, 5000));
    ASSERT_EQ(second->scanerListTable()->model()->rowCount(), 1);
    EXPECT_EQ(cell(second, 0, 0), "New");
    EXPECT_TRUE(posts_.empty());
}

// Catches background work that waits for the UI thread: tearing down the dialogs and the queue
// (as quitting does) while a search and an address query run must come back, and post nothing.
TEST_F(SearchDialogTest, QuittingDuringASearchAndAQueryDoesNotHang) {
    Simulator sim(/*silent=*/true);
    ASSERT_TRUE(sim.started());
    auto s = services(sim.port());
    s.addressQuery.query.receiveTimeout = 1s;
    std::atomic<bool> searching{false};
    s.discover = [&](const std::vector<std::string>&) {
        searching = true;
        std::this_thread::sleep_for(300ms);
        return std::vector<ScannerEntry>{{"10.0.0.1", "Late", "NETC"}};
    };
    ListScanner* querying = open(s);
    ListScanner* withSearch = open(s);
    confirmAddress(querying, "127.0.0.8");
    SearchScanner* sheet = search(withSearch);
    ASSERT_TRUE(querying->isQuerying());
    ASSERT_TRUE(sheet->isSearching());

    const auto start = std::chrono::steady_clock::now();
    window_.reset();
    queue_.reset();
    QTest::qWait(30);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(posts_.empty());
}

// Catches quitting that waits out the discovery's listening windows (two of 2 s) or the address
// query's receive wait (3 s per network ID): the app must be gone within a second. The search is
// the real discovery with its own timing, its probe pointed at a loopback address where nothing
// answers; the query asks the silent simulator.
TEST_F(SearchDialogTest, QuittingCutsASearchOrAQueryShort) {
    Simulator sim(/*silent=*/true);
    ASSERT_TRUE(sim.started());
    for (const bool searching : {true, false}) {
        SCOPED_TRACE(searching ? "search" : "address query");
        window_ = std::make_unique<QWidget>();
        queue_ = std::make_unique<SelectionQueue>();
        auto s = services(sim.port());
        s.addressQuery.query = AddressQueryOptions{};
        s.addressQuery.query.port = sim.port();
        std::atomic<bool> probed{false};
        s.discoveryTargets = [&probed](int family) {
            probed = true;
            std::vector<ProbeTarget> targets;
            if (family == AF_INET)
                targets.push_back(ProbeTarget{{"lo", AF_INET, htonl(INADDR_LOOPBACK), htonl(0xff000000)}, "127.0.0.9"});
            return targets;
        };
        ListScanner* dialog = open(s);
        if (searching) {
            SearchScanner* sheet = search(dialog);
            ASSERT_TRUE(QTest::qWaitFor([&probed] { return probed.load(); }, 5000));
            ASSERT_TRUE(sheet->isSearching());
        } else {
            confirmAddress(dialog, "127.0.0.8");
            ASSERT_TRUE(dialog->isQuerying());
        }
        QTest::qWait(150); // well into the wait

        const auto start = std::chrono::steady_clock::now();
        window_.reset();
        queue_.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_TRUE(posts_.empty());
    }
}

} // namespace
} // namespace rq
