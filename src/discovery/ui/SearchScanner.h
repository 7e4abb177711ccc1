#pragma once
// The search dialog, shown as a sheet on the selection dialog: runs one network discovery on the
// selection queue, lists what answered (model name and address) and posts the confirmed row as
// "SCANNERURLISSETTED"; the sheet ends with 1, or 0 on Cancel. Update searches again.
//
// States: searching (OK, Update and the table disabled) --results--> shown
//         shown --Update--> searching;  shown --OK on a row--> ended(1);  any --Cancel/Esc--> ended(0)
// The discovery object lives as long as the search that uses it, also when the dialog has gone;
// a result for a dialog that ended is dropped.
// Thread contract: thread-bound (the UI thread).

#include <QDialog>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "discovery/DiscoverPrinters.h"
#include "discovery/ScannerEntry.h"
#include "discovery/ui/ScannerSelectionServices.h"

namespace Ui {
class SearchScanner;
}

class QProgressBar;
class QPushButton;
class QTableView;

namespace rq {

class SearchScannerTableModel;

class SearchScanner : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kChosen = 1;
    static constexpr qint64 kCancelled = 0;

    // Loads the interface, creates a discovery object and starts the first search.
    explicit SearchScanner(QWidget* parent = nullptr, ScannerSelectionServices services = {});
    ~SearchScanner() override;

    // Actions.
    void updateList();
    void OK();
    void cancel();

    // Table data source: the rows and, per column identifier (an entry key), the cell's text.
    int numberOfRowsInTableView() const;
    std::string objectValueForTableColumn(const std::string& columnIdentifier, int row) const;

    QTableView* scanerListTable() const;
    QPushButton* updateButton() const;
    QPushButton* okButton() const;
    QProgressBar* refreshProgressIndicator() const;
    const std::shared_ptr<DiscoverPrinters>& discoverBoy() const { return discoverBoy_; }
    bool isSearching() const { return searching_; }

signals:
    // A search ended and its result is in the table.
    void searchFinished();

protected:
    void windowDidLoad();
    void done(int result) override;

private:
    void searchEnded(quint64 generation, std::vector<ScannerEntry> entries);

    std::unique_ptr<Ui::SearchScanner> ui_;
    ScannerSelectionServices services_;
    SearchScannerTableModel* model_ = nullptr;
    std::shared_ptr<DiscoverPrinters> discoverBoy_;
    std::vector<ScannerEntry> entries_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    quint64 searchGeneration_ = 0;
    bool searching_ = false;
};

} // namespace rq
