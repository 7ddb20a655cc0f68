/*
 * Builds a bar with a menu button beside a text field and turns what happens in them into two
 * signals. A text change, whether typed, cleared or set by code, goes straight on as doSearch; a
 * chosen menu item emits switchSearchField with its tag. No search state is kept here beyond the
 * widgets' own, which callers reach through searchField() and searchMenu().
 */
#include "QVSearchView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

namespace {

// The search field's menu button: a magnifying glass in the text colour.
QIcon magnifier(const QColor& colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.6));
    painter.drawEllipse(QRectF(2, 2, 8.5, 8.5));
    painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap));
    // The ring has centre 6.25 and radius 4.25, so with half the pen its outer edge crosses the
    // diagonal near 9.8, where the handle starts.
    painter.drawLine(QPointF(9.8, 9.8), QPointF(14, 14));
    return QIcon(pixmap);
}

} // namespace

QVSearchView::QVSearchView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("searchView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 4);
    layout->setSpacing(4);

    m_searchMenu = new QMenu(this);
    m_searchMenu->setObjectName(QStringLiteral("searchMenu"));
    const char* const titles[] = {"All Fields", "Title", "Text", "Address", "Tags"};
    for (int tag = 0; tag < 5; ++tag) {
        QAction* item = m_searchMenu->addAction(QString::fromLatin1(titles[tag]));
        item->setData(tag);
        item->setCheckable(true);
        // triggered does not fire on setChecked, so code can move a check mark without switching
        // the field.
        connect(item, &QAction::triggered, this, [this, tag] { emit switchSearchField(tag); });
    }
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("searchMenuButton"));
    m_menuButton->setIcon(magnifier(palette().color(QPalette::WindowText)));
    m_menuButton->setToolTip(QStringLiteral("Search in"));
    m_menuButton->setMenu(m_searchMenu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFocusPolicy(Qt::NoFocus);

    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setPlaceholderText(QStringLiteral("Search in selected folder"));
    connect(m_searchField, &QLineEdit::textChanged, this, &QVSearchView::doSearch);

    layout->addWidget(m_menuButton);
    layout->addWidget(m_searchField, 1);
    setFixedHeight(BarHeight);
}

QSize QVSearchView::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), BarHeight);
}

void QVSearchView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(QColor(Qt::darkGray), 1.0));
    // Half a pixel up centres the line on the last pixel row: at height 30 it covers 29 to 30.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}
