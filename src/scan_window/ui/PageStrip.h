#pragma once
// The page strip beside the preview: the pages collected into one document (CollectedDocument),
// as thumbnails in their order, with the commands that fix them before saving (turn, remove and
// undo, move, clear) and the document's page count and size on disk. Pictures are decoded small on
// a worker thread, so a page added during a scan never stalls the window; only those pictures are
// held in memory, never the pages.
//
// Keyboard on the list: arrows move the selection, Delete removes the page, Ctrl+Up/Down move it.
// A thumbnail dragged to another place moves its page there.
// Thread contract: thread-bound (the UI thread).

#include <QHash>
#include <QImage>
#include <QString>
#include <QThreadPool>

#include <QWidget>
#include <functional>
#include <mutex>
#include <optional>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/CollectedDocument.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace rq {

class PageStrip : public QWidget {
    Q_OBJECT
public:
    // The longer side of a thumbnail, in pixels.
    static constexpr int kThumbnailSide = 96;

    // The document in `folder` (empty: CollectedDocument's default folder). open() takes it.
    explicit PageStrip(std::string folder = {}, QWidget* parent = nullptr);
    // Waits for the thumbnail being decoded and a save under way (the pools then hold nothing of
    // this strip).
    ~PageStrip() override;

    // Opens the document; its report says how many pages came back from the last run.
    DocumentOpenReport open();
    // Adds a finished page JPEG (copied in; the caller removes its own file). Empty, or why not.
    std::string addPage(const std::string& pageFile);
    // Saves the pages as the output settings say (through CollectedDocument::saveAs) on a worker
    // thread, so the window goes on drawing; the strip's commands wait meanwhile. `done` runs on
    // this strip's thread with the result, after a saved document was cleared from the strip.
    void save(int32_t format, std::string directory, std::string prefix,
              std::function<void(const DocumentSaveResult&)> done);
    bool isSaving() const { return saving_; }
    // Removes every page at once (no question asked: the callers asked already).
    std::string clearPages();

    // The document is this process's (another running copy of the program may hold it).
    bool isOpen() const { return document_.isOpen(); }
    size_t pageCount() const { return document_.pageCount(); }
    // The picture shown for the page at `index` (null until its thumbnail is decoded).
    QImage thumbnailShown(int index) const;
    // The page count and size line, as shown.
    QString summaryText() const;

signals:
    // The user pressed Save Document.
    void saveRequested();
    // Some page's thumbnail has just been shown (tests and the benchmarks watch it).
    void thumbnailShown();
    // The page count changed.
    void pagesChanged();

private:
    // The list, the labels and the buttons as the document now stands.
    void refresh();
    void updateButtons();
    void requestThumbnail(const QString& key, const std::string& path, int quarterTurns);
    void thumbnailDecoded(const QString& key, const QImage& picture);
    void turnSelected(int quarterTurns);
    void removeSelected();
    void undoRemove();
    void moveSelected(int by);
    void rowsDropped(int from, int to);
    void askToClear();
    void showFailure(const std::string& error);
    // Takes a finished save's result once: clears a saved document, then tells the caller.
    void completeSave();
    int selectedRow() const;
    void selectRow(int row);
    bool eventFilter(QObject* watched, QEvent* event) override;

    CollectedDocument document_;
    QListWidget* list_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* turnLeft_ = nullptr;
    QPushButton* turnRight_ = nullptr;
    QPushButton* turnHalf_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* undo_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* save_ = nullptr;
    // Decoded pictures by page file and turn; pruned to the pages shown at each refresh.
    QHash<QString, QImage> thumbnails_;
    QHash<QString, bool> pending_;
    bool refreshing_ = false;
    // One worker: thumbnails come in the order the pages were added.
    QThreadPool decoder_;
    // One save at a time, on a worker of its own; its result waits here for completeSave.
    QThreadPool saver_;
    bool saving_ = false;
    std::mutex savedMutex_;
    std::optional<DocumentSaveResult> saved_; // guarded by savedMutex_
    std::function<void(const DocumentSaveResult&)> savedHandler_;
};

} // namespace rq
