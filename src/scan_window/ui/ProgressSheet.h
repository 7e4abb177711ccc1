#pragma once
// The progress sheet of a scan or preview: a line of text (the page being scanned), a bar from
// 0 to 100 and a Cancel button. Built once by the window and shown as a sheet for each job; Esc
// presses Cancel (while it is enabled) and never closes the sheet by itself: the sheet closes
// when the job has ended.
// Thread contract: thread-bound (the UI thread).

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace rq {

class ProgressSheet : public QDialog {
    Q_OBJECT
public:
    explicit ProgressSheet(QWidget* parent = nullptr);

    QLabel* textField() const { return text_; }
    QProgressBar* indicator() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Shown as plain text.
    void setText(const QString& text);
    void setValue(int percent);
    void setCancelEnabled(bool enabled);

signals:
    void cancelRequested();

public slots:
    void reject() override;

private:
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

} // namespace rq
