/*
 * Shows a collected document as a list of thumbnails and turns the user's commands into changes of
 * it. The document decides: a command changes document_, and refresh() then makes the rows,
 * buttons and summary match. A drop works the other way round, as the list moves first and
 * rowsDropped() carries the new order over. Thumbnails are decoded on one worker and saves run on
 * another, and both return to the UI thread through queued calls. While saving_ is set the save
 * worker is reading the document, so the strip is disabled and addPage() waits.
 */
#include "scan_window/ui/PageStrip.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/Alert.h"
#include "app/Localized.h"
#include "imaging/JpegPageFile.h"

namespace rq {

namespace {

// Each item remembers the document index it showed at the last refresh, so that a drop (which
// the list performs on its own items) can be told to the document as moves.
constexpr int kPageIndexRole = Qt::UserRole + 1;

// The turn is part of the key, so turning a page from "p.jpg#0" to "p.jpg#1" misses the cache and
// a new picture is decoded.
QString thumbnailKey(const CollectedPage& page) {
    return QString::fromStdString(page.path) + QLatin1Char('#') + QString::number(page.quarterTurns);
}

} // namespace

PageStrip::PageStrip(std::string folder, QWidget* parent) : QWidget(parent), document_(std::move(folder)) {
    setObjectName(QStringLiteral("pageStrip"));
    decoder_.setMaxThreadCount(1);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("pageStripList"));
    list_->setAccessibleName(localized("IDS_STRIP_PAGES_TITLE"));
    list_->setViewMode(QListView::ListMode);
    list_->setFlow(QListView::TopToBottom);
    list_->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setUniformItemSizes(true);
    list_->setMinimumWidth(kThumbnailSide + 30); // the picture, its number and a scroll bar
    // The filter sees the keys before the list does; see eventFilter().
    list_->installEventFilter(this);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("pageStripSummary"));
    summary_->setTextFormat(Qt::PlainText);

    const auto makeButton = [this](const char* name, const char* key) {
        auto* button = new QPushButton(localized(key), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAccessibleName(localized(key));
        return button;
    };
    turnLeft_ = makeButton("turnLeftButton", "IDS_STRIP_TURN_LEFT");
    turnRight_ = makeButton("turnRightButton", "IDS_STRIP_TURN_RIGHT");
    turnHalf_ = makeButton("turnHalfButton", "IDS_STRIP_TURN_HALF");
    remove_ = makeButton("removePageButton", "IDS_STRIP_REMOVE");
    undo_ = makeButton("undoRemoveButton", "IDS_STRIP_UNDO");
    clear_ = makeButton("clearPagesButton", "IDS_STRIP_CLEAR");
    save_ = makeButton("saveDocumentButton", "IDS_STRIP_SAVE");

    // One narrow column: with the strip shown the window still fits a small laptop's screen.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_, 1);
    layout->addWidget(summary_);
    for (QPushButton* button : {turnLeft_, turnRight_, turnHalf_, remove_, undo_, clear_, save_})
        layout->addWidget(button);

    connect(turnLeft_, &QPushButton::clicked, this, [this] { turnSelected(-1); });
    connect(turnRight_, &QPushButton::clicked, this, [this] { turnSelected(1); });
    connect(turnHalf_, &QPushButton::clicked, this, [this] { turnSelected(2); });
    connect(remove_, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(undo_, &QPushButton::clicked, this, [this] { undoRemove(); });
    connect(clear_, &QPushButton::clicked, this, [this] { askToClear(); });
    connect(save_, &QPushButton::clicked, this, [this] { emit saveRequested(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { updateButtons(); });

    // The same commands on the thumbnails' context menu.
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    // undo_ has to stay last here: updateButtons() finds its action with actions().last(). An
    // action clicks its button, so the menu and the button run the same code.
    for (QPushButton* button : {turnLeft_, turnRight_, turnHalf_, remove_, undo_}) {
        auto* action = new QAction(button->text(), list_);
        connect(action, &QAction::triggered, button, &QPushButton::click);
        list_->addAction(action);
    }

    // A drop has reordered the list's own items: the document follows once the drop is over.
    const auto afterDrop = [this] {
        // refresh() adds and removes rows too, and those changes must not be taken for a drop. A
        // drop may signal both an insertion and a removal, so the zero timer waits until the list
        // has settled; a second queued call finds the order already matching and moves nothing.
        if (!refreshing_)
            QTimer::singleShot(0, this, [this] { rowsDropped(-1, -1); });
    };
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this, afterDrop);
    connect(list_->model(), &QAbstractItemModel::rowsInserted, this, afterDrop);
    connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, afterDrop);
    refresh();
}

PageStrip::~PageStrip() {
    // Decodes not yet started are dropped, while a running decode or save is waited for. This must
    // happen here, before the members go: savedMutex_ and saved_ are declared after saver_ and so
    // are destroyed before it, yet a running save still uses them. The done handler of a save
    // finished here is not called.
    decoder_.clear();
    decoder_.waitForDone();
    saver_.waitForDone();
}

DocumentOpenReport PageStrip::open() {
    DocumentOpenReport report = document_.open();
    refresh();
    return report;
}

std::string PageStrip::addPage(const std::string& pageFile) {
    // A page that ends while the document is being saved waits for the save (the document is
    // one thread's at a time), then joins the strip as its first unsaved page.
    if (saving_) {
        // This blocks the UI thread until the worker has stored its result, so completeSave() can
        // take it directly. The save's done handler therefore runs inside this call, before the
        // new page is added.
        saver_.waitForDone();
        completeSave();
    }
    const std::string error = document_.add(pageFile);
    refresh();
    if (error.empty())
        selectRow(int(document_.pageCount()) - 1); // the newest in view
    return error;
}

void PageStrip::save(int32_t format, std::string directory, std::string prefix,
                     std::function<void(const DocumentSaveResult&)> done) {
    // A second request during a save is dropped and its done handler is never called, so callers
    // look at isSaving() first.
    if (saving_)
        return;
    saving_ = true;
    // Kept in the strip and not given to the worker, so that completeSave() calls it on the UI
    // thread.
    savedHandler_ = std::move(done);
    // Disabling the strip stops its buttons, menu and keys, which keeps the user's commands off
    // the document while the worker reads it.
    setEnabled(false);
    summary_->setText(localized("IDS_STRIP_SAVING"));
    setCursor(Qt::BusyCursor);
    // saveAs only reads the document, and nothing changes it until completeSave has run.
    saver_.start([this, format, directory = std::move(directory), prefix = std::move(prefix)] {
        DocumentSaveResult result = document_.saveAs(format, directory, prefix);
        {
            // The result is stored before the call below is queued, so completeSave() finds it
            // when it runs.
            const std::lock_guard lock(savedMutex_);
            saved_ = std::move(result);
        }
        QMetaObject::invokeMethod(
            this, [this] { completeSave(); }, Qt::QueuedConnection);
    });
}

void PageStrip::completeSave() {
    std::optional<DocumentSaveResult> taken;
    {
        const std::lock_guard lock(savedMutex_);
        // The swap leaves saved_ empty, so each result is taken once, however many calls follow.
        taken.swap(saved_);
    }
    // Nothing yet (the worker is still saving), or taken already by addPage, which waited for
    // the worker: the queued call that follows then finds nothing to do.
    if (!saving_ || !taken)
        return;
    const DocumentSaveResult result = std::move(*taken);
    saving_ = false;
    setEnabled(true);
    unsetCursor();
    // A failed save keeps the pages, and refresh() puts the page count and size back in place of
    // the saving text.
    if (result.error.empty())
        clearPages();
    else
        refresh();
    // The handler is moved into a local and saving_ is already false, so it may start another
    // save, which sets savedHandler_ anew, without destroying the function that is running.
    if (auto handler = std::move(savedHandler_))
        handler(result);
}

std::string PageStrip::clearPages() {
    const std::string error = document_.clear();
    refresh();
    return error;
}

// Shares its name with the signal, which takes no argument. An index out of range gives a null
// image, as does a page not decoded yet.
QImage PageStrip::thumbnailShown(int index) const {
    if (index < 0 || size_t(index) >= document_.pageCount())
        return {};
    return thumbnails_.value(thumbnailKey(document_.pages()[size_t(index)]));
}

QString PageStrip::summaryText() const {
    return summary_->text();
}

void PageStrip::refresh() {
    refreshing_ = true;
    const std::vector<CollectedPage>& pages = document_.pages();
    // Read before the rows change and held within the new count: with the last of five pages
    // selected and one page gone, min(4, 3) selects row 3. No selection, or no pages, gives -1.
    const int selected = std::min(selectedRow(), int(pages.size()) - 1);
    // Rows are added or dropped at the end only and the rest are reused; the loop below rewrites
    // each one from the document.
    while (list_->count() > int(pages.size()))
        delete list_->takeItem(list_->count() - 1);
    while (list_->count() < int(pages.size()))
        list_->addItem(new QListWidgetItem);
    // Collects only the pictures still shown and then replaces the cache, so those of removed
    // pages or earlier turns are let go.
    QHash<QString, QImage> kept;
    for (size_t i = 0; i < pages.size(); ++i) {
        QListWidgetItem* item = list_->item(int(i));
        const QString key = thumbnailKey(pages[i]);
        item->setText(QString::number(i + 1));
        item->setData(kPageIndexRole, int(i));
        // Without the drop flag on the items, a dragged page can land between rows but not on top
        // of another one.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        const auto found = thumbnails_.constFind(key);
        if (found != thumbnails_.constEnd()) {
            kept.insert(key, *found);
            item->setIcon(QIcon(QPixmap::fromImage(*found)));
        } else {
            item->setIcon(QIcon());
            // A page whose picture could not be decoded is not in the cache either, so it is asked
            // for again at each refresh.
            requestThumbnail(key, pages[i].path, pages[i].quarterTurns);
        }
    }
    thumbnails_ = std::move(kept);
    if (selected >= 0)
        list_->setCurrentRow(selected);
    refreshing_ = false;

    updateButtons();
    // SI units with one decimal: 1500000 bytes read as 1.5 MB, with the decimal sign of the user's
    // locale.
    const QString size = QLocale().formattedDataSize(qint64(document_.bytesOnDisk()), 1, QLocale::DataSizeSIFormat);
    summary_->setText(pages.size() == 1 ? localizedFormat("IDS_STRIP_SUMMARY_ONE", {size})
                                        : localizedFormat("IDS_STRIP_SUMMARY", {QString::number(pages.size()), size}));
    // Sent at every refresh, so also after a turn or a move that leaves the count as it was.
    emit pagesChanged();
}

void PageStrip::updateButtons() {
    const bool any = document_.pageCount() > 0;
    const bool chosen = selectedRow() >= 0;
    for (QPushButton* button : {turnLeft_, turnRight_, turnHalf_, remove_})
        button->setEnabled(chosen);
    for (QAction* action : list_->actions())
        action->setEnabled(chosen);
    undo_->setEnabled(document_.canUndoRemove());
    // Undo needs a removed page, not a selection, so this corrects what the loop above set for the
    // last action. The constructor adds the actions before its first refresh(), so last() has one
    // to return.
    list_->actions().last()->setEnabled(document_.canUndoRemove());
    clear_->setEnabled(any);
    save_->setEnabled(any);
}

void PageStrip::requestThumbnail(const QString& key, const std::string& path, int quarterTurns) {
    // refresh() may run many times before a decode ends; the key in pending_ keeps the same
    // picture from being queued twice.
    if (pending_.contains(key))
        return;
    pending_.insert(key, true);
    // The destructor waits for the worker, so `this` outlives the job; the queued result is
    // dropped if the strip has gone by the time it would run.
    decoder_.start([this, key, path, quarterTurns] {
        // The job works from its own copies of the key, path and turn and does not touch
        // document_, which belongs to the UI thread.
        const JpegThumbnail small = decodeJpegThumbnail(path, quarterTurns, uint32_t(kThumbnailSide));
        QImage picture;
        // A 96 by 72 picture needs 96 * 72 * 3 = 20736 bytes. The row length is given because the
        // rows are packed: a width of 95 makes 285 bytes, where QImage would otherwise assume rows
        // padded to 288. QImage only refers to the buffer, which ends with this job, so copy()
        // gives the picture pixels of its own.
        if (small.ok && small.width > 0 && small.height > 0 &&
            small.rgb.size() >= size_t(small.width) * small.height * 3)
            picture = QImage(small.rgb.data(), int(small.width), int(small.height), int(small.width) * 3,
                             QImage::Format_RGB888)
                          .copy();
        // Sent for a null picture too, so that the key leaves pending_. The worker hands over a
        // QImage because a QPixmap is to be made on the UI thread.
        QMetaObject::invokeMethod(
            this, [this, key, picture] { thumbnailDecoded(key, picture); }, Qt::QueuedConnection);
    });
}

void PageStrip::thumbnailDecoded(const QString& key, const QImage& picture) {
    pending_.remove(key);
    if (picture.isNull())
        return; // the page went meanwhile (or cannot be read): it shows without a picture
    const std::vector<CollectedPage>& pages = document_.pages();
    bool shown = false;
    // Pages may have been moved, turned or removed since the request, so the row is found again by
    // key; a picture of an earlier turn matches nothing and is dropped.
    for (size_t i = 0; i < pages.size(); ++i)
        if (thumbnailKey(pages[i]) == key) {
            thumbnails_.insert(key, picture);
            if (QListWidgetItem* item = list_->item(int(i)))
                item->setIcon(QIcon(QPixmap::fromImage(picture)));
            shown = true;
        }
    if (shown)
        emit thumbnailShown();
}

void PageStrip::turnSelected(int quarterTurns) {
    const int row = selectedRow();
    if (row < 0)
        return;
    showFailure(document_.turn(size_t(row), quarterTurns));
    // Done after a failure as well, so the strip shows what the document holds, whatever the
    // command achieved.
    refresh();
}

void PageStrip::removeSelected() {
    const int row = selectedRow();
    if (row < 0)
        return;
    showFailure(document_.remove(size_t(row)));
    refresh();
    // The page that moved up into the gap is selected, or the new last one: removing row 4 of five
    // selects min(4, 3) = 3, so repeated Delete presses go on working.
    if (document_.pageCount() > 0)
        selectRow(std::min(row, int(document_.pageCount()) - 1));
}

void PageStrip::undoRemove() {
    showFailure(document_.undoRemove());
    refresh();
}

void PageStrip::moveSelected(int by) {
    const int row = selectedRow();
    const int to = row + by;
    // A move past either end does nothing; it does not wrap round.
    if (row < 0 || to < 0 || to >= int(document_.pageCount()))
        return;
    showFailure(document_.move(size_t(row), size_t(to)));
    refresh();
    selectRow(to);
}

// Turns the order of the rows into single moves of the document. The two arguments are not used:
// the order is read from the index each item was given at the last refresh.
void PageStrip::rowsDropped(int, int) {
    if (refreshing_)
        return;
    // The order the items now show, as the document indices they held.
    const size_t count = document_.pageCount();
    std::vector<int> shown;
    for (int row = 0; row < list_->count(); ++row)
        shown.push_back(list_->item(row)->data(kPageIndexRole).toInt());
    std::vector<int> sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    // The indices must be exactly 0 to count - 1. A set such as 0, 1, 1, 2 for four pages has a
    // double and a gap, so the document is left alone and refresh() rebuilds the rows from it.
    bool permutation = sorted.size() == count;
    for (size_t i = 0; permutation && i < count; ++i)
        permutation = sorted[i] == int(i);
    int moved = -1;
    if (permutation) {
        std::vector<int> current(count);
        for (size_t i = 0; i < count; ++i)
            current[i] = int(i);
        // Places are settled from the top. Page 3 of four dropped at row 1 shows 0, 3, 1, 2: place
        // 0 fits, place 1 finds page 3 at position 3 and calls move(3, 1), and the rest then fit.
        // Page 0 dragged to the end takes three moves: 1 to 0, 2 to 1 and 3 to 2.
        for (size_t target = 0; target < count; ++target) {
            // The search starts at target because earlier places are settled; it always finds the
            // page, as both lists hold the same indices.
            const auto at = std::find(current.begin() + long(target), current.end(), shown[target]);
            const size_t from = size_t(at - current.begin());
            if (from == target)
                continue;
            if (const std::string error = document_.move(from, target); !error.empty()) {
                showFailure(error);
                // The moves made before the failure stand, and refresh() below shows the order the
                // document really has.
                break;
            }
            // current repeats the move just made in the document, so that the next from is a
            // position in the document as it now stands.
            const int page = current[from];
            current.erase(current.begin() + long(from));
            current.insert(current.begin() + long(target), page);
            moved = int(target);
        }
    }
    refresh();
    if (moved >= 0)
        selectRow(moved);
}

void PageStrip::askToClear() {
    if (document_.pageCount() == 0)
        return;
    beginAlert(window(), localized("IDS_STRIP_CLEAR_QUESTION"), localized("IDS_STRIP_CLEAR_INFO"),
               {localized("IDS_STRIP_CLEAR"), localized("IDS_CANCEL")}, this, [this](qint64 code) {
                   if (code == kAlertFirstButtonReturn)
                       showFailure(clearPages());
               });
}

// The document's commands return an empty string for success, so callers pass their result
// straight in and nothing is shown for it.
void PageStrip::showFailure(const std::string& error) {
    if (!error.empty())
        beginAlert(window(), localized("IDS_STRIP_FAILED"), QString::fromStdString(error), {}, this, {});
}

int PageStrip::selectedRow() const {
    // Asks for the selection, not the current row, because a list can have a current row with
    // nothing selected.
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    return chosen.isEmpty() ? -1 : list_->row(chosen.first());
}

void PageStrip::selectRow(int row) {
    if (row < 0 || row >= list_->count())
        return;
    list_->setCurrentRow(row);
    list_->scrollToItem(list_->item(row));
}

// Returning true keeps a handled key from the list, whose own Ctrl+Up and Ctrl+Down would shift
// the current row instead of the page. Plain arrows go through to the list.
bool PageStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool control = key->modifiers().testFlag(Qt::ControlModifier);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            removeSelected();
            return true;
        }
        if (control && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            moveSelected(key->key() == Qt::Key_Up ? -1 : 1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace rq
