/*
 * Searches the network away from the UI thread and shows what answered in a two-column table, from
 * which one entry can be confirmed. updateList empties the list, locks the controls and queues the
 * work; its continuation comes back to searchEnded, which fills entries_ and unlocks them. The
 * table model keeps no rows of its own but reads entries_ through the dialog, so a change to
 * entries_ has to be followed by a reload. The queued work shares cancelled_ with the dialog,
 * which sets it on ending or destruction, and searchGeneration_ tells the latest search from
 * earlier ones.
 */
#include "discovery/ui/SearchScanner.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "app/Localized.h"
#include "app/Sheet.h"
#include "discovery/ui/SelectionQueue.h"
#include "ui_SearchScanner.h"

namespace rq {

// The table shows the model name and the address of each entry; the column identifiers are the
// entry keys.
class SearchScannerTableModel : public QAbstractTableModel {
public:
    explicit SearchScannerTableModel(SearchScanner* owner) : QAbstractTableModel(owner), owner_(owner) {}

    // Indexed by column number in data(). columnCount() and headerData() assume two columns as
    // well, so a new column means a change in all three.
    static constexpr const char* kColumns[] = {MODELNAMEKEY, URLKEY};

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : owner_->numberOfRowsInTableView();
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        return QString::fromStdString(owner_->objectValueForTableColumn(kColumns[index.column()], index.row()));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1)
            return QAbstractTableModel::headerData(section, orientation, role);
        return section == 0 ? localized("IDS_SEARCHDEVICE_MODEL") : localized("IDS_SEARCHDEVICE_ADDRESS");
    }
    // Cells cannot be edited.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }
    // A reset makes the view ask for the row count again and drops its selection, so a row can
    // only be selected after this call.
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    SearchScanner* owner_;
};

SearchScanner::SearchScanner(QWidget* parent, ScannerSelectionServices services)
    : QDialog(parent),
      ui_(std::make_unique<Ui::SearchScanner>()),
      services_(std::move(services)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {
    ui_->setupUi(this);
    setWindowTitle(localized("IDS_SEARCHDEVICE_TITLE"));
    ui_->updateButton->setText(localized("IDS_SEARCHDEVICE_UPDATE"));
    ui_->cancelButton->setText(localized("IDS_CANCEL"));
    ui_->okButton->setText(localized("IDS_OK"));
    ui_->noneFoundLabel->setText(localized("IDS_SEARCHDEVICE_NONE_FOUND"));

    model_ = new SearchScannerTableModel(this);
    ui_->scanerListTable->setModel(model_);
    // Whole columns cannot be selected.
    ui_->scanerListTable->horizontalHeader()->setSectionsClickable(false);
    ui_->scanerListTable->horizontalHeader()->setStretchLastSection(true);
    ui_->scanerListTable->verticalHeader()->setVisible(false);

    connect(ui_->updateButton, &QPushButton::clicked, this, &SearchScanner::updateList);
    connect(ui_->okButton, &QPushButton::clicked, this, &SearchScanner::OK);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &SearchScanner::cancel);
    connect(ui_->scanerListTable, &QTableView::doubleClicked, this, &SearchScanner::OK);
    // Comes last because it starts the first search, which already uses model_ and the widgets.
    windowDidLoad();
}

SearchScanner::~SearchScanner() {
    // Covers a dialog destroyed without done() having run; the queued work holds its own reference
    // to the flag and can read it afterwards.
    cancelled_->store(true);
}

QTableView* SearchScanner::scanerListTable() const {
    return ui_->scanerListTable;
}
QPushButton* SearchScanner::updateButton() const {
    return ui_->updateButton;
}
QPushButton* SearchScanner::okButton() const {
    return ui_->okButton;
}
QProgressBar* SearchScanner::refreshProgressIndicator() const {
    return ui_->refreshProgressIndicator;
}

void SearchScanner::windowDidLoad() {
    discoverBoy_ = std::make_shared<DiscoverPrinters>(services_.discoveryTiming, services_.discoveryTargets);
    updateList();
}

void SearchScanner::updateList() {
    if (searching_)
        return;
    searching_ = true;
    entries_.clear();
    model_->reload();
    ui_->noneFoundLabel->setVisible(false);
    ui_->refreshProgressIndicator->setRange(0, 0); // spinning
    ui_->okButton->setEnabled(false);
    ui_->updateButton->setEnabled(false);
    ui_->scanerListTable->setEnabled(false);

    // Travels with the work and back again, so searchEnded can compare it with the newest number.
    const quint64 generation = ++searchGeneration_;
    auto discover = services_.discover;
    if (!discover) {
        // The discovery object is kept alive by the search, also when this dialog has gone; the
        // dialog ending (also by the app quitting) cuts the search short.
        discover = [boy = discoverBoy_, token = cancelled_](const std::vector<std::string>& ids) {
            // The raw token pointer stays valid for the whole call because this closure shares
            // ownership of the flag.
            boy->discover(nullptr, ids, token.get());
            return boy->printerListArray();
        };
    }
    selectionQueueOf(services_).run(
        this, cancelled_, [this, discover = std::move(discover), generation]() -> SelectionQueue::Continuation {
            // This part runs on the queue, so it uses only its captured copies; the dialog's
            // pointer is merely handed on to the continuation.
            std::vector<ScannerEntry> found = discover(supportedNetworkIDs());
            return
                [this, found = std::move(found), generation]() mutable { searchEnded(generation, std::move(found)); };
        });
}

void SearchScanner::searchEnded(quint64 generation, std::vector<ScannerEntry> entries) {
    if (generation != searchGeneration_)
        return;
    searching_ = false;
    entries_ = std::move(entries);
    // Leaving the 0 to 0 range stops the busy animation; value 0 shows an empty bar.
    ui_->refreshProgressIndicator->setRange(0, 1);
    ui_->refreshProgressIndicator->setValue(0);
    model_->reload();
    ui_->updateButton->setEnabled(true);
    ui_->scanerListTable->setEnabled(true);
    ui_->okButton->setEnabled(!entries_.empty());
    // An empty table alone looks like a search still to come.
    ui_->noneFoundLabel->setVisible(entries_.empty());
    if (!entries_.empty())
        ui_->scanerListTable->selectRow(0);
    emit searchFinished();
}

void SearchScanner::OK() {
    // Double clicks arrive here too, so the state is checked again and not left to the disabled OK
    // button.
    if (searching_)
        return;
    const QModelIndexList rows = ui_->scanerListTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int row = rows.first().row();
    if (row < 0 || size_t(row) >= entries_.size())
        return;
    postScannerChoice(services_, this, entries_[size_t(row)]);
    endSheet(this, kChosen);
}

void SearchScanner::cancel() {
    endSheet(this, kCancelled);
}

int SearchScanner::numberOfRowsInTableView() const {
    return int(entries_.size());
}

// Gives an empty text for a row out of range or a key the entry lacks. The dictionary is built
// anew for each cell.
std::string SearchScanner::objectValueForTableColumn(const std::string& columnIdentifier, int row) const {
    if (row < 0 || size_t(row) >= entries_.size())
        return {};
    const auto dictionary = dictionaryOfScannerEntry(entries_[size_t(row)]);
    const auto found = dictionary.find(columnIdentifier);
    return found != dictionary.end() ? found->second : std::string();
}

// QDialog sends accept and reject, and with them Esc, through here.
void SearchScanner::done(int result) {
    // A search still running for a dialog that ended is dropped.
    cancelled_->store(true);
    // Reset by hand, since the dropped continuation will not reach searchEnded to do it.
    searching_ = false;
    QDialog::done(result);
}

} // namespace rq
