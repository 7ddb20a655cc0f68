#include "QVColorThemeManager.h"

#include "UserDefaults.h"

#include <QCoreApplication>

QVColorThemeManager& QVColorThemeManager::sharedManager() {
    static QVColorThemeManager* manager = [] {
        auto* created = new QVColorThemeManager;
        if (QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *manager;
}

QVColorThemeManager::QVColorThemeManager() {
    auto add = [this](const char* name, quint64 index, const char* file, bool dark, bool vibrant) {
        const QString filename = QString::fromLatin1(file);
        m_colorLists.push_back(std::make_unique<QVColorTheme>(
            QString::fromLatin1(name), index, filename, filename + QStringLiteral(".css"), dark, vibrant));
    };
    add("Light", 0, "light", false, true);
    add("Dark", 1, "dark", true, true);
    add("Black", 4, "black", true, true);
    add("Greenlette", 2, "greenlette", false, false);
    add("Corporate", 3, "corporation", false, false);
}

QVColorThemeManager::~QVColorThemeManager() = default;

QVColorTheme* QVColorThemeManager::colorTheme() {
    if (m_colorTheme)
        return m_colorTheme;
    const quint64 index = themeIndex();
    for (const auto& theme : m_colorLists)
        if (theme->index() == index)
            return m_colorTheme = theme.get();
    return nullptr;
}

quint64 QVColorThemeManager::themeIndex() {
    m_themeIndex =
        quint64(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("ArticleThemeIndex")));
    return m_themeIndex;
}

void QVColorThemeManager::resetColorTheme() {
    Q_EMIT colorThemeWillChange();
    m_colorTheme = nullptr;
    Q_EMIT colorThemeDidChange();
}

QColor QVColorThemeManager::colorForKey(const QString& key, const QString& classExpression) {
    QVColorTheme* theme = colorTheme();
    return theme ? theme->getColor(key, classExpression) : QColor();
}

QString QVColorThemeManager::hexColorForKey(const QString& key, const QString& classExpression) {
    QVColorTheme* theme = colorTheme();
    return theme ? theme->getHexColor(key, classExpression) : QString();
}

QUrl QVColorThemeManager::cssURL() {
    QVColorTheme* theme = colorTheme();
    return theme ? QUrl(QStringLiteral("qrc:/themes/") + theme->cssFilename()) : QUrl();
}
