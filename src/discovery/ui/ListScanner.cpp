/*
 * Runs the selection dialog as a small state machine on the UI thread. Slow work goes to the
 * selection queue as a job that returns a continuation, and the continuation carries the result
 * back into the dialog. probingUSB_ and querying_ say what is running, and updateControls derives
 * the enabled state of the controls from them, so it has to run after they change. Each job has a
 * shared cancel flag, and a query also has a generation number by which a late answer is
 * recognised.
 */
#include "discovery/ui/ListScanner.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/Alert.h"
#include "app/AppResources.h"
#include "app/Localized.h"
#include "app/Sheet.h"
#include "discovery/UsbProbe.h"
#include "discovery/ui/SearchScanner.h"
#include "discovery/ui/SelectionQueue.h"
#include "ui_ListScanner.h"

namespace rq {

namespace {

// The progress sheet ends with this code when the query is over; any other end (Esc) gives the
// query up.
constexpr qint64 kProgressDone = 1;

} // namespace

ListScanner::ListScanner(QWidget* parent, ScannerSelectionServices services)
    : QDialog(parent),
      ui_(std::make_unique<Ui::ListScanner>()),
      services_(std::move(services)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {
    ui_->setupUi(this);
    setWindowTitle(localized("IDS_SELECTDEVICE_TITLE"));
    ui_->promptLabel->setText(localized("IDS_SELECTDEVICE_PROMPT"));
    ui_->addressLabel->setText(localized("IDS_SELECTDEVICE_ADDRESS"));
    ui_->searchButton->setText(localized("IDS_SELECTDEVICE_SEARCH"));
    ui_->cancelButton->setText(localized("IDS_CANCEL"));
    ui_->okButton->setText(localized("IDS_OK"));

    connect(ui_->okButton, &QPushButton::clicked, this, &ListScanner::ok);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &ListScanner::cancel);
    connect(ui_->searchButton, &QPushButton::clicked, this, &ListScanner::searchDevice);
    // activated reports a choice by the user, even of the same item; currentIndexChanged also
    // reports changes made by code. One choice may raise both, and updateControls gives the same
    // state each time.
    connect(ui_->scannerListPopup, &QComboBox::activated, this, &ListScanner::popupSelectionChanged);
    connect(ui_->scannerListPopup, &QComboBox::currentIndexChanged, this, &ListScanner::popupSelectionChanged);
    // Comes last because it uses the widgets and services set up above and starts the probe at
    // once.
    windowDidLoad();
}

ListScanner::~ListScanner() {
    // The jobs' continuations hold a plain pointer to this dialog, so both flags are set before it
    // goes. The flags are shared and outlive it; the query's flag is null until the first query
    // starts.
    cancelled_->store(true);
    if (queryCancelled_)
        queryCancelled_->store(true);
}

QComboBox* ListScanner::scannerListPopup() const {
    return ui_->scannerListPopup;
}

QLineEdit* ListScanner::scannerIPAddressTextField() const {
    return ui_->scannerIPAddressTextField;
}

void ListScanner::windowDidLoad() {
    // Set before updateControls, which then locks the dialog until the probe's continuation clears
    // it.
    probingUSB_ = true;
    ui_->scannerListPopup->clear();
    updateControls();
    // Off the UI thread, after the engine has let go of the device link.
    selectionQueueOf(services_).run(
        this, cancelled_,
        [this, wait = services_.waitForDeviceLink, probe = services_.probeUSB]() -> SelectionQueue::Continuation {
            // This part works on copies of the services; the dialog pointer is only passed on to
            // the continuation.
            if (wait)
                wait();
            std::vector<ScannerEntry> entries = probe ? probe() : probeSupportedUSBScanners(supportedNetworkIDs());
            return [this, entries = std::move(entries)] {
                // The order matters: updateControls reads this flag and the pop-up's selection,
                // and the focus test after it reads the state it has set.
                probingUSB_ = false;
                setUSBScannerInfoArray(entries);
                fillPopup();
                updateControls();
                // With no USB scanner the address is what the user came to type.
                if (ui_->scannerIPAddressTextField->isEnabled())
                    ui_->scannerIPAddressTextField->setFocus(Qt::OtherFocusReason);
                emit usbProbeFinished();
            };
        });
}

void ListScanner::setUSBScannerInfoArray(const std::vector<ScannerEntry>& entries) {
    // The pop-up keeps its old items until fillPopup runs, while ok() looks entries up here by the
    // pop-up's index.
    USBScannerInfoArray_ = entries;
}

void ListScanner::fillPopup() {
    QComboBox* popup = ui_->scannerListPopup;
    // With signals blocked, popupSelectionChanged does not run for these changes, so the caller
    // has to call updateControls afterwards.
    const QSignalBlocker blocker(popup);
    popup->clear();
    for (const ScannerEntry& entry : USBScannerInfoArray_)
        popup->addItem(QStringLiteral("USB,") + QString::fromStdString(entry.modelName));
    // The scanners keep their index in USBScannerInfoArray_, and the item for a typed address
    // comes last: with two scanners they are 0 and 1, and this one is 2.
    popup->addItem(localized("IDS_SELECTDEVICE_CONNECTSCANNER"));
    popup->setCurrentIndex(USBScannerInfoArray_.empty() ? popup->count() - 1 : 0);
}

void ListScanner::updateControls() {
    const bool idle = !probingUSB_ && !querying_;
    QComboBox* popup = ui_->scannerListPopup;
    popup->setEnabled(idle);
    ui_->okButton->setEnabled(idle);
    ui_->searchButton->setEnabled(idle);
    // While the USB probe runs the dialog cannot end: the probe holds the device link.
    ui_->cancelButton->setEnabled(!probingUSB_);
    // The count is tested because in an empty pop-up the current index, -1, would equal count() -
    // 1 and open the field.
    ui_->scannerIPAddressTextField->setEnabled(idle && popup->count() > 0 &&
                                               popup->currentIndex() == popup->count() - 1);
}

void ListScanner::popupSelectionChanged() {
    updateControls();
}

void ListScanner::ok() {
    if (probingUSB_ || querying_)
        return;
    const int index = ui_->scannerListPopup->currentIndex();
    // Index 2 with two scanners is the typed-address item and falls through to the parser, as does
    // -1 for no selection.
    if (index >= 0 && size_t(index) < USBScannerInfoArray_.size()) {
        postScannerChoice(services_, this, USBScannerInfoArray_[size_t(index)]);
        endSheet(this, kChosen);
        return;
    }
    const std::optional<TypedAddress> address = parseTypedAddress(ui_->scannerIPAddressTextField->text().toStdString());
    if (!address) {
        alert("IDS_MSG_INVALIDIP");
        return;
    }
    startQuery(*address);
}

void ListScanner::cancel() {
    endSheet(this, kCancelled);
}

void ListScanner::startQuery(const TypedAddress& address) {
    querying_ = true;
    // A new flag for each query: clearing the old one would revive a job that was given up and may
    // still be running.
    queryCancelled_ = std::make_shared<std::atomic<bool>>(false);
    const quint64 generation = ++queryGeneration_;
    updateControls();
    showProgressWindow(address);
    selectionQueueOf(services_).run(
        this, queryCancelled_,
        [this, address, generation, options = services_.addressQuery,
         token = queryCancelled_]() mutable -> SelectionQueue::Continuation {
            // Replaces a flag set in the services. The query gets a plain pointer, which stays
            // valid because the job holds the shared token as well.
            options.cancelled = token.get();
            TypedAddressQueryResult result = queryTypedAddress(address, supportedNetworkIDs(), options);
            return [this, result = std::move(result), generation] { queryEnded(generation, result); };
        });
}

void ListScanner::queryEnded(quint64 generation, const TypedAddressQueryResult& result) {
    // Starting and giving up both raise the number. If query 1 is given up (2) and another is
    // started (3), a late answer marked 1 is dropped here and leaves the running query alone.
    if (generation != queryGeneration_ || !querying_)
        return;
    // Cleared before the progress sheet is closed, so that giveUpQuery would return at once if it
    // were reached from there.
    querying_ = false;
    endProgressWindow();
    updateControls();
    using Outcome = TypedAddressQueryResult::Outcome;
    switch (result.outcome) {
    case Outcome::Found:
        postScannerChoice(services_, this, result.entry);
        endSheet(this, kChosen);
        break;
    case Outcome::NotFound:
    case Outcome::NoInterfaceList: alert("IDS_MSG_NETDEVNOTFOUND"); break;
    case Outcome::Cancelled: break;
    }
    emit addressQueryFinished();
}

void ListScanner::giveUpQuery() {
    // Nothing is left to give up once an answer has arrived or the dialog has ended.
    if (!querying_)
        return;
    querying_ = false;
    // The flag set below stops further attempts; the new number also turns away a result that was
    // already on its way.
    ++queryGeneration_;
    if (queryCancelled_)
        queryCancelled_->store(true);
    updateControls();
    emit addressQueryFinished();
}

void ListScanner::showProgressWindow(const TypedAddress& address) {
    // Built at the first query and reused afterwards; the dialog is its parent and owns it. Later
    // calls change only the label's text, found by its object name.
    if (!progressWindow_) {
        auto* window = new QDialog(this);
        window->setWindowTitle(applicationDisplayName()); // as the app's other progress windows
        window->setMinimumWidth(360);
        auto* layout = new QVBoxLayout(window);
        auto* label = new QLabel(window);
        label->setObjectName(QStringLiteral("progressLabel"));
        label->setWordWrap(true);
        layout->addWidget(label);
        auto* bar = new QProgressBar(window);
        bar->setObjectName(QStringLiteral("progressIndicator"));
        bar->setRange(0, 0); // indeterminate
        bar->setTextVisible(false);
        layout->addWidget(bar);
        progressWindow_ = window;
    }
    // Says what the wait is for: a silent address can take several seconds.
    const QString asked = QString::fromStdString(scannerURLOf(address.address, address.interfaceName));
    progressWindow_->findChild<QLabel*>(QStringLiteral("progressLabel"))
        ->setText(localizedFormat("IDS_SELECTDEVICE_ASKING", {asked}));
    beginSheet(progressWindow_, this, this, [this](QDialog*, qint64 code, void*) {
        if (code != kProgressDone)
            giveUpQuery();
    });
}

void ListScanner::endProgressWindow() {
    // The user may have closed the sheet already, in which case there is nothing to end.
    if (progressWindow_ && isSheetOpen(progressWindow_))
        endSheet(progressWindow_, kProgressDone);
}

void ListScanner::searchDevice() {
    if (probingUSB_ || querying_)
        return;
    // Every opening is a fresh search with a new discovery object.
    if (searchScannerWC_)
        searchScannerWC_->deleteLater();
    searchScannerWC_ = new SearchScanner(this, services_);
    beginSheet(searchScannerWC_, this, this, [this](QDialog* sheet, qint64 returnCode, void* contextInfo) {
        sheetEnd(sheet, returnCode, contextInfo);
    });
}

void ListScanner::sheetEnd(QDialog* sheet, qint64 returnCode, void* /*contextInfo*/) {
    // Compared before the pointer is cleared below. The null test is needed because a null sheet
    // would equal an empty searchScannerWC_.
    const bool fromSearch = sheet != nullptr && sheet == searchScannerWC_.data();
    if (fromSearch) {
        searchScannerWC_->deleteLater();
        searchScannerWC_ = nullptr;
    }
    // The search dialog has posted the entry already.
    if (returnCode == SearchScanner::kChosen && fromSearch)
        endSheet(this, kChosen);
}

std::optional<std::string> ListScanner::getModelNameAt(const std::string& address, const char* onInterface,
                                                       const std::string& withNetworkID) const {
    // Needs the rq:: prefix, since the member of the same name hides the free function. The call
    // blocks the calling thread while it waits for an answer.
    return rq::getModelNameAt(address, onInterface, withNetworkID, services_.addressQuery.query);
}

void ListScanner::alert(const char* key) {
    beginAlert(this, localized(key), QString(), {localized("IDS_OK")}, this, {});
}

void ListScanner::done(int result) {
    // Whatever ends the dialog (OK, Cancel, Esc, the window) drops the work it started.
    ended_ = true;
    cancelled_->store(true);
    if (queryCancelled_)
        queryCancelled_->store(true);
    // With this cleared, queryEnded returns early for a late result, and a reopened dialog does
    // not start out as querying.
    querying_ = false;
    QDialog::done(result);
}

// Esc and closing the window arrive here without passing the Cancel button, so disabling that
// button is not enough to keep the dialog open during the probe.
void ListScanner::reject() {
    if (probingUSB_)
        return;
    QDialog::reject();
}

void ListScanner::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first showing is left alone because the constructor has already started the probe.
    // Spontaneous events come from the window system, for example on restoring a minimised window,
    // and must not restart it.
    if (ended_ && !event->spontaneous()) {
        // Shown again after it ended: start afresh.
        ended_ = false;
        // A new flag instead of a cleared one: a job from the previous opening may still hold the
        // old flag and has to stay cancelled.
        cancelled_ = std::make_shared<std::atomic<bool>>(false);
        windowDidLoad();
    }
}

} // namespace rq
