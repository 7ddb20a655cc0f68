/*
 * Builds the about dialog and its acknowledgements dialog together in the constructor; the slots
 * then only show and close them, so both can be opened again with the same widgets. The credits
 * are read from the compiled-in resource at each opening of the acknowledgements, not at
 * construction. The name and version are copied into labels when the controller is made, so the
 * application's name and version must be set before that.
 */
#include "AboutWindowController.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

// The credits are compiled into this static library; referencing the resource keeps the linker
// from dropping it.
static void initResources() {
    // The static local runs the registration once, on the first call. The function stands at file
    // scope because Q_INIT_RESOURCE cannot be used inside a namespace.
    static const bool done = [] {
        Q_INIT_RESOURCE(about);
        return true;
    }();
    Q_UNUSED(done);
}

AboutWindowController::AboutWindowController(QObject* parent)
    : QObject(parent), m_window(std::make_unique<QDialog>()) {
    initResources();
    m_window->setWindowTitle(tr("About %1").arg(QCoreApplication::applicationName()));
    auto* layout = new QVBoxLayout(m_window.get());
    // The label text is markup, so the name is escaped: "A&B" goes in as "A&amp;B" and is shown as
    // typed.
    auto* name =
        new QLabel(QStringLiteral("<b>%1</b>").arg(QCoreApplication::applicationName().toHtmlEscaped()));
    name->setObjectName(QStringLiteral("applicationName"));
    auto* version = new QLabel(versionString());
    version->setObjectName(QStringLiteral("versionString"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox;
    QPushButton* acknowledgements = buttons->addButton(tr("Acknowledgements"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    for (QWidget* widget : {static_cast<QWidget*>(name), static_cast<QWidget*>(version)}) {
        layout->addWidget(widget, 0, Qt::AlignHCenter);
    }
    layout->addWidget(buttons);
    connect(acknowledgements, &QPushButton::clicked, this, &AboutWindowController::showAcknowledgements);
    connect(close, &QPushButton::clicked, this, &AboutWindowController::closeWindow);

    m_acknowledgementsWindow = new QDialog(m_window.get());
    m_acknowledgementsWindow->setWindowTitle(tr("Acknowledgements"));
    m_acknowledgementsWindow->setWindowModality(Qt::WindowModal);
    auto* acknowledgementsLayout = new QVBoxLayout(m_acknowledgementsWindow);
    m_acknowledgementsTextView = new QTextBrowser;
    m_acknowledgementsTextView->setOpenExternalLinks(true);
    auto* done = new QDialogButtonBox(QDialogButtonBox::Close);
    acknowledgementsLayout->addWidget(m_acknowledgementsTextView);
    acknowledgementsLayout->addWidget(done);
    // A Close button has the reject role, so the box reports it through rejected.
    connect(done, &QDialogButtonBox::rejected, this, &AboutWindowController::closeAcknowledgements);
    m_acknowledgementsWindow->resize(480, 360);
}

AboutWindowController::~AboutWindowController() = default;

QString AboutWindowController::buildVersion() {
    return QStringLiteral(SKIMLARK_BUILD_VERSION);
}

QString AboutWindowController::versionString() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(SKIMLARK_SHORT_VERSION);
    // Both places are filled in one call, so a "%2" inside the version would stay as it is.
    // Version "1.2" and build "34" give "1.2 (34)".
    return QStringLiteral("%1 (%2)").arg(version, buildVersion());
}

QString AboutWindowController::loadCredits(const QString& path) {
    // This is static and can run before any controller exists, so it registers the resource
    // itself.
    initResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void AboutWindowController::showWindow() {
    // show() alone does nothing for a window that is already visible but covered; the other two
    // calls bring it to the front.
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AboutWindowController::showAcknowledgements() {
    m_acknowledgementsTextView->setHtml(loadCredits());
    m_acknowledgementsWindow->open();
}

void AboutWindowController::closeAcknowledgements() {
    m_acknowledgementsWindow->done(QDialog::Rejected);
}

void AboutWindowController::closeWindow() {
    m_window->close();
}
