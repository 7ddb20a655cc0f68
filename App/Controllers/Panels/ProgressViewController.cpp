/*
 * Builds and drives a small dialog with a message, an optional detail line, a progress bar and an
 * optional Cancel button. The constructor builds the widgets, so the setters can be used before
 * the panel is shown. It then appears either free-standing through showPanel or attached to a
 * window through showSheet, which also waits briefly until it can be painted. Cancelling and
 * closing both end in the dialog's rejected signal, which calls the cancel handler at most once.
 */
#include "ProgressViewController.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QWindow>
#include <QLabel>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

ProgressViewController::ProgressViewController(const QString& message, const QString& windowTitle,
                                               QObject* parent)
    : QObject(parent), m_message(message), m_windowTitle(windowTitle) {
    loadView();
}

// Defined here because QDialog is complete in this file; the unique_ptr needs the full type to
// delete it.
ProgressViewController::~ProgressViewController() = default;

void ProgressViewController::loadView() {
    m_progressPanel = std::make_unique<QDialog>(nullptr, Qt::Dialog);
    m_progressPanel->setModal(false);
    m_progressPanel->setWindowTitle(m_windowTitle);
    auto* layout = new QVBoxLayout(m_progressPanel.get());
    m_progressMessage = new QLabel(m_message);
    m_progressMessage->setWordWrap(true);
    m_progressIndicator = new QProgressBar;
    m_progressIndicator->setRange(0, ProgressSteps);
    // A new QProgressBar holds -1, so without this progressValue would start at -0.001 instead of
    // 0.
    m_progressIndicator->setValue(0);
    m_progressIndicator->setTextVisible(false);
    m_progressDetail = new QLabel;
    m_progressDetail->setObjectName(QStringLiteral("progressDetail"));
    m_progressDetail->setWordWrap(true);
    m_progressDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progressDetail->setVisible(false);
    layout->addWidget(m_progressMessage);
    layout->addWidget(m_progressDetail);
    layout->addWidget(m_progressIndicator);
    m_progressPanel->setMinimumWidth(360);
    // The layout's size is settled first, because the centring below uses it.
    m_progressPanel->adjustSize();

    // Centred on the screen's size; the screen's own origin is not added.
    if (QScreen* screen = m_progressPanel->screen()) {
        const QRect screenFrame = screen->geometry();
        const QSize size = m_progressPanel->size();
        m_progressPanel->move(screenFrame.width() / 2 - size.width() / 2,
                              screenFrame.height() / 2 - size.height() / 2);
    }
}

void ProgressViewController::setProgressValue(double value) {
    // A NaN would pass through the clamp unchanged and has no integer to round to, so it counts as
    // no progress.
    if (std::isnan(value))
        value = 0.0;
    value = std::clamp(value, 0.0, 1.0);
    // 0.25 becomes step 250. Finer fractions are rounded to a step: 0.3333 is kept as 333 and read
    // back as 0.333.
    m_progressIndicator->setValue(qRound(value * ProgressSteps));
}

double ProgressViewController::progressValue() const {
    return double(m_progressIndicator->value()) / ProgressSteps;
}

void ProgressViewController::setMessage(const QString& message) {
    m_message = message;
    m_progressMessage->setText(message);
    Q_EMIT messageChanged(message);
}

void ProgressViewController::setBusy() {
    // Qt shows a moving busy indicator when the minimum and the maximum are both 0.
    m_progressIndicator->setRange(0, 0);
}

void ProgressViewController::setCancelHandler(std::function<void()> handler) {
    m_cancelHandler = std::move(handler);
    // A later call replaces the handler only; the button and its connections are made once, or one
    // cancel would be handled twice.
    if (m_cancelButton)
        return;
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    m_cancelButton = buttons->button(QDialogButtonBox::Cancel);
    m_progressPanel->layout()->addWidget(buttons);
    // Escape and the close box reject the dialog as the button does.
    QObject::connect(buttons, &QDialogButtonBox::rejected, m_progressPanel.get(), &QDialog::reject);
    QObject::connect(m_progressPanel.get(), &QDialog::rejected, this, [this] {
        m_cancelButton->setEnabled(false);
        // The handler is taken out of the member before it is called, so a handler that closes the
        // panel again cannot run itself a second time.
        if (auto handler = std::exchange(m_cancelHandler, nullptr))
            handler();
    });
}

void ProgressViewController::showPanel() {
    m_progressPanel->show();
    m_progressPanel->raise();
    m_progressPanel->activateWindow();
}

void ProgressViewController::closePanel() {
    // For a visible dialog this goes through reject, so a cancel handler that has not run yet is
    // called.
    m_progressPanel->close();
}

void ProgressViewController::setDetailText(const QString& text) {
    m_progressDetail->setText(text);
    m_progressDetail->setVisible(!text.isEmpty());
}

void ProgressViewController::showSheet(QWidget* window) {
    if (!window) {
        showPanel();
        m_progressPanel->repaint();
        return;
    }
    // setParent with window flags keeps the dialog a window of its own instead of embedding it in
    // the parent.
    m_progressPanel->setParent(window, Qt::Sheet | Qt::Dialog);
    m_progressPanel->setWindowModality(Qt::WindowModal);
    // A window that goes first takes the sheet with it.
    connect(window, &QObject::destroyed, this, [this] { (void)m_progressPanel.release(); });
    m_progressPanel->adjustSize();
    const QRect frame = window->geometry();
    // Centred across the window and level with its top: a window at x 100, 800 wide, puts a 360
    // wide panel at 100 + 220 = 320.
    m_progressPanel->move(frame.x() + (frame.width() - m_progressPanel->width()) / 2, frame.y());
    m_progressPanel->show();
    m_progressPanel->raise();
    // A window is painted once the window system has exposed it; the wait is short and bounded.
    QElapsedTimer waited;
    waited.start();
    const auto exposed = [this] {
        return m_progressPanel->windowHandle() && m_progressPanel->windowHandle()->isExposed();
    };
    // Waits at most about a second, in steps of up to 20 ms. User input is held back so that a
    // click cannot start something else in the middle of this call; other events still run.
    while (!exposed() && waited.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // Paints at once rather than through the event loop, which a synchronous export would keep
    // from running.
    m_progressPanel->repaint();
}
