// The selection dialogs with the real discovery and the real link-local search, across network
// namespaces: the test's UI thread (and the selection queue it starts) joins a host namespace
// joined by veth pairs to a namespace where the simulated scanner answers on IPv4 and on a
// link-local IPv6 address. Needs root; skipped otherwise.

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "NetnsLab.h" // tests/support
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

class SelectionNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = netns::unavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << "namespace tests skipped: " << reason;
        lab_ = std::make_unique<netns::Lab>();
        host_ = lab_->add("host");
        scan_ = lab_->add("scan");
        silent_ = lab_->add("silent");
        ASSERT_FALSE(host_.empty() || scan_.empty() || silent_.empty());
        // h1 leads to a namespace where nothing answers; it is made first, so the link-local
        // search meets it before h0.
        ASSERT_TRUE(lab_->veth(host_, "h1", silent_, "s1"));
        ASSERT_TRUE(lab_->veth(host_, "h0", scan_, "s0"));
        for (const char* cidr : {"10.77.1.1/24", "fe80::1/64"})
            ASSERT_TRUE(lab_->address(host_, "h0", cidr));
        ASSERT_TRUE(lab_->address(host_, "h1", "fe80::1/64"));
        for (const char* cidr : {"10.77.1.5/24", "fe80::5/64"})
            ASSERT_TRUE(lab_->address(scan_, "s0", cidr));

        scanner_ = std::make_unique<SimScanner>(SimConfig{});
        bool started = false;
        ASSERT_TRUE(netns::runIn(scan_, [&] {
            for (const char* address : {"10.77.1.5", "fe80::5%s0"}) {
                SimServerOptions options;
                options.address = address;
                auto& server = servers_.emplace_back(std::make_unique<SimServer>(*scanner_, options));
                started = server->start();
                if (!started)
                    return;
            }
        }));
        ASSERT_TRUE(started);

        // The UI thread joins the host namespace: the typed interface is checked there, and the
        // queue's thread, made afterwards, starts there too.
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int hostFd = ::open((std::string(netns::kNetnsDir) + host_).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(original_, 0);
        ASSERT_GE(hostFd, 0);
        const bool joined = setns(hostFd, CLONE_NEWNET) == 0;
        close(hostFd);
        ASSERT_TRUE(joined);

        queue_ = std::make_unique<SelectionQueue>();
        ASSERT_TRUE(folder_.isValid());
        defaults_ = std::make_unique<UserDefaults>(folder_.filePath("defaults").toStdString());
        observer_ = center_.addObserver(kScannerURLIsSettedNotification,
                                        [this](const Notification& n) { posts_.push_back(n); });
        window_ = std::make_unique<QWidget>();
        window_->show();
    }

    void TearDown() override {
        window_.reset();
        queue_.reset();
        servers_.clear();
        center_.removeObserver(observer_);
        if (original_ >= 0) {
            EXPECT_EQ(setns(original_, CLONE_NEWNET), 0);
            close(original_);
        }
        lab_.reset();
    }

    ListScanner* open() {
        ScannerSelectionServices s;
        s.center = &center_;
        s.defaults = defaults_.get();
        s.queue = queue_.get();
        s.probeUSB = [] { return std::vector<ScannerEntry>{}; };
        s.discoveryTiming.listenWindow = 500ms;
        s.addressQuery.query.receiveTimeout = 400ms;
        auto* dialog = new ListScanner(window_.get(), s);
        beginSheet(dialog, window_.get(), nullptr, [this](QDialog*, qint64 code, void*) { ended_.push_back(code); });
        EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isProbingUSB(); }, 5000));
        return dialog;
    }
    static void confirmAddress(ListScanner* dialog, const QString& text) {
        dialog->scannerIPAddressTextField()->clear();
        QTest::keyClicks(dialog->scannerIPAddressTextField(), text);
        QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    }
    static QMessageBox* visibleAlert(QWidget* dialog) {
        for (QMessageBox* box : dialog->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
        return nullptr;
    }
    std::string model() const { return scanner_->config().modelName; }

    std::unique_ptr<netns::Lab> lab_;
    std::string host_, scan_, silent_;
    std::unique_ptr<SimScanner> scanner_;
    std::vector<std::unique_ptr<SimServer>> servers_;
    int original_ = -1;
    QTemporaryDir folder_;
    std::unique_ptr<SelectionQueue> queue_;
    NotificationCenter center_;
    NotificationCenter::Token observer_ = 0;
    std::unique_ptr<UserDefaults> defaults_;
    std::vector<Notification> posts_;
    std::vector<qint64> ended_;
    std::unique_ptr<QWidget> window_;
};

// Catches the search not reaching the discovery (or running it on the UI thread), its entries
// mislabelled, and the confirmed row not posted.
TEST_F(SelectionNetnsTest, SearchListsTheScannerAndPostsTheConfirmedRow) {
    ListScanner* dialog = open();
    QTest::mouseClick(dialog->findChild<QPushButton*>("searchButton"), Qt::LeftButton);
    SearchScanner* sheet = dialog->searchScannerWC();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([sheet] { return !sheet->isSearching(); }, 10000));
    QAbstractItemModel* rows = sheet->scanerListTable()->model();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(0, 1).data().toString(), "10.77.1.5");
    EXPECT_EQ(rows->index(1, 1).data().toString(), "fe80::5%h0");
    EXPECT_EQ(rows->index(0, 0).data().toString().toStdString(), model());

    sheet->scanerListTable()->selectRow(1);
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(scannerEntryFromDictionary(posts_[0].userInfo), (ScannerEntry{"fe80::5%h0", model(), "NETC"}));
    EXPECT_EQ(ended_, std::vector<qint64>{ListScanner::kChosen});
}

struct LinkLocalCase {
    const char* label;
    const char* typed;
    const char* url; // empty: not found
    friend void PrintTo(const LinkLocalCase& c, std::ostream* os) { *os << c.label; }
};

class LinkLocalTest : public SelectionNetnsTest, public ::testing::WithParamInterface<LinkLocalCase> {};

// Catches a link-local search that stops at the first (silent) interface, skips interfaces by a
// name test, or drops the interface from the URL; a typed interface ignored; and capitals
// searched as if they were "fe80" (told apart below the line).
TEST_P(LinkLocalTest, LinkLocalAddressesAreAskedThroughTheirInterface) {
    const LinkLocalCase& c = GetParam();
    ListScanner* dialog = open();
    confirmAddress(dialog, c.typed);
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isQuerying(); }, 10000));
    if (*c.url == '\0') {
        ASSERT_NE(visibleAlert(dialog), nullptr);
        EXPECT_EQ(visibleAlert(dialog)->text(), localized("IDS_MSG_NETDEVNOTFOUND"));
        EXPECT_TRUE(posts_.empty());
        return;
    }
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(scannerEntryFromDictionary(posts_[0].userInfo), (ScannerEntry{c.url, model(), "NETC"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkLocalTest,
                         ::testing::Values(LinkLocalCase{"searched", "fe80::5", "fe80::5%h0"},
                                           LinkLocalCase{"typed_interface", "fe80::5%h0", "fe80::5%h0"},
                                           LinkLocalCase{"typed_silent_interface", "fe80::5%h1", ""},
                                           LinkLocalCase{"ipv4", "10.77.1.5", "10.77.1.5"}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace rq
