#pragma once
// The main window: the preview canvas beside the settings panel, the configurations list, the
// output-file controls and the Scan / Preview / Cancel commands. Each of those is a part of its
// own; the window makes them, wires them to each other and to the engine's bridge (all in its
// constructor), and owns the form they share. It opens where it was last closed (WindowPlacement);
// the canvas takes the room the panel leaves.
// Thread contract: thread-bound (the UI thread).

#include <QMainWindow>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "discovery/ScannerEntry.h"
#include "platform/NotificationCenter.h"
#include "scan_window/ScanRequestBuilder.h"

namespace Ui {
class ScanWindow;
}

namespace rq {

class ConfigurationsList;
class EngineBridge;
class OutputFileControls;
class PageStrip;
class Previewer;
class ScanCommands;
class SettingsPanel;
class UserConfigCoreData;
class UserDefaults;

class ScanWindowController : public QMainWindow {
    Q_OBJECT

public:
    // The window on the process's store.
    explicit ScanWindowController(QWidget* parent = nullptr);
    // The window on the given store (which outlives the window).
    explicit ScanWindowController(UserConfigCoreData& store, QWidget* parent = nullptr);
    ~ScanWindowController() override;

    // A scanner for this run only (the demo's): used instead of the remembered one and never
    // stored. Set before the window is made.
    static void setScannerForThisRun(std::optional<ScannerEntry> entry);

    // The window's controls, named as in ScanWindow.ui.
    Ui::ScanWindow& controls() { return *ui_; }
    // The window's parts.
    Previewer* previewer() const { return previewer_; }
    SettingsPanel& panel() { return *panel_; }
    ConfigurationsList& configurations() { return *configurations_; }
    OutputFileControls& files() { return *files_; }
    ScanCommands& commands() { return *commands_; }
    // The pages collected into one document, beside the preview.
    PageStrip& pageStrip() { return *strip_; }
    // Where the engine's reports arrive (tests watch it).
    EngineBridge* engineBridge() const { return bridge_.get(); }

    // The request of a real scan from the panel and the output-file controls. A typed size that
    // was not yet taken over is checked first; when it is refused there is no request (and no
    // scan).
    std::optional<ScanRequest> scanRequestFromPanel();
    // The application's left-press hook: a typed size is taken over (or refused) when the user
    // clicks elsewhere.
    void globalMouseDownHandler();

    // How long a close during a job waits for the cancelled job to end before the window closes
    // anyway (the engine's own teardown then ends the job).
    static constexpr int kCloseWaitMs = 5000;

protected:
    // A close during a job cancels it as Cancel does and closes once the job has ended.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The labels and buttons in the user's language (the form holds the English texts).
    void localizeLabels();
    // The text with '&' before its first letter not in `taken` (which it then joins).
    static QString withMnemonic(const QString& text, QSet<QChar>& taken);
    // Accessible names for every control, from the labels the user sees.
    void describeForScreenReaders();
    // Tab follows the panel in reading order, then the commands and the status line.
    void orderForKeyboard();
    void windowDidLoad();
    // After a write to the store: when the command line changed what this window writes, the
    // window's change is dropped and the panel shows the store as it now stands.
    void afterCommit(bool committed);
    // A finished file of the job: into the page strip when it was written for it, else to the
    // scan's own report.
    void fileDelivered(const QString& path);
    // Saves the collected pages as the output settings say, then says where.
    // Saves the collected pages in the background; `afterSaved` runs once they are saved (not
    // after a failure, which an alert reports).
    void saveDocument(std::function<void()> afterSaved);
    // Pages the last run left: keep them in the strip, or discard them.
    void offerRestoredPages(size_t pages);
    // A quit with unsaved pages: Save, Discard or Cancel.
    void askAboutUnsavedPages();
    void updatePageStripShown();

    UserConfigCoreData& store_;
    std::unique_ptr<Ui::ScanWindow> ui_;
    Previewer* previewer_ = nullptr; // a child of the form's preview area
    // Destroyed in reverse order: the commands first (they end the engine's job while the canvas
    // and the bridge it reports through still exist).
    std::unique_ptr<EngineBridge> bridge_;
    std::unique_ptr<ConfigurationsList> configurations_;
    std::unique_ptr<SettingsPanel> panel_;
    std::unique_ptr<OutputFileControls> files_;
    std::unique_ptr<ScanCommands> commands_;
    PageStrip* strip_ = nullptr; // a child of the central widget
    // Where scans write their pages while they are collected (in the private temporary folder).
    std::string collectFolder_;
    size_t restoredPages_ = 0;
    // The user has answered what happens to the unsaved pages at this close.
    bool closeWhenSaved_ = false; // closing was asked for while the document was saved
    bool pagesSettled_ = false;
    NotificationCenter::Token scannerChosenObserver_ = 0;
    bool reloadingStore_ = false;
    // A close waits for the cancelled job; set once the wait is over (or was not needed).
    bool closeRequested_ = false;
    bool closeAllowed_ = false;
    // Only a window the user saw has a place worth keeping.
    bool shown_ = false;
    std::unique_ptr<UserDefaults> defaults_;
};

} // namespace rq
