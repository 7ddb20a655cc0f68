#pragma once

#include "PreferencesViewController.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QSlider;
class UserDefaults;

// A pane of plain settings: its toolbar item, and a form of controls that store their values as
// they change and then tell the pane by the control's tag.
class PreferencePane : public QObject, public PreferencesViewController {
    Q_OBJECT
public:
    PreferencePane(const QString& identifier, const QString& label, const QIcon& image, UserDefaults& defaults);
    ~PreferencePane() override;

    QString identifier() const override { return m_identifier; }
    QIcon toolbarItemImage() const override { return m_image; }
    QString toolbarItemLabel() const override { return m_label; }
    QWidget* view() override;
    void setToolbarItemImage(const QIcon& image) { m_image = image; }

    // What a control with `tag` does once its new value is stored.
    virtual void valueChanged(int tag) = 0;

protected:
    // Fills the pane's form; the view is made on first use.
    virtual void buildForm(QFormLayout* form) = 0;

    // Controls named by their setting's key.
    QCheckBox* addSwitch(QFormLayout* form, const QString& label, const QString& title, const QString& key,
                         int tag);
    // An integer setting holding the chosen title's value (its position unless `values` are given).
    QComboBox* addChoice(QFormLayout* form, const QString& label, const QStringList& titles, const QString& key,
                         int tag, const QList<qint64>& values = {});
    // A float setting from `minimum` to `maximum` in steps of `step`.
    QSlider* addSlider(QFormLayout* form, const QString& label, const QString& key, double minimum, double maximum,
                       double step, int tag);

    UserDefaults& defaults() const { return m_defaults; }
    QWidget* viewIfMade() const { return m_view.get(); }

private:
    QString m_identifier;
    QString m_label;
    QIcon m_image;
    UserDefaults& m_defaults;
    std::unique_ptr<QWidget> m_view;
};
