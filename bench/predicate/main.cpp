// Fetching by a long id list: "bookmark_id IN %@" with 10,000 ids over 100,000 rows.
//  - SQL: the translation (one JSON array bound, json_each) against SQLite's own list of 10,000
//    bound parameters.
//  - Memory: Predicate::evaluate over 20,000 objects against a hand-written hash lookup.
// Hostile input:
//  - LIKE "*a*a*a*a*a*a*a*b" over 300 "a"s in memory, against SQLite's GLOB on the same text.
//  - Parsing "(SUBQUERY(a,$x," 26 times, against parsing a plain predicate of the same length.

#include "Predicate.h"
#include "PredicateValue.h"

#include <QElapsedTimer>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace {

// Maps the single key path the benchmark's predicate uses. Every other key path, to-many relation
// and object reference is answered with false, so a predicate naming another attribute needs a
// mapping here first.
class BookmarkSchema : public SqlSchema {
public:
    bool columnForKeyPath(const QString& alias, const QString& keyPath, Column* column) override {
        if (keyPath != QLatin1String("bookmark_id"))
            return false;
        *column = Column{alias + QStringLiteral(".bookmark_id"), QMetaType::QString, {}};
        return true;
    }
    bool toManyForKeyPath(const QString&, const QString&, const QString&, QString*, QString*) override {
        return false;
    }
    bool objectReference(const QVariant&, const QString&, qint64*) override { return false; }
};

// Each value is bound as text, whatever its QVariant type. An INSERT does its work in the first
// sqlite3_step and yields no row, so main also fills the table through this function and ignores
// the 0 it returns.
long countRows(sqlite3* db, const QString& sql, const QVariantList& bindings) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr);
    for (int i = 0; i < bindings.size(); ++i) {
        const QByteArray text = bindings.at(i).toString().toUtf8();
        // SQLite numbers parameters from 1, hence i + 1. SQLITE_TRANSIENT makes SQLite copy the
        // bytes, since text is destroyed at the end of each pass, before the statement is stepped.
        sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    long rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW)
        ++rows;
    sqlite3_finalize(statement);
    return rows;
}

// Keeps the fastest of five runs, which is the least disturbed by other load. Since f runs five
// times, it has to reset or overwrite whatever it accumulates.
template <typename F> double bestMilliseconds(F f) {
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        f();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main() {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // SQL functions belong to one connection, so this comes before any translated SQL is prepared
    // on db.
    registerPredicateSqlFunctions(db);
    sqlite3_exec(db,
                 "CREATE TABLE bookmark(id INTEGER PRIMARY KEY, bookmark_id TEXT);"
                 "CREATE INDEX bookmark_bookmark_id ON bookmark(bookmark_id);",
                 nullptr, nullptr, nullptr);
    // One transaction around all the inserts; otherwise each of the 100,000 would commit on its
    // own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 100000; ++i)
        countRows(db, QStringLiteral("INSERT INTO bookmark(bookmark_id) VALUES (?)"),
                  {QStringLiteral("https://example.com/story/%1").arg(i)});
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    QVariantList ids;
    // The steps of 13 mix hits and misses: i = 7692 gives story 99996, the last one stored, and
    // larger i name absent rows. Of the 20,000 objects in memory, i = 0 to 1538 match (1538 * 13 =
    // 19994), so 1,539.
    for (int i = 0; i < 10000; ++i)
        ids.append(QStringLiteral("https://example.com/story/%1").arg(i * 13)); // 7,693 of them stored

    const PredicatePtr predicate =
        Predicate::parse(QStringLiteral("bookmark_id IN %@"), QVariantList{QVariant(ids)});
    BookmarkSchema schema;
    SqlFragment fragment;
    // This untimed translation only supplies the bindings count printed at the end; the timed runs
    // make their own.
    predicateToSql(*predicate, schema, QStringLiteral("t0"), &fragment);
    long oursRows = 0, baselineRows = 0;
    const double sqlOurs = bestMilliseconds([&] {
        SqlFragment f;
        BookmarkSchema s;
        predicateToSql(*predicate, s, QStringLiteral("t0"), &f); // translation is part of every fetch
        oursRows = countRows(db, QStringLiteral("SELECT t0.id FROM bookmark t0 WHERE ") + f.sql, f.bindings);
    });
    QStringList marks(ids.size(), QStringLiteral("?"));
    // The baseline's text is built outside its timing, which covers preparing, binding 10,000
    // values and stepping.
    const QString baselineSql = QStringLiteral("SELECT t0.id FROM bookmark t0 WHERE t0.bookmark_id IN (%1)")
                                    .arg(marks.join(QLatin1Char(',')));
    const double sqlBaseline = bestMilliseconds([&] { baselineRows = countRows(db, baselineSql, ids); });

    QList<QVariantMap> objects;
    for (int i = 0; i < 20000; ++i)
        objects.append(
            {{QStringLiteral("bookmark_id"), QStringLiteral("https://example.com/story/%1").arg(i)}});
    long oursMatches = 0, baselineMatches = 0;
    const double memoryOurs = bestMilliseconds([&] {
        // Without this reset the five runs would add up to 7,695 matches instead of 1,539.
        oursMatches = 0;
        for (const QVariantMap& o : objects)
            oursMatches += predicate->evaluate(o);
    });
    const double memoryBaseline = bestMilliseconds([&] {
        // The set is built inside the timed run, so the baseline pays for hashing the list each
        // time.
        QSet<QString> set;
        for (const QVariant& id : ids)
            set.insert(id.toString());
        baselineMatches = 0;
        for (const QVariantMap& o : objects)
            baselineMatches += set.contains(o.value(QStringLiteral("bookmark_id")).toString());
    });
    // The text has no "b", so the match must fail, and a matcher that backtracks through every
    // star could try about C(300,7), or 4e13, placements of the seven "a"s first.
    const QString as(300, QLatin1Char('a'));
    const QString stars = QStringLiteral("*a*a*a*a*a*a*a*b");
    bool likeOurs = true, likeBaseline = true;
    const double likeMemory = bestMilliseconds([&] {
        for (int i = 0; i < 100; ++i)
            likeOurs = predicatevalue::like(as, stars);
    });
    sqlite3_stmt* glob = nullptr;
    sqlite3_prepare_v2(db, "SELECT ? GLOB ?", -1, &glob, nullptr);
    // Named arrays because SQLITE_STATIC makes no copy: the bytes must stay alive while the
    // statement uses them.
    const QByteArray asUtf8 = as.toUtf8(), starsUtf8 = stars.toUtf8();
    const double likeGlob = bestMilliseconds([&] {
        for (int i = 0; i < 100; ++i) {
            sqlite3_bind_text(glob, 1, asUtf8.constData(), int(asUtf8.size()), SQLITE_STATIC);
            sqlite3_bind_text(glob, 2, starsUtf8.constData(), int(starsUtf8.size()), SQLITE_STATIC);
            sqlite3_step(glob);
            likeBaseline = sqlite3_column_int(glob, 0) != 0;
            // A stepped statement has to be reset before its parameters can be bound again.
            sqlite3_reset(glob);
        }
    });
    // Finalized before the close, because sqlite3_close refuses while a statement is still open.
    sqlite3_finalize(glob);
    sqlite3_close(db);

    // 26 copies of 15 characters make 390, with no parenthesis ever closed, so parsing has to
    // fail. The plain text takes 36 clauses of 11 characters (396) plus the last 6, or 402.
    const QString hostile = QStringLiteral("(SUBQUERY(a,$x,").repeated(26);
    QString plain;
    while (plain.size() < hostile.size())
        plain += QStringLiteral("a == 1 AND ");
    plain += QStringLiteral("b == 2");
    // Both start at the opposite of what the exit status requires, so only an actual parse can
    // satisfy it.
    bool hostileParsed = true, plainParsed = false;
    const double parseHostile = bestMilliseconds([&] { hostileParsed = bool(Predicate::parse(hostile)); });
    const double parsePlain = bestMilliseconds([&] { plainParsed = bool(Predicate::parse(plain)); });

    std::printf("rows: ours=%ld baseline=%ld; in-memory matches: ours=%ld baseline=%ld; bindings: %lld\n",
                oursRows, baselineRows, oursMatches, baselineMatches, qint64(fragment.bindings.size()));
    std::printf("in_list_10000_sql_ms: ours=%.2f baseline=%.2f ratio=%.2f\n", sqlOurs, sqlBaseline,
                sqlOurs / sqlBaseline);
    std::printf("in_list_10000_memory_ms: ours=%.2f baseline=%.2f ratio=%.2f\n", memoryOurs, memoryBaseline,
                memoryOurs / memoryBaseline);
    std::printf("like_stars_300_x100_ms: ours=%.3f baseline=%.3f ratio=%.2f\n", likeMemory, likeGlob,
                likeMemory / likeGlob);
    std::printf("parse_nested_subquery_26_ms: ours=%.3f baseline=%.3f ratio=%.2f\n", parseHostile, parsePlain,
                parseHostile / parsePlain);
    // The status judges results only: equal counts, the same LIKE answer, the nested text rejected
    // and the plain one accepted. The times are printed and never fail the run.
    return oursRows == baselineRows && oursMatches == baselineMatches && likeOurs == likeBaseline &&
                   !hostileParsed && plainParsed
               ? 0
               : 1;
}
