#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// A free-standing panel with a message and a progress bar, shown while long work (the store
// migration, an OPML import) runs. The bar's range is 0 to 1, kept by the bar as 0 to 1000.
class ProgressViewController : public QObject {
    Q_OBJECT
public:
    static constexpr int ProgressSteps = 1000;

    // Builds the panel at once, centred on its screen.
    ProgressViewController(const QString& message, const QString& windowTitle, QObject* parent = nullptr);
    ~ProgressViewController() override;

    const QString& message() const { return m_message; }
    const QString& windowTitle() const { return m_windowTitle; }
    QDialog* progressPanel() const { return m_progressPanel.get(); }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QLabel* progressMessage() const { return m_progressMessage; }

    // The fraction done, 0 to 1; values outside are held at the ends.
    void setProgressValue(double value);
    double progressValue() const;

    void setMessage(const QString& message);
    // Work of unknown length: the bar shows that something runs rather than how much.
    void setBusy();
    // Adds a "Cancel" button; it, Escape and closing the panel close it and call the handler once.
    void setCancelHandler(std::function<void()> handler);
    QPushButton* cancelButton() const { return m_cancelButton; }

    // A second line under the message (a file's path, say); hidden while empty.
    void setDetailText(const QString& text);
    QLabel* progressDetail() const { return m_progressDetail; }

    // Brings the panel to the front; it blocks nothing.
    void showPanel();
    // Shows the panel as a sheet over the window (window-modal) and paints it at once, so that it
    // is on screen before work on this thread begins.
    void showSheet(QWidget* window);
    void closePanel();

Q_SIGNALS:
    // Every message set after the panel was built, each once, in order.
    void messageChanged(const QString& message);

private:
    void loadView();

    QString m_message;
    QString m_windowTitle;
    std::unique_ptr<QDialog> m_progressPanel;
    QProgressBar* m_progressIndicator = nullptr;
    QLabel* m_progressMessage = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_progressDetail = nullptr;
    std::function<void()> m_cancelHandler;
};
