/*
 * Shows one centred sentence with the pane's label in place of real settings. The page is built on
 * the first call of view() and kept by the pane, so later calls return the same widget.
 */
#include "PlaceholderPreferencesViewController.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

PlaceholderPreferencesViewController::PlaceholderPreferencesViewController(const QString& identifier,
                                                                           const QString& label,
                                                                           const QIcon& image)
    : m_identifier(identifier), m_label(label), m_image(image) {}

PlaceholderPreferencesViewController::~PlaceholderPreferencesViewController() = default;

QWidget* PlaceholderPreferencesViewController::view() {
    if (m_view)
        return m_view.get();
    m_view = std::make_unique<QWidget>();
    m_view->setObjectName(m_identifier);
    // The preferences window reads this policy: without the expand flag it fixes the window to the
    // page's size instead of letting the user resize it.
    m_view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(m_view.get());
    layout->setContentsMargins(40, 40, 40, 40);
    auto* text = new QLabel(QStringLiteral("The %1 settings are not available in this version.").arg(m_label),
                            m_view.get());
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_view->setFixedSize(560, 200);
    return m_view.get();
}
