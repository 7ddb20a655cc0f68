#pragma once

#include "PreferencesViewController.h"

#include <memory>

class QWidget;

// A pane whose settings are not in this version yet: its toolbar item, and a page that says so.
class PlaceholderPreferencesViewController : public PreferencesViewController {
public:
    PlaceholderPreferencesViewController(const QString& identifier, const QString& label, const QIcon& image);
    ~PlaceholderPreferencesViewController() override;

    QString identifier() const override { return m_identifier; }
    QIcon toolbarItemImage() const override { return m_image; }
    QString toolbarItemLabel() const override { return m_label; }
    QWidget* view() override;

private:
    QString m_identifier;
    QString m_label;
    QIcon m_image;
    std::unique_ptr<QWidget> m_view;
};
