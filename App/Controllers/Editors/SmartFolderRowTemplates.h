#pragma once

#include "DateIntervalPredicate.h"
#include "Predicate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The rows of the smart-folder rule editor. Each template offers one field (the left pop-up's
// title and a key path), its operators, and a value control; it builds the stored predicate from a
// row's value, scores a stored predicate (0: not this template's; the highest score takes it) and
// reads such a predicate back into a row's value. The stored forms are data: folders saved long
// ago must still read.

// What a condition row holds besides its field.
struct RowValue {
    int operatorIndex = 0;
    QString text;
    double number = 0;
    int choice = 0; // the unit, the folder type, Yes/No or the service, by pop-up index
    // ANY is kept for conditions that were stored with it; new rows compare directly.
    Predicate::Modifier modifier = Predicate::Modifier::Direct;

    bool operator==(const RowValue& other) const = default;
};

class RowTemplate {
public:
    enum class ValueKind { Text, Number, Choice };

    RowTemplate(QString title, QString keyPath);
    virtual ~RowTemplate();

    const QString& title() const { return m_title; }
    const QString& keyPath() const { return m_keyPath; }
    ExpressionPtr leftExpression() const;

    // Empty: the row shows no operator pop-up.
    virtual QStringList operatorTitles() const = 0;
    virtual ValueKind valueKind() const { return ValueKind::Text; }
    // The value pop-up's items (Choice), or the unit pop-up's (Number).
    virtual QStringList choiceTitles() const { return {}; }
    // What a new row of this field starts with.
    virtual RowValue defaultValue() const { return {}; }

    virtual PredicatePtr predicateWithValue(const RowValue& value) const = 0;
    virtual double matchForPredicate(const Predicate& predicate) const = 0;
    // Only for a predicate this template scores above 0.
    virtual RowValue valueForPredicate(const Predicate& predicate) const = 0;

protected:
    // The base template's score: 1 for a comparison of this key path, with one of the operators,
    // against a constant, compared directly or through ANY and with exactly these options.
    double baseMatch(const Predicate& predicate, const QList<Predicate::Operator>& operators,
                     int options) const;
    // A comparison of this key path with one of the operators against a constant (any modifier).
    bool isComparison(const Predicate& predicate, const QList<Predicate::Operator>& operators) const;
    // NOT around exactly one such comparison.
    bool isNegatedComparison(const Predicate& predicate, const QList<Predicate::Operator>& operators) const;
    // The comparison itself, or the one inside a NOT.
    static const Predicate& innerComparison(const Predicate& predicate);
    static PredicatePtr negatedIf(bool negate, const PredicatePtr& predicate);
    static Predicate::Modifier keptModifier(const Predicate& comparison);

private:
    QString m_title;
    QString m_keyPath;
};

// "contains text" / "not contains text", case-insensitive.
class ContainsTextRowTemplate : public RowTemplate {
public:
    using RowTemplate::RowTemplate;
    QStringList operatorTitles() const override;
    PredicatePtr predicateWithValue(const RowValue& value) const override;
    double matchForPredicate(const Predicate& predicate) const override;
    RowValue valueForPredicate(const Predicate& predicate) const override;
};

// "is in the last" / "is not in the last" a number of days, weeks, months or years.
class DateIntervalRowTemplate : public RowTemplate {
public:
    DateIntervalRowTemplate(QString title, QString keyPath);
    QStringList operatorTitles() const override;
    ValueKind valueKind() const override { return ValueKind::Number; }
    QStringList choiceTitles() const override;
    PredicatePtr predicateWithValue(const RowValue& value) const override;
    double matchForPredicate(const Predicate& predicate) const override;
    RowValue valueForPredicate(const Predicate& predicate) const override;

private:
    DateIntervalPredicate m_dates;
};

// "is" / "is not" the title of one of the article's folders (smart folders never count).
class FolderNameRowTemplate : public RowTemplate {
public:
    using RowTemplate::RowTemplate;
    QStringList operatorTitles() const override;
    PredicatePtr predicateWithValue(const RowValue& value) const override;
    double matchForPredicate(const Predicate& predicate) const override;
    RowValue valueForPredicate(const Predicate& predicate) const override;

    // The older stored form: the subquery tests the title only.
    bool isMatchingWithOldFolderNamePredicate(const Predicate& predicate) const;
    // That form in the current one, same title and outer operator; anything else unchanged.
    PredicatePtr predicateFromOldFolderPredicate(const PredicatePtr& predicate) const;

private:
    bool isCountOfSubquery(const Predicate& predicate) const;
};

// "is" / "is not" one of the special folders (unread, starred, archive, article, video, image).
class FolderTypeRowTemplate : public RowTemplate {
public:
    using RowTemplate::RowTemplate;
    QStringList operatorTitles() const override;
    ValueKind valueKind() const override { return ValueKind::Choice; }
    QStringList choiceTitles() const override;
    static const QStringList& folderTypes();
    PredicatePtr predicateWithValue(const RowValue& value) const override;
    double matchForPredicate(const Predicate& predicate) const override;
    RowValue valueForPredicate(const Predicate& predicate) const override;
};

// "contains tag" / "not contains tag" in the article's comma-joined tag list.
class TagsRowTemplate : public RowTemplate {
public:
    using RowTemplate::RowTemplate;
    QStringList operatorTitles() const override;
    PredicatePtr predicateWithValue(const RowValue& value) const override;
    double matchForPredicate(const Predicate& predicate) const override;
    RowValue valueForPredicate(const Predicate& predicate) const override;

private:
    bool isTagCompound(const Predicate& predicate) const;
};

// Yes / No.
class BooleanRowTemplate : public RowTemplate {
public:
    using RowTemplate::RowTemplate;
    QStringList operatorTitles() const override { return {}; }
    ValueKind valueKind() const override { return ValueKind::Choice; }
    QStringList choiceTitles() const override;
    PredicatePtr predicateWithValue(const RowValue& value) const override;
    double matchForPredicate(const Predicate& predicate) const override;
    RowValue valueForPredicate(const Predicate& predicate) const override;
};

// The article's account "is" / "is not" of a service.
class ServiceRowTemplate : public RowTemplate {
public:
    ServiceRowTemplate();
    QStringList operatorTitles() const override;
    ValueKind valueKind() const override { return ValueKind::Choice; }
    QStringList choiceTitles() const override;
    PredicatePtr predicateWithValue(const RowValue& value) const override;
    double matchForPredicate(const Predicate& predicate) const override;
    RowValue valueForPredicate(const Predicate& predicate) const override;
};

// The article's title contains, begins with, ends with or is a text, case-insensitive.
class TitleRowTemplate : public RowTemplate {
public:
    TitleRowTemplate();
    QStringList operatorTitles() const override;
    PredicatePtr predicateWithValue(const RowValue& value) const override;
    double matchForPredicate(const Predicate& predicate) const override;
    RowValue valueForPredicate(const Predicate& predicate) const override;
};

// One row of the editor: a group (All/Any/None of its rows), a condition of one field, or a part of
// a stored predicate that no row reads, shown as its text and saved back as it came.
struct RuleNode {
    enum class Kind { Compound, Condition, Kept };
    Kind kind = Kind::Compound;
    Predicate::Type compoundType = Predicate::Type::And; // And: All, Or: Any, Not: None
    int field = 0;                                        // index into RuleTemplates::fields()
    RowValue value;
    PredicatePtr kept;
    QList<RuleNode> children;

    static RuleNode group(Predicate::Type type, QList<RuleNode> children = {});
};

// The editor's templates in the order of its field pop-up, and the reading and building of whole
// rule trees.
class RuleTemplates {
public:
    // The smart-folder editor's fields: Content, Date added, URL, Service, Title | Folder name,
    // Folder type, Tags | Read, Starred, Shared.
    static const RuleTemplates& smartFolderTemplates();

    explicit RuleTemplates(QList<std::shared_ptr<RowTemplate>> fields, QList<int> separatorsAfter = {});

    const QList<std::shared_ptr<RowTemplate>>& fields() const { return m_fields; }
    // Field indexes after which the field pop-up shows a separator.
    const QList<int>& separatorsAfter() const { return m_separatorsAfter; }
    int fieldWithTitle(const QString& title) const;

    // A new condition row of the field.
    RuleNode condition(int field) const;
    // The row a stored predicate shows as: the highest score wins (groups score 1), the first
    // template on a tie; a part no template takes is kept.
    RuleNode nodeForPredicate(const PredicatePtr& predicate) const;
    // The editor's top row: always a group, around a single row when the predicate is not one.
    RuleNode rootForPredicate(const PredicatePtr& predicate) const;
    PredicatePtr predicateForNode(const RuleNode& node) const;

private:
    QList<std::shared_ptr<RowTemplate>> m_fields;
    QList<int> m_separatorsAfter;
};
