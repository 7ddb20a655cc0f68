#pragma once

#include "QVColorTheme.h"

#include <QColor>
#include <QObject>
#include <QUrl>
#include <memory>
#include <vector>

// The one place themed views ask which colour a property of a theme class has in the current
// theme (setting "ArticleThemeIndex"). The current theme is fixed from its first use until
// resetColorTheme. sharedManager() may be called from any thread, everything else from the main
// thread only.
class QVColorThemeManager : public QObject {
    Q_OBJECT
public:
    static QVColorThemeManager& sharedManager();
    // The file name of the theme the setting names, empty when it names none (any thread). Read
    // ahead through QVColorThemeParser, the window's first question of a colour finds it read.
    static QString storedThemeFile();

    QVColorThemeManager();
    ~QVColorThemeManager() override;

    // Light, Dark, Black, Greenlette, Corporate, in this order.
    const std::vector<std::unique_ptr<QVColorTheme>>& colorLists() const { return m_colorLists; }

    // The cached theme, else the first whose index equals themeIndex(); null when none does
    // (nothing is cached then).
    QVColorTheme* colorTheme();
    // Reads "ArticleThemeIndex" afresh and keeps it.
    quint64 themeIndex();
    // Forgets the current theme so the next question reads the setting again.
    void resetColorTheme();

    QColor colorForKey(const QString& key, const QString& classExpression);
    QString hexColorForKey(const QString& key, const QString& classExpression);
    // The current theme's stylesheet among the theme resources; empty without a theme.
    QUrl cssURL();

Q_SIGNALS:
    void colorThemeWillChange();
    void colorThemeDidChange();

private:
    std::vector<std::unique_ptr<QVColorTheme>> m_colorLists;
    QVColorTheme* m_colorTheme = nullptr;
    quint64 m_themeIndex = 0;
};
