/*
 * Builds the question dialog once, in the constructor, and shows it as a window-modal sheet on
 * request. Accepting runs the callback and closes the panel; declining just closes it. The check
 * box writes to the defaults by itself, whichever button follows, and showPanel does not consult
 * that setting, so the caller has to.
 */
#include "RSSQuestionViewController.h"

#include "QVModalError.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// `defaults` is kept by reference and must outlive this object.
RSSQuestionViewController::RSSQuestionViewController(UserDefaults& defaults,
                                                     std::function<void()> registerAsDefault, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_registerAsDefault(std::move(registerAsDefault)) {
    loadView();
}

RSSQuestionViewController::~RSSQuestionViewController() {
    // A window that became the panel's parent may have deleted it already; the QPointer is null
    // then, and deleting null does nothing.
    delete m_rssQuestionPanel;
}

void RSSQuestionViewController::loadView() {
    m_rssQuestionPanel = new QDialog;
    m_rssQuestionPanel->setObjectName(QStringLiteral("rssQuestionPanel"));
    m_rssQuestionPanel->setWindowTitle(QStringLiteral("Default Feed Reader"));
    m_rssQuestionPanel->setWindowModality(Qt::WindowModal);

    m_appImageView = new QLabel;
    m_appImageView->setObjectName(QStringLiteral("appImageView"));
    // Falls back from the theme's icon to the application's window icon, then to the style's
    // question mark, so the label has a picture.
    QIcon image = QIcon::fromTheme(QStringLiteral("skimlark"), QApplication::windowIcon());
    if (image.isNull())
        image = QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    m_appImageView->setPixmap(image.pixmap(64, 64));
    m_appImageView->setAlignment(Qt::AlignTop);

    auto* question = new QLabel(QStringLiteral("<b>Make Skimlark your default feed reader?</b>"));
    auto* explanation = new QLabel(
        QStringLiteral("Feed links that you open in your browser or in other programs will then be "
                       "subscribed in Skimlark."));
    explanation->setWordWrap(true);
    m_doNotShowAgain = new QCheckBox(QStringLiteral("Do not ask again"));
    m_doNotShowAgain->setObjectName(QStringLiteral("doNotShowAgainCheckBox"));
    // Set before the signal is connected, so loading the stored value does not write it back.
    m_doNotShowAgain->setChecked(m_defaults.boolForKey(DoNotShowAgainKey));
    connect(m_doNotShowAgain, &QCheckBox::toggled, this, [this](bool on) {
        m_defaults.setBool(on, DoNotShowAgainKey);
        m_defaults.synchronize();
    });

    auto* notNow = new QPushButton(QStringLiteral("Not Now"));
    notNow->setObjectName(QStringLiteral("dismissButton"));
    // Otherwise the button would become the default one when focused, and Enter would dismiss the
    // question.
    notNow->setAutoDefault(false);
    m_acceptButton = new QPushButton(QStringLiteral("Use Skimlark"));
    m_acceptButton->setObjectName(QStringLiteral("acceptButton"));
    m_acceptButton->setDefault(true);
    connect(notNow, &QPushButton::clicked, this, [this] { closePanel(); });
    connect(m_acceptButton, &QPushButton::clicked, this, [this] { registerAsDefaultRSSReader(); });

    auto* text = new QVBoxLayout;
    text->addWidget(question);
    text->addWidget(explanation);
    text->addSpacing(8);
    text->addWidget(m_doNotShowAgain);
    text->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(m_appImageView);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(notNow);
    buttons->addWidget(m_acceptButton);
    auto* layout = new QVBoxLayout(m_rssQuestionPanel);
    layout->addLayout(top);
    layout->addLayout(buttons);
    m_rssQuestionPanel->setMinimumWidth(420);
}

void RSSQuestionViewController::showPanel(QWidget* window) {
    if (!window)
        window = QVModalError::applicationMainWindow();
    if (window)
        m_rssQuestionPanel->setParent(window, Qt::Dialog);
    // Returns at once; the answer comes through the buttons' signals.
    m_rssQuestionPanel->open();
}

void RSSQuestionViewController::closePanel() {
    if (m_rssQuestionPanel)
        m_rssQuestionPanel->done(0);
}

void RSSQuestionViewController::registerAsDefaultRSSReader() {
    // The callback returns before the panel closes, so slow work done directly in it would keep
    // the panel on screen.
    if (m_registerAsDefault)
        m_registerAsDefault();
    closePanel();
}
