#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QDialog;
class QTextBrowser;

// The about window: the program's name and version, and the acknowledgements, shown window-modal
// over it.
class AboutWindowController : public QObject {
    Q_OBJECT
public:
    static inline const QString CreditsResource = QStringLiteral(":/about/Credits.html");

    explicit AboutWindowController(QObject* parent = nullptr);
    ~AboutWindowController() override;

    QDialog* window() const { return m_window.get(); }
    QDialog* acknowledgementsWindow() const { return m_acknowledgementsWindow; }
    QTextBrowser* acknowledgementsTextView() const { return m_acknowledgementsTextView; }

    // "<version> (<build>)": the application's version (the project's when none is set) and the
    // build number.
    static QString versionString();
    static QString buildVersion();
    // The acknowledgements text; empty when the resource is missing.
    static QString loadCredits(const QString& path = CreditsResource);

public slots:
    void showWindow();
    void showAcknowledgements();
    void closeAcknowledgements();
    void closeWindow();

private:
    std::unique_ptr<QDialog> m_window;
    QDialog* m_acknowledgementsWindow = nullptr; // owned by m_window
    QTextBrowser* m_acknowledgementsTextView = nullptr;
};
