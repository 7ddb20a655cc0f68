/*
 * Holds one theme object per row of a fixed table and answers colour questions from the one the
 * stored setting names. The first question finds that theme and keeps a pointer to it, so later
 * questions skip the setting. After the setting changes, resetColorTheme must be called; it drops
 * the pointer and tells listeners before and after.
 */
#include "QVColorThemeManager.h"

#include "UserDefaults.h"

#include <QCoreApplication>

QVColorThemeManager& QVColorThemeManager::sharedManager() {
    // The static's initialisation lets one thread create the manager while others wait. It is then
    // moved to the application's thread, as the first caller may be a worker thread, and it is not
    // deleted at exit.
    static QVColorThemeManager* manager = [] {
        auto* created = new QVColorThemeManager;
        if (QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *manager;
}

namespace {

struct ThemeEntry {
    const char* name;
    quint64 index;
    const char* file;
    bool dark;
    bool vibrant;
};

// The setting stores the index, not the position in this table: Black is third here but has index
// 4. Look-ups therefore compare the index field.
constexpr ThemeEntry Themes[] = {
    {"Light", 0, "light", false, true},
    {"Dark", 1, "dark", true, true},
    {"Black", 4, "black", true, true},
    {"Greenlette", 2, "greenlette", false, false},
    {"Corporate", 3, "corporation", false, false},
};

quint64 storedThemeIndex() {
    // A negative setting turns into a huge unsigned number, which matches no theme.
    return quint64(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("ArticleThemeIndex")));
}

} // namespace

QVColorThemeManager::QVColorThemeManager() {
    for (const ThemeEntry& t : Themes) {
        const QString filename = QString::fromLatin1(t.file);
        m_colorLists.push_back(std::make_unique<QVColorTheme>(QString::fromLatin1(t.name), t.index, filename,
                                                              filename + QStringLiteral(".css"), t.dark,
                                                              t.vibrant));
    }
}

QString QVColorThemeManager::storedThemeFile() {
    // Needs just the table and the setting, so no manager is created for it.
    const quint64 index = storedThemeIndex();
    for (const ThemeEntry& t : Themes)
        if (t.index == index)
            return QString::fromLatin1(t.file);
    return QString();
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
    // May already name the new theme while colorTheme() still returns the old one, until
    // resetColorTheme is called.
    m_themeIndex = storedThemeIndex();
    return m_themeIndex;
}

void QVColorThemeManager::resetColorTheme() {
    Q_EMIT colorThemeWillChange();
    // Cleared between the two signals: listeners to the first still get the old colours, and
    // listeners to the second get the new ones. A question asked during the first cannot leave the
    // old theme cached.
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
