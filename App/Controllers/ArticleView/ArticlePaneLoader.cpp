/*
 * Finds the article pane's module, loads it and has its factory make the pane. Each failing step
 * of createPane returns null and, if the caller passed an error string, says why. A path given to
 * setModulePath replaces the search and must be set before createPane to have an effect on it.
 */
#include "ArticlePaneLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

QString& overridePath() {
    static QString path;
    return path;
}

} // namespace

// The program's own folder comes first, so a module beside the program wins over the installed
// one.
QStringList ArticlePaneLoader::candidatePaths() {
    const QDir programDir(QCoreApplication::applicationDirPath());
    return {programDir.filePath(ModuleFileName),
            QDir(QStringLiteral(SKIM_ARTICLEPANE_INSTALL_DIR)).filePath(ModuleFileName)};
}

void ArticlePaneLoader::setModulePath(const QString& path) {
    overridePath() = path;
}

QString ArticlePaneLoader::modulePath() {
    // The override is returned without checking that it exists: a wrong path fails at loading
    // instead of falling back to the candidates.
    if (!overridePath().isEmpty())
        return overridePath();
    const QStringList candidates = candidatePaths();
    for (const QString& candidate : candidates)
        if (QFileInfo::exists(candidate))
            return candidate;
    return QString();
}

std::unique_ptr<ArticlePane> ArticlePaneLoader::createPane(UserDefaults& defaults, QString* error) {
    const QString path = modulePath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1 was not found in %2.")
                         .arg(ModuleFileName, candidatePaths().join(QStringLiteral(" or ")));
        return nullptr;
    }
    // Never unloaded: the pane's widgets and the web engine outlive any one pane. Every symbol is
    // bound now, so a missing one fails here with a message instead of ending the process later.
    QLibrary library(path);
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        if (error)
            *error = library.errorString();
        return nullptr;
    }
    // QLibrary's destructor does not unload, so the factory's code stays valid after this function
    // returns.
    auto factory = reinterpret_cast<ArticlePane::Factory>(library.resolve(ArticlePane::FactorySymbol));
    if (!factory) {
        if (error)
            *error = QStringLiteral("%1 has no %2.").arg(path, QLatin1String(ArticlePane::FactorySymbol));
        return nullptr;
    }
    // The caller owns the pane from here on.
    std::unique_ptr<ArticlePane> pane(factory(defaults));
    if (!pane && error)
        *error = QStringLiteral("%1 made no article pane.").arg(path);
    return pane;
}
