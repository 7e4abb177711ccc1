#pragma once
// The scanner selection dialog, shown as a sheet on the main window: the attached USB scanners,
// then the choice of a network scanner by its typed address, and a button that opens the search
// dialog on top of it. A confirmed choice is posted as "SCANNERURLISSETTED" (and remembered),
// and the sheet ends with 1; Cancel ends it with 0.
//
// States: probing USB --probe done--> waiting --OK with an address--> querying
//         querying --answer--> ended(1) | --no answer, or Esc on the progress sheet--> waiting
//         waiting --OK on a USB scanner, or a search confirmed--> ended(1) | --Cancel/Esc--> ended(0)
// The USB probe and the query run on the selection queue; their results reach the dialog only
// while it is open and still wants them.
// Thread contract: thread-bound (the UI thread).

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/ScannerEntry.h"
#include "discovery/TypedAddress.h"
#include "discovery/ui/ScannerSelectionServices.h"

namespace Ui {
class ListScanner;
}

class QComboBox;
class QLineEdit;

namespace rq {

class SearchScanner;

class ListScanner : public QDialog {
    Q_OBJECT
public:
    // The sheet end codes.
    static constexpr qint64 kChosen = 1;
    static constexpr qint64 kCancelled = 0;

    // Loads the interface and starts the USB probe.
    explicit ListScanner(QWidget* parent = nullptr, ScannerSelectionServices services = {});
    ~ListScanner() override;

    // Actions.
    void ok();
    void cancel();
    void searchDevice();
    void popupSelectionChanged();
    // End of the search sheet: a confirmed search ends this dialog too.
    void sheetEnd(QDialog* sheet, qint64 returnCode, void* contextInfo);

    // The model name at an address under one network ID; none when nothing answered.
    std::optional<std::string> getModelNameAt(const std::string& address, const char* onInterface,
                                              const std::string& withNetworkID) const;

    const std::vector<ScannerEntry>& USBScannerInfoArray() const { return USBScannerInfoArray_; }
    void setUSBScannerInfoArray(const std::vector<ScannerEntry>& entries);

    QComboBox* scannerListPopup() const;
    QLineEdit* scannerIPAddressTextField() const;
    SearchScanner* searchScannerWC() const { return searchScannerWC_; }
    QDialog* progressWindow() const { return progressWindow_; }

    bool isProbingUSB() const { return probingUSB_; }
    bool isQuerying() const { return querying_; }

signals:
    // The USB list is in the pop-up.
    void usbProbeFinished();
    // A query ended (found, not found or given up) and the dialog shows the outcome.
    void addressQueryFinished();

protected:
    void windowDidLoad();
    void done(int result) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void fillPopup();
    void updateControls();
    void startQuery(const TypedAddress& address);
    void queryEnded(quint64 generation, const TypedAddressQueryResult& result);
    void showProgressWindow(const TypedAddress& address);
    void endProgressWindow();
    void giveUpQuery();
    void alert(const char* key);

    std::unique_ptr<Ui::ListScanner> ui_;
    ScannerSelectionServices services_;
    std::vector<ScannerEntry> USBScannerInfoArray_;
    QPointer<SearchScanner> searchScannerWC_;
    QPointer<QDialog> progressWindow_;

    // Set when the dialog ends: work it started is dropped. Each opening gets a new one.
    std::shared_ptr<std::atomic<bool>> cancelled_;
    // Set when the running query is given up.
    std::shared_ptr<std::atomic<bool>> queryCancelled_;
    quint64 queryGeneration_ = 0;
    bool probingUSB_ = false;
    bool querying_ = false;
    bool ended_ = false;
};

} // namespace rq
