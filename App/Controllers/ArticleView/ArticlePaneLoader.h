#pragma once

#include "ArticlePane.h"

#include <QString>
#include <QStringList>
#include <memory>

class UserDefaults;

// Loads the article pane's module and makes panes from it. The module is looked for next to the
// executable (the build tree) and then in the install folder; once loaded it stays loaded for the
// life of the process. Main thread only.
class ArticlePaneLoader {
public:
    static inline const QString ModuleFileName = QStringLiteral("skimlark-articlepane.so");

    // The module files tried, in order.
    static QStringList candidatePaths();
    // Uses this file instead of the candidates (tests); empty goes back to the candidates.
    static void setModulePath(const QString& path);
    static QString modulePath();

    // A new pane, or null with `error` saying why (module missing, not loadable, no factory).
    static std::unique_ptr<ArticlePane> createPane(UserDefaults& defaults, QString* error);
};
