#pragma once

#include "PreferencesViewController.h"
#include "SRRecorderControl.h"
#include "SRValidator.h"

#include <QPointer>
#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class SharingService;
class SharingServices;

// The Sharing pane: the registry's targets in a list; for the selected one its login line, a
// log-in or reset of its account, whether the Sharing menu offers it, and its shortcut. Every
// change is saved and announced with "QVSharingPreferenceChangedNotification" (object: the selected
// target), on which the main window sets up its Sharing menu again.
class SharingPreferencesViewController : public PreferencesViewController,
                                         public SRRecorderControlDelegate,
                                         public SRValidatorDelegate {
public:
    static inline const QString SharingPreferenceChangedNotification =
        QStringLiteral("QVSharingPreferenceChangedNotification");

    SharingPreferencesViewController(SharingServices& registry, const QIcon& image);
    ~SharingPreferencesViewController() override;

    QString identifier() const override { return QStringLiteral("SharingPreferences"); }
    QIcon toolbarItemImage() const override { return m_image; }
    QString toolbarItemLabel() const override;
    QWidget* view() override;
    void viewWillAppear() override;

    SharingService* selectedService() const { return m_selectedService; }
    void selectRow(int row);
    // Saves the registry and announces the selected target.
    void preferenceChanged();
    // Logs the selected target out: its keyring item goes with the save.
    void resetAccount();
    // The selected target's browser login, through the registry.
    void logIn();

    QListWidget* servicesTableView() const { return m_servicesTableView; }
    QLabel* usernameTextField() const { return m_usernameTextField; }
    SRRecorderControl* shortcutRecorder() const { return m_shortcutRecorder; }
    QLabel* shortcutRecordErrorTextField() const { return m_errorField; }
    QPushButton* resetButton() const { return m_resetButton; }
    QPushButton* loginButton() const { return m_loginButton; }
    QCheckBox* enabledCheckBox() const { return m_enabledCheckBox; }

    bool shortcutRecorderCanRecordShortcut(SRRecorderControl* recorder, const QVariantMap& shortcut) override;
    void shortcutRecorderDidEndRecording(SRRecorderControl* recorder) override;

private:
    class Binding;

    void selectionChanged();
    void updateAccountControls();
    void announce();

    SharingServices& m_registry;
    QIcon m_image;
    SharingService* m_selectedService = nullptr;
    // Declared before the view: the recorder unbinds from it when the view goes.
    std::unique_ptr<Binding> m_binding;
    std::unique_ptr<QWidget> m_view;
    QListWidget* m_servicesTableView = nullptr;
    QLabel* m_usernameTextField = nullptr;
    SRRecorderControl* m_shortcutRecorder = nullptr;
    QLabel* m_errorField = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_loginButton = nullptr;
    QCheckBox* m_enabledCheckBox = nullptr;
};
