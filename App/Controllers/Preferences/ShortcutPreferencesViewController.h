#pragma once

#include "PreferencesViewController.h"
#include "SRRecorderControl.h"
#include "SRValidator.h"

#include <QVariantMap>
#include <memory>

class QLabel;
class QPushButton;
class UserDefaults;

// The Shortcuts pane: one recorder for each of the nineteen menu commands kept in the
// "Shortcuts" setting. Every ended recording stores the whole working dictionary and posts
// "QVShortcutPreferenceChangedNotification", on which the main window puts them on its menus.
class ShortcutPreferencesViewController : public PreferencesViewController,
                                          public SRRecorderControlDelegate,
                                          public SRValidatorDelegate {
public:
    static inline const QString ShortcutsKey = QStringLiteral("Shortcuts");
    static inline const QString ShortcutPreferenceChangedNotification =
        QStringLiteral("QVShortcutPreferenceChangedNotification");

    // The command's key in "Shortcuts", the recorder's object name, and the words beside it.
    struct Row {
        QString key;
        QString outlet;
        QString title;
    };
    // The nineteen commands, in the order the recorders are set up.
    static const QList<Row>& rows();

    ShortcutPreferencesViewController(UserDefaults& defaults, const QIcon& image);
    ~ShortcutPreferencesViewController() override;

    QString identifier() const override { return QStringLiteral("ShortcutPreferences"); }
    QIcon toolbarItemImage() const override { return m_image; }
    QString toolbarItemLabel() const override;
    QWidget* view() override;
    void viewWillAppear() override;

    // The working copy of "Shortcuts", taken from the settings on first use.
    QVariantMap shortcuts();
    void setShortcuts(const QVariantMap& shortcuts);
    // Copies every entry of the current "Shortcuts" into the working copy.
    void updateShortcutsFromDefaults();
    // Asks, then removes the stored "Shortcuts" so the defaults apply again.
    void resetToDefault();

    SRRecorderControl* recorder(const QString& key) const;
    QLabel* shortcutRecordErrorTextField() const { return m_errorField; }
    QPushButton* resetButton() const { return m_resetButton; }

    bool shortcutRecorderCanRecordShortcut(SRRecorderControl* recorder, const QVariantMap& shortcut) override;
    void shortcutRecorderDidEndRecording(SRRecorderControl* recorder) override;

private:
    class WorkingShortcuts;

    UserDefaults& m_defaults;
    QIcon m_image;
    // Declared before the view: the recorders unbind from it when the view goes.
    std::unique_ptr<WorkingShortcuts> m_shortcuts;
    std::unique_ptr<QWidget> m_view;
    QList<SRRecorderControl*> m_recorders;
    QLabel* m_errorField = nullptr;
    QPushButton* m_resetButton = nullptr;
};
