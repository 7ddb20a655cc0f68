#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QCheckBox;
#include <QDialog>
class QLabel;
class QPushButton;
class QWidget;
class UserDefaults;

// The question, asked once after start-up, whether this program should open "feed" links. The
// "do not ask again" box writes its setting as soon as it is toggled.
class RSSQuestionViewController : public QObject {
    Q_OBJECT
public:
    static inline const QString DoNotShowAgainKey = QStringLiteral("DoNotShowDefaultRSSQuestionPanelAgain");

    // `registerAsDefault` makes the program the default feed reader (on a worker or at once).
    RSSQuestionViewController(UserDefaults& defaults, std::function<void()> registerAsDefault,
                              QObject* parent = nullptr);
    ~RSSQuestionViewController() override;

    QDialog* rssQuestionPanel() const { return m_rssQuestionPanel; }
    QLabel* appImageView() const { return m_appImageView; }
    QCheckBox* doNotShowAgainCheckBox() const { return m_doNotShowAgain; }
    QPushButton* acceptButton() const { return m_acceptButton; }

    // A sheet on the window (the application's main window when null).
    void showPanel(QWidget* window = nullptr);
    void closePanel();
    void registerAsDefaultRSSReader();

private:
    void loadView();

    UserDefaults& m_defaults;
    std::function<void()> m_registerAsDefault;
    QPointer<QDialog> m_rssQuestionPanel;
    QLabel* m_appImageView = nullptr;
    QCheckBox* m_doNotShowAgain = nullptr;
    QPushButton* m_acceptButton = nullptr;
};
