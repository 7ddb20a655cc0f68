/*
 * Turns the text of a theme file into a table from class to property to value, using regular
 * expressions. Rule sets and top-level variables are gathered separately from the same text, then
 * merged in file order, with variables replaced by their values. Reading by theme name goes
 * through a store shared by all threads, which keeps the finished table; reading by path or from
 * text parses afresh at each call. Compiled expressions are kept per thread.
 */
#include "QVColorThemeParser.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QWaitCondition>
#include <QtDebug>
#include <optional>

// The theme files are compiled into this static library; referencing the resource keeps the
// linker from dropping it.
static void initColorThemeResources() {
    static const bool done = [] {
        // Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside one.
        // The static makes it run once, even with several threads asking.
        Q_INIT_RESOURCE(colorthemes);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// Captures the class list and the body. The body ends at the first closing brace, so rule sets
// cannot be nested.
const QString RuleSetPattern = QStringLiteral("(\\w[\\w\\s,]+)\\s*\\{([^\\}]+)\\}");
// A declaration counts only with its closing semicolon. "@accent: #3A6FC4;" gives the name
// "@accent", sign included, which is how a value "@accent" finds it later.
const QString DeclarationPattern = QStringLiteral("([^\\s]+):[\\s]*([^;]+);");
// Captures what lies between rule sets. The match stops short of a rule set's closing brace,
// because that brace has to be left over as the start of the next match.
const QString TopLevelPattern = QStringLiteral("%1%2%3").arg(
    QStringLiteral("(?:^|\\})"), QStringLiteral("(.*?)"), QStringLiteral("(?:$|\\w[\\w\\s,]+\\{[^\\}]+)"));
const QString ClassSeparatorPattern = QStringLiteral(",[\\s]*");

QVColorThemeParser::Styles missingFile(const QString& name) {
    qCritical().noquote() << QStringLiteral("File \"%1\" does not exist").arg(name);
    return {};
}

} // namespace

QVColorThemeParser::Styles QVColorThemeParser::getStylesFromFile(const QString& name) {
    static QMutex mutex;
    static QWaitCondition done;
    static QHash<QString, std::optional<Styles>> read; // no value yet: a thread is reading it
    QMutexLocker lock(&mutex);
    // Looked up again after each wait, since another thread may have changed the hash and the
    // wake-up may have been for a different name.
    for (auto it = read.constFind(name); it != read.cend(); it = read.constFind(name)) {
        if (*it)
            return **it;
        done.wait(&mutex);
    }
    // The empty entry claims the name before the lock is released, so the file is parsed outside
    // the lock and other names can be read meanwhile.
    read.insert(name, std::nullopt);
    lock.unlock();
    initColorThemeResources();
    const QString path = QStringLiteral(":/themes/%1.thm").arg(name);
    const Styles styles = QFile::exists(path) ? getStylesFromPath(path) : missingFile(name);
    lock.relock();
    // The empty table of a missing file is stored as well, so it is logged once and waiting
    // threads are released.
    read.insert(name, styles);
    // Threads waiting for different names share this one condition, so waking a single one could
    // pick the wrong thread.
    done.wakeAll();
    return styles;
}

QVColorThemeParser::Styles QVColorThemeParser::getStylesFromPath(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return missingFile(path);
    return getStylesFromText(QString::fromUtf8(file.readAll()));
}

QVColorThemeParser::Styles QVColorThemeParser::getStylesFromText(const QString& text) {
    return consolidateRuleSets(getRuleSets(text), getTopLevelDeclarations(text));
}

QList<QVColorThemeParser::RuleSet> QVColorThemeParser::getRuleSets(const QString& text) {
    QList<RuleSet> ruleSets;
    for (const QStringList& match : getMatches(text, RuleSetPattern))
        ruleSets.append(RuleSet{match.value(1), getDeclarations(match.value(2))});
    return ruleSets;
}

QString QVColorThemeParser::getTopLevelContent(const QString& text) {
    QStringList pieces;
    for (const QStringList& match : getMatches(text, TopLevelPattern))
        pieces.append(match.value(1));
    return pieces.join(QLatin1Char('\n'));
}

QVColorThemeParser::Declarations QVColorThemeParser::getTopLevelDeclarations(const QString& text) {
    return getDeclarations(getTopLevelContent(text));
}

QVColorThemeParser::Declarations QVColorThemeParser::getDeclarations(const QString& text) {
    Declarations declarations;
    // When a name is declared twice in the same text, the later value replaces the earlier one.
    for (const QStringList& match : getMatches(text, DeclarationPattern))
        declarations.insert(match.value(1), match.value(2));
    return declarations;
}

QStringList QVColorThemeParser::getClassesFromClassExpression(const QString& classExpression) {
    // Brings the separators to one form, so "A,B,  C" splits into A, B and C. Trimming then
    // removes the space or line break the pattern captured before the opening brace.
    const QString separated =
        QString(classExpression).replace(expression(ClassSeparatorPattern), QStringLiteral(", "));
    QStringList classes;
    for (const QString& name : separated.split(QStringLiteral(", ")))
        classes.append(name.trimmed());
    return classes;
}

QVColorThemeParser::Styles QVColorThemeParser::consolidateRuleSets(const QList<RuleSet>& ruleSets,
                                                                   const Declarations& topLevelDeclarations) {
    Styles styles;
    // A rule set is merged into each class it lists. A class that appears in several rule sets
    // collects the properties of all of them, the later value winning.
    for (const RuleSet& ruleSet : ruleSets)
        for (const QString& name : getClassesFromClassExpression(ruleSet.classExpression))
            mergeRuleSetIntoConsolidatedRuleSet(ruleSet, styles[name], topLevelDeclarations);
    return styles;
}

void QVColorThemeParser::mergeRuleSetIntoConsolidatedRuleSet(const RuleSet& ruleSet,
                                                             Declarations& consolidatedRuleSet,
                                                             const Declarations& topLevelDeclarations) {
    for (auto it = ruleSet.declarations.cbegin(); it != ruleSet.declarations.cend(); ++it) {
        QString value = it.value();
        // Variables were collected from the whole text beforehand, so one may be declared below
        // its use. The replacement is made once: a variable whose own value starts with "@" is not
        // followed further.
        if (value.startsWith(QLatin1Char('@'))) {
            // An undefined variable takes the property away, also a value an earlier rule set gave.
            if (!topLevelDeclarations.contains(value)) {
                consolidatedRuleSet.remove(it.key());
                continue;
            }
            value = topLevelDeclarations.value(value);
        }
        consolidatedRuleSet.insert(it.key(), value);
    }
}

QList<QStringList> QVColorThemeParser::getMatches(const QString& text, const QString& pattern) {
    QList<QStringList> matches;
    for (QRegularExpressionMatchIterator it = expression(pattern, true).globalMatch(text); it.hasNext();)
        matches.append(it.next().capturedTexts());
    return matches;
}

// Qt's expressions rather than the ICU ones of the rest of the program: the theme is read as the
// window is first made, and ICU's expressions take milliseconds to set up before their first use.
QRegularExpression QVColorThemeParser::expression(const QString& pattern, bool dotAll) {
    // One hash set per thread needs no lock. The two hashes keep apart the same pattern compiled
    // with and without `dotAll`, which would otherwise share a key.
    thread_local QHash<QString, QRegularExpression> compiled[2];
    QHash<QString, QRegularExpression>& cache = compiled[dotAll ? 1 : 0];
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (dotAll)
            options |= QRegularExpression::DotMatchesEverythingOption;
        it = cache.insert(pattern, QRegularExpression(pattern, options));
    }
    // Returned by value, which is cheap because QRegularExpression shares its data, and the
    // caller's copy does not depend on the hash.
    return *it;
}
