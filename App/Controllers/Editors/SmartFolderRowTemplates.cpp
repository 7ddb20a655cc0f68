/*
 * Translates between stored predicates and the rows of the rule editor, in both directions. Each
 * row template can write a predicate from a RowValue, score how well it reads a given predicate,
 * and read one back into a RowValue. RuleTemplates walks a predicate tree, lets the templates
 * compete by score, and turns what none of them claims into a group or a kept node.
 * valueForPredicate does not check the predicate's shape again, so it may be called only after
 * matchForPredicate gave more than 0. predicateForNode makes the way back, node by node.
 */
#include "SmartFolderRowTemplates.h"

#include "Account.h"
#include "PredicateValue.h"

#include <limits>

namespace {

using Op = Predicate::Operator;
using Type = Predicate::Type;

// Has to be above 1: nodeForPredicate starts AND, OR and NOT at 1, so a template that claims a
// compound with 1 would lose to a plain group.
constexpr double Best = std::numeric_limits<double>::max();
// These options are part of what TitleRowTemplate recognises, not only of what is written. With
// another value here, title rules stored earlier would no longer be read as rows.
const int TextOptions = Predicate::CaseInsensitive;
const int TagOptions = Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;
// The folder_id that the smart folder editor gives to the folders it saves.
const QString SmartFolderId = QStringLiteral("smart-folder");
const QString FolderVariable = QStringLiteral("folder");

bool isConstant(const ExpressionPtr& e) {
    return e && e->type() == Expression::Type::Constant;
}

bool isPlainKeyPath(const ExpressionPtr& e, const QString& keyPath) {
    // The collection test refuses a path applied to something else, such as $folder.title, even
    // when the path text is the same.
    return e && e->type() == Expression::Type::KeyPath && !e->collection() && e->keyPathValue() == keyPath;
}

QString constantText(const Predicate& comparison) {
    // The right side must be a constant, which the callers know from an earlier match.
    return comparison.rightExpression()->constantValue().toString();
}

bool isNumberConstant(const ExpressionPtr& e) {
    return isConstant(e) && predicatevalue::kindOf(e->constantValue()) == predicatevalue::Kind::Number;
}

// Services a smart folder can ask for, as the service template lists them: account type and title.
const QList<QPair<int, QString>>& services() {
    // The order here is the pop-up's order. RowValue.choice is an index into this list, not the
    // account type: choice 3 is Feedly, whose type is 11.
    static const QList<QPair<int, QString>> list{
        {1, QStringLiteral("Instapaper")},    {2, QStringLiteral("Pocket")},  {4, QStringLiteral("Pinboard")},
        {11, QStringLiteral("Feedly")},       {6, QStringLiteral("NewsBlur")}, {8, QStringLiteral("Fever")},
        {9, QStringLiteral("Feed Wrangler")}, {10, QStringLiteral("Feedbin")}, {7, QStringLiteral("Built-in RSS")}};
    return list;
}

// Compares with the name Account gives for the type, which is what the predicate stores, not with
// the title shown in the pop-up. Gives -1 for a service not listed.
int serviceIndex(const QString& name) {
    for (qsizetype i = 0; i < services().size(); ++i)
        if (Account::serviceNameWithType(services().at(i).first) == name)
            return int(i);
    return -1;
}

} // namespace

// Base

RowTemplate::RowTemplate(QString title, QString keyPath) : m_title(std::move(title)), m_keyPath(std::move(keyPath)) {}

RowTemplate::~RowTemplate() = default;

ExpressionPtr RowTemplate::leftExpression() const {
    return Expression::keyPath(m_keyPath);
}

// Tests key path, operator and a constant right side, but neither options nor modifier; baseMatch
// adds those two. The type comes first because the expressions belong to comparisons.
bool RowTemplate::isComparison(const Predicate& predicate, const QList<Op>& operators) const {
    return predicate.type() == Type::Comparison && isPlainKeyPath(predicate.leftExpression(), m_keyPath) &&
           operators.contains(predicate.predicateOperator()) && isConstant(predicate.rightExpression());
}

bool RowTemplate::isNegatedComparison(const Predicate& predicate, const QList<Op>& operators) const {
    // The size test must precede first(), which needs a non-empty list.
    return predicate.type() == Type::Not && predicate.subpredicates().size() == 1 &&
           isComparison(*predicate.subpredicates().first(), operators);
}

// Options must be equal, not merely include the wanted ones, and the All modifier is refused. The
// score of 1 is enough for a comparison, which starts at 0 in nodeForPredicate.
double RowTemplate::baseMatch(const Predicate& predicate, const QList<Op>& operators, int options) const {
    return isComparison(predicate, operators) && predicate.options() == options &&
                   predicate.comparisonPredicateModifier() != Predicate::Modifier::All
               ? 1
               : 0;
}

// Takes off one NOT and expects it to have a part, as isNegatedComparison has checked. The
// reference points into the given predicate and is valid no longer than that.
const Predicate& RowTemplate::innerComparison(const Predicate& predicate) {
    return predicate.type() == Type::Not ? *predicate.subpredicates().first() : predicate;
}

PredicatePtr RowTemplate::negatedIf(bool negate, const PredicatePtr& predicate) {
    return negate ? Predicate::compound(Type::Not, {predicate}) : predicate;
}

// The rows do not show the modifier; it is carried in RowValue so that writing the rule again
// keeps it.
Predicate::Modifier RowTemplate::keptModifier(const Predicate& comparison) {
    return comparison.comparisonPredicateModifier();
}

// Contains text

QStringList ContainsTextRowTemplate::operatorTitles() const {
    return {QStringLiteral("contains text"), QStringLiteral("not contains text")};
}

// Text "foo" with operator 0 gives url CONTAINS[c] "foo" for the URL row; with operator 1 the same
// comparison is wrapped in NOT.
PredicatePtr ContainsTextRowTemplate::predicateWithValue(const RowValue& value) const {
    return negatedIf(value.operatorIndex == 1,
                     Predicate::comparison(leftExpression(), Op::Contains, Expression::constant(value.text),
                                           value.modifier, TextOptions));
}

// The negated form is a compound and needs Best to win over a group. Options are not compared
// here, and predicateWithValue writes TextOptions whichever were read.
double ContainsTextRowTemplate::matchForPredicate(const Predicate& predicate) const {
    return isComparison(predicate, {Op::Contains}) || isNegatedComparison(predicate, {Op::Contains}) ? Best : 0;
}

RowValue ContainsTextRowTemplate::valueForPredicate(const Predicate& predicate) const {
    const Predicate& comparison = innerComparison(predicate);
    // The two zeros fill number and choice, which this row does not use.
    return {predicate.type() == Type::Not ? 1 : 0, constantText(comparison), 0, 0, keptModifier(comparison)};
}

// Date interval

DateIntervalRowTemplate::DateIntervalRowTemplate(QString title, QString keyPath)
    : RowTemplate(std::move(title), keyPath), m_dates({Expression::keyPath(keyPath)}) {}

QStringList DateIntervalRowTemplate::operatorTitles() const {
    return {QStringLiteral("is in the last"), QStringLiteral("is not in the last")};
}

QStringList DateIntervalRowTemplate::choiceTitles() const {
    // The order must follow DateIntervalPredicate::Unit, because the index chosen here is cast
    // straight to that enum and read back from it.
    return {QStringLiteral("days"), QStringLiteral("weeks"), QStringLiteral("months"), QStringLiteral("years")};
}

PredicatePtr DateIntervalRowTemplate::predicateWithValue(const RowValue& value) const {
    // An index outside the units is moved to the nearest one, so the cast below stays within the
    // enum: -1 becomes the first unit.
    const int unit = qBound(0, value.choice, DateIntervalPredicate::UnitCount - 1);
    return DateIntervalPredicate::predicate(
        leftExpression(),
        value.operatorIndex == 1 ? DateIntervalPredicate::IsNotInTheLast : DateIntervalPredicate::IsInTheLast,
        value.number, DateIntervalPredicate::Unit(unit), value.modifier);
}

double DateIntervalRowTemplate::matchForPredicate(const Predicate& predicate) const {
    // m_dates was built on the same key path as this row, so it knows only intervals on that path.
    return m_dates.matchForPredicate(predicate);
}

RowValue DateIntervalRowTemplate::valueForPredicate(const Predicate& predicate) const {
    // The predicate holds one length of time; it is split into a count and a unit for the two
    // controls. If no length can be read, 0 is split instead.
    const auto interval = DateIntervalPredicate::intervalFromTimeInterval(
        m_dates.timeIntervalOfPredicate(predicate).value_or(0));
    RowValue value;
    value.operatorIndex = DateIntervalPredicate::relationOfPredicate(predicate) ==
                                  DateIntervalPredicate::IsNotInTheLast
                              ? 1
                              : 0;
    value.number = interval.base;
    value.choice = interval.unit;
    value.modifier = keptModifier(predicate);
    return value;
}

// Folder name: SUBQUERY(folders, $folder, $folder.title ==[c] V AND $folder.folder_id != "smart-folder")
// .@count != 0 for "is", == 0 for "is not".

QStringList FolderNameRowTemplate::operatorTitles() const {
    return {QStringLiteral("is"), QStringLiteral("is not")};
}

namespace {

// Counting makes "is not" mean that no folder has the name. An article in both News and Sport
// fails "is not News", since the count is 1; negating the title test inside the subquery would let
// it through because of Sport.
PredicatePtr countOfFolders(const QString& collection, const PredicatePtr& inner, Op op, Predicate::Modifier modifier) {
    const ExpressionPtr subquery =
        Expression::subquery(Expression::keyPath(collection), FolderVariable, inner);
    return Predicate::comparison(Expression::keyPath(QStringLiteral("@count"), subquery), op,
                                 Expression::constant(0), modifier);
}

} // namespace

PredicatePtr FolderNameRowTemplate::predicateWithValue(const RowValue& value) const {
    // "folders.title" has its last dot at 7, giving the collection "folders" and the attribute
    // "title".
    const qsizetype dot = keyPath().lastIndexOf(QLatin1Char('.'));
    const QString collection = keyPath().left(dot), attribute = keyPath().mid(dot + 1);
    const ExpressionPtr folder = Expression::variable(FolderVariable);
    // The title comparison must stay first, because titleComparison reads the value back from the
    // first part only.
    const PredicatePtr inner = Predicate::compound(
        Type::And,
        {Predicate::comparison(Expression::keyPath(attribute, folder), Op::EqualTo, Expression::constant(value.text),
                               Predicate::Modifier::Direct, TextOptions),
         Predicate::comparison(Expression::keyPath(QStringLiteral("folder_id"), folder), Op::NotEqualTo,
                               Expression::constant(SmartFolderId))});
    // The modifier belongs to the outer count comparison, where valueForPredicate looks for it;
    // the title test inside is always Direct.
    return countOfFolders(collection, inner, value.operatorIndex == 1 ? Op::EqualTo : Op::NotEqualTo,
                          value.modifier);
}

bool FolderNameRowTemplate::isCountOfSubquery(const Predicate& predicate) const {
    if (predicate.type() != Type::Comparison)
        return false;
    const ExpressionPtr& left = predicate.leftExpression();
    const ExpressionPtr& right = predicate.rightExpression();
    // Only the counts the rows write: "is" and "is not" compare with 0.
    return left->type() == Expression::Type::KeyPath && left->collection() &&
           left->collection()->type() == Expression::Type::Subquery &&
           (predicate.predicateOperator() == Op::EqualTo || predicate.predicateOperator() == Op::NotEqualTo) &&
           isNumberConstant(right) && right->constantValue().toDouble() == 0;
}

namespace {

// The title comparison a folder-name subquery starts with, when its value is a constant.
const Predicate* titleComparison(const Predicate& subquery) {
    // Accepts a bare comparison or the first part of an AND or OR. A NOT is looked at as it stands
    // and, not being a comparison, gives null, as does an empty compound. The result points into
    // the subquery and is not owned by the caller.
    const Predicate* first = &subquery;
    if (subquery.type() == Type::And || subquery.type() == Type::Or)
        first = subquery.subpredicates().isEmpty() ? nullptr : subquery.subpredicates().first().data();
    if (!first || first->type() != Type::Comparison || !isConstant(first->rightExpression()))
        return nullptr;
    return first;
}

// Dereferences without checks, so call it only when isCountOfSubquery is true.
const Predicate& subqueryPredicate(const Predicate& count) {
    return *count.leftExpression()->collection()->subpredicate();
}

} // namespace

// The old form has the title comparison alone in the subquery, without the folder_id test beside
// it.
bool FolderNameRowTemplate::isMatchingWithOldFolderNamePredicate(const Predicate& predicate) const {
    return isCountOfSubquery(predicate) && subqueryPredicate(predicate).type() == Type::Comparison &&
           titleComparison(subqueryPredicate(predicate));
}

// Rewrites the old form and returns anything else, null included, unchanged. A count == 0 over
// title ==[c] "News" is read as operator 1 with text "News", then written with the folder_id test
// added and still compared with 0.
PredicatePtr FolderNameRowTemplate::predicateFromOldFolderPredicate(const PredicatePtr& predicate) const {
    if (!predicate || !isMatchingWithOldFolderNamePredicate(*predicate))
        return predicate;
    RowValue value;
    value.text = titleComparison(subqueryPredicate(*predicate))->rightExpression()->constantValue().toString();
    value.operatorIndex = predicate->predicateOperator() == Op::EqualTo ? 1 : 0;
    value.modifier = predicate->comparisonPredicateModifier();
    return predicateWithValue(value);
}

// Claims the old form as well as the current one, so a rule in the old form is shown as a normal
// row and written in the current form by predicateWithValue.
double FolderNameRowTemplate::matchForPredicate(const Predicate& predicate) const {
    if (!isCountOfSubquery(predicate))
        return 0;
    const Predicate& inner = subqueryPredicate(predicate);
    const bool current = inner.type() == Type::And || inner.type() == Type::Or || inner.type() == Type::Not;
    return (current || inner.type() == Type::Comparison) && titleComparison(inner) ? Best : 0;
}

RowValue FolderNameRowTemplate::valueForPredicate(const Predicate& predicate) const {
    RowValue value;
    value.text = titleComparison(subqueryPredicate(predicate))->rightExpression()->constantValue().toString();
    // A count equal to 0 means no such folder, hence "is not"; != 0 is "is".
    value.operatorIndex = predicate.predicateOperator() == Op::EqualTo ? 1 : 0;
    value.modifier = predicate.comparisonPredicateModifier();
    return value;
}

// Folder type

const QStringList& FolderTypeRowTemplate::folderTypes() {
    // Stored values, index for index with choiceTitles: choice 1 is stored as "starred" and shown
    // as "Favorite". A new type has to go to the same place in both lists.
    static const QStringList types{QStringLiteral("unread"),  QStringLiteral("starred"), QStringLiteral("archive"),
                                   QStringLiteral("article"), QStringLiteral("video"),   QStringLiteral("image")};
    return types;
}

QStringList FolderTypeRowTemplate::operatorTitles() const {
    return {QStringLiteral("is"), QStringLiteral("is not")};
}

QStringList FolderTypeRowTemplate::choiceTitles() const {
    return {QStringLiteral("Unread"),  QStringLiteral("Favorite"), QStringLiteral("Archive"),
            QStringLiteral("Article"), QStringLiteral("Video"),    QStringLiteral("Image")};
}

PredicatePtr FolderTypeRowTemplate::predicateWithValue(const RowValue& value) const {
    // A choice outside the list falls back to "unread".
    const QString type = folderTypes().value(value.choice, folderTypes().first());
    return negatedIf(value.operatorIndex == 1, Predicate::comparison(leftExpression(), Op::Contains,
                                                                     Expression::constant(type), value.modifier));
}

double FolderTypeRowTemplate::matchForPredicate(const Predicate& predicate) const {
    // The plain form goes through baseMatch, so options or the All modifier leave it unclaimed.
    // The NOT form needs Best to beat the group score of 1.
    if (predicate.type() == Type::Comparison)
        return baseMatch(predicate, {Op::Contains}, 0);
    return isNegatedComparison(predicate, {Op::Contains}) ? Best : 0;
}

RowValue FolderTypeRowTemplate::valueForPredicate(const Predicate& predicate) const {
    const Predicate& comparison = innerComparison(predicate);
    RowValue value;
    value.operatorIndex = predicate.type() == Type::Not ? 1 : 0;
    // From the last type back; an unknown one leaves the first ("Unread").
    value.choice = int(qMax<qsizetype>(0, folderTypes().lastIndexOf(constantText(comparison))));
    value.modifier = keptModifier(comparison);
    return value;
}

// Tags: "v," at the start, ",v" at the end, ",v," inside, or v alone.

QStringList TagsRowTemplate::operatorTitles() const {
    return {QStringLiteral("contains tag"), QStringLiteral("not contains tag")};
}

PredicatePtr TagsRowTemplate::predicateWithValue(const RowValue& value) const {
    const auto part = [this](Op op, const QString& text) {
        return Predicate::comparison(leftExpression(), op, Expression::constant(text), Predicate::Modifier::Direct,
                                     TagOptions);
    };
    const QString& tag = value.text;
    // The commas keep whole tags apart. For "art", the string "art,news" matches the first part,
    // "news,art" the second, "a,art,b" the third and "art" alone the fourth, while "party" matches
    // none.
    const PredicatePtr any = Predicate::compound(
        Type::Or, {part(Op::BeginsWith, tag + QLatin1Char(',')), part(Op::EndsWith, QLatin1Char(',') + tag),
                   part(Op::Contains, QLatin1Char(',') + tag + QLatin1Char(',')), part(Op::EqualTo, tag)});
    return negatedIf(value.operatorIndex == 1, any);
}

bool TagsRowTemplate::isTagCompound(const Predicate& predicate) const {
    // The same sequence as predicateWithValue writes. Part i is tested against operator i, so a
    // change of order there must be made here too.
    static const QList<Op> order{Op::BeginsWith, Op::EndsWith, Op::Contains, Op::EqualTo};
    // The exact size is checked before the loop, so at(i) stays in range.
    if (predicate.type() == Type::Comparison || predicate.type() == Type::Not ||
        predicate.subpredicates().size() != order.size())
        return false;
    for (qsizetype i = 0; i < order.size(); ++i)
        if (!isComparison(*predicate.subpredicates().at(i), {order.at(i)}))
            return false;
    return true;
}

double TagsRowTemplate::matchForPredicate(const Predicate& predicate) const {
    // The four-part OR would otherwise turn into a group of separate rows; Best makes it one tag
    // row, with or without the NOT around it.
    if (isTagCompound(predicate))
        return Best;
    return predicate.type() == Type::Not && predicate.subpredicates().size() == 1 &&
                   isTagCompound(*predicate.subpredicates().first())
               ? Best
               : 0;
}

RowValue TagsRowTemplate::valueForPredicate(const Predicate& predicate) const {
    const bool negated = predicate.type() == Type::Not;
    const Predicate& compound = negated ? *predicate.subpredicates().first() : predicate;
    RowValue value;
    value.operatorIndex = negated ? 1 : 0;
    // Part 3 is the EqualTo one, the only part that holds the tag without added commas.
    value.text = constantText(*compound.subpredicates().at(3));
    return value;
}

// Boolean

QStringList BooleanRowTemplate::choiceTitles() const {
    // Yes comes first, so choice 0 means true; predicateWithValue and valueForPredicate both
    // depend on that.
    return {QStringLiteral("Yes"), QStringLiteral("No")};
}

PredicatePtr BooleanRowTemplate::predicateWithValue(const RowValue& value) const {
    return Predicate::comparison(leftExpression(), Op::EqualTo, Expression::constant(value.choice == 0),
                                 value.modifier);
}

double BooleanRowTemplate::matchForPredicate(const Predicate& predicate) const {
    // A right side that is null, not a constant or not a number scores 0, so comparing with a text
    // is left to become a kept line.
    return isNumberConstant(predicate.rightExpression()) ? baseMatch(predicate, {Op::EqualTo}, 0) : 0;
}

RowValue BooleanRowTemplate::valueForPredicate(const Predicate& predicate) const {
    RowValue value;
    // Only a value equal to 1 reads as Yes; another number reads as No.
    value.choice = predicatevalue::equals(predicate.rightExpression()->constantValue(), 1) ? 0 : 1;
    value.modifier = keptModifier(predicate);
    return value;
}

// Service

ServiceRowTemplate::ServiceRowTemplate() : RowTemplate(QStringLiteral("Service"), QStringLiteral("account.service")) {}

QStringList ServiceRowTemplate::operatorTitles() const {
    return {QStringLiteral("is"), QStringLiteral("is not")};
}

QStringList ServiceRowTemplate::choiceTitles() const {
    QStringList titles;
    // Takes the titles in list order, so an index in the pop-up is also an index into services().
    for (const auto& service : services())
        titles.append(service.second);
    return titles;
}

PredicatePtr ServiceRowTemplate::predicateWithValue(const RowValue& value) const {
    // The choice is turned into an account type and then into the name Account has for it, which
    // is the text stored. An index outside the list gives the first service.
    const int type = services().value(value.choice, services().first()).first;
    return Predicate::comparison(leftExpression(), value.operatorIndex == 1 ? Op::NotEqualTo : Op::EqualTo,
                                 Expression::constant(Account::serviceNameWithType(type)), value.modifier);
}

double ServiceRowTemplate::matchForPredicate(const Predicate& predicate) const {
    // A service the pop-up does not list could not be shown without changing it.
    const double base = baseMatch(predicate, {Op::EqualTo, Op::NotEqualTo}, 0);
    // With a score of 0 the comparison stays a kept node, and its stored predicate is returned
    // unchanged on saving.
    return base > 0 && serviceIndex(constantText(predicate)) >= 0 ? base : 0;
}

RowValue ServiceRowTemplate::valueForPredicate(const Predicate& predicate) const {
    RowValue value;
    value.operatorIndex = predicate.predicateOperator() == Op::NotEqualTo ? 1 : 0;
    // Cannot be -1 after a match, because matchForPredicate refuses names the list does not have.
    value.choice = serviceIndex(constantText(predicate));
    value.modifier = keptModifier(predicate);
    return value;
}

// Title

namespace {
const QList<Op>& titleOperators() {
    // Index for index with operatorTitles: operator 2 is EndsWith and is shown as "ends with".
    static const QList<Op> ops{Op::Contains, Op::BeginsWith, Op::EndsWith, Op::EqualTo};
    return ops;
}
} // namespace

TitleRowTemplate::TitleRowTemplate() : RowTemplate(QStringLiteral("Title"), QStringLiteral("title")) {}

QStringList TitleRowTemplate::operatorTitles() const {
    return {QStringLiteral("contains"), QStringLiteral("begins with"), QStringLiteral("ends with"),
            QStringLiteral("is")};
}

PredicatePtr TitleRowTemplate::predicateWithValue(const RowValue& value) const {
    // An operator index outside the list is written as Contains.
    return Predicate::comparison(leftExpression(), titleOperators().value(value.operatorIndex, Op::Contains),
                                 Expression::constant(value.text), value.modifier, TextOptions);
}

double TitleRowTemplate::matchForPredicate(const Predicate& predicate) const {
    // Only text constants count, and baseMatch wants exactly TextOptions. A stored title == "News"
    // without the case option is therefore not claimed and becomes a kept line.
    return predicate.rightExpression() && predicatevalue::kindOf(predicate.rightExpression()->constantValue()) ==
                                              predicatevalue::Kind::String
               ? baseMatch(predicate, titleOperators(), TextOptions)
               : 0;
}

RowValue TitleRowTemplate::valueForPredicate(const Predicate& predicate) const {
    // indexOf finds the operator because baseMatch accepted only those in the same list.
    return {int(titleOperators().indexOf(predicate.predicateOperator())), constantText(predicate), 0, 0,
            keptModifier(predicate)};
}

// Rule trees

RuleNode RuleNode::group(Predicate::Type type, QList<RuleNode> children) {
    RuleNode node;
    node.kind = Kind::Compound;
    node.compoundType = type;
    node.children = std::move(children);
    return node;
}

const RuleTemplates& RuleTemplates::smartFolderTemplates() {
    // Built on first use and shared from then on; editors hold references to it. A field's index
    // is its position here, and the separator numbers 4 and 7 refer to Title and Tags, so a field
    // inserted before them shifts what they point to.
    static const RuleTemplates templates(
        {std::make_shared<ContainsTextRowTemplate>(QStringLiteral("Content"), QStringLiteral("content.preview_text")),
         std::make_shared<DateIntervalRowTemplate>(QStringLiteral("Date added"), QStringLiteral("date_added")),
         std::make_shared<ContainsTextRowTemplate>(QStringLiteral("URL"), QStringLiteral("url")),
         std::make_shared<ServiceRowTemplate>(), std::make_shared<TitleRowTemplate>(),
         std::make_shared<FolderNameRowTemplate>(QStringLiteral("Folder name"), QStringLiteral("folders.title")),
         std::make_shared<FolderTypeRowTemplate>(QStringLiteral("Folder type"), QStringLiteral("folders.folder_id")),
         std::make_shared<TagsRowTemplate>(QStringLiteral("Tags"), QStringLiteral("tags")),
         std::make_shared<BooleanRowTemplate>(QStringLiteral("Read"), QStringLiteral("is_archived")),
         std::make_shared<BooleanRowTemplate>(QStringLiteral("Starred"), QStringLiteral("is_favorited")),
         std::make_shared<BooleanRowTemplate>(QStringLiteral("Shared"), QStringLiteral("is_shared"))},
        {4, 7});
    return templates;
}

RuleTemplates::RuleTemplates(QList<std::shared_ptr<RowTemplate>> fields, QList<int> separatorsAfter)
    : m_fields(std::move(fields)), m_separatorsAfter(std::move(separatorsAfter)) {}

// Gives the first field with that title, or -1 when there is none.
int RuleTemplates::fieldWithTitle(const QString& title) const {
    for (qsizetype i = 0; i < m_fields.size(); ++i)
        if (m_fields.at(i)->title() == title)
            return int(i);
    return -1;
}

RuleNode RuleTemplates::condition(int field) const {
    RuleNode node;
    node.kind = RuleNode::Kind::Condition;
    // Out of range goes to the nearest field: -1 gives Content (0) and 99 gives Shared (10). There
    // must be at least one field.
    node.field = qBound(0, field, int(m_fields.size()) - 1);
    node.value = m_fields.at(node.field)->defaultValue();
    return node;
}

RuleNode RuleTemplates::nodeForPredicate(const PredicatePtr& predicate) const {
    RuleNode node;
    // Starting as Kept means that each early return below hands back the stored predicate
    // untouched.
    node.kind = RuleNode::Kind::Kept;
    node.kept = predicate;
    if (!predicate)
        return node;
    const bool compound =
        predicate->type() == Type::And || predicate->type() == Type::Or || predicate->type() == Type::Not;
    // A compound begins at 1 because it can always be shown as a group, so a field must score
    // higher to take it. The OR of a tag row does; an OR of two title rules scores 0 everywhere
    // and becomes a group.
    double best = compound ? 1 : 0;
    int bestField = -1;
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const double score = m_fields.at(i)->matchForPredicate(*predicate);
        // Strictly greater, so on equal scores the field earlier in the list wins.
        if (score > best) {
            best = score;
            bestField = int(i);
        }
    }
    if (bestField >= 0) {
        node.kind = RuleNode::Kind::Condition;
        node.field = bestField;
        node.value = m_fields.at(bestField)->valueForPredicate(*predicate);
        // A condition is written from its value alone, so the stored predicate is dropped.
        node.kept.reset();
        return node;
    }
    if (!compound)
        return node;
    // None of: NOT around the OR the rows build, or around whatever else was stored.
    QList<PredicatePtr> parts = predicate->subpredicates();
    // NOT (a OR b) becomes a None group with rows a and b. NOT (a AND b) keeps its AND as one
    // inner group. A NOT that a row can read, such as "not contains text", was already taken
    // above.
    if (predicate->type() == Type::Not && parts.size() == 1 && parts.first()->type() == Type::Or)
        parts = parts.first()->subpredicates();
    RuleNode group = RuleNode::group(predicate->type());
    for (const PredicatePtr& part : parts)
        group.children.append(nodeForPredicate(part));
    return group;
}

RuleNode RuleTemplates::rootForPredicate(const PredicatePtr& predicate) const {
    // No predicate, or one that is just true, gives an empty All group.
    if (!predicate || predicate->type() == Type::True)
        return RuleNode::group(Type::And);
    RuleNode node = nodeForPredicate(predicate);
    if (node.kind == RuleNode::Kind::Compound)
        return node;
    // The root must be a group. A single condition or kept part is put in an All group of one, and
    // so is saved as an AND with one part.
    return RuleNode::group(Type::And, {node});
}

PredicatePtr RuleTemplates::predicateForNode(const RuleNode& node) const {
    switch (node.kind) {
    case RuleNode::Kind::Kept:
        // The same stored predicate goes back, not a rebuilt one.
        return node.kept;
    case RuleNode::Kind::Condition:
        return m_fields.at(node.field)->predicateWithValue(node.value);
    case RuleNode::Kind::Compound:
        break;
    }
    QList<PredicatePtr> parts;
    for (const RuleNode& child : node.children)
        parts.append(predicateForNode(child));
    // None of a and b is written as NOT (a OR b), the shape nodeForPredicate unwraps. A stored NOT
    // around some other single part comes back with an OR of one inside.
    if (node.compoundType == Type::Not)
        return Predicate::compound(Type::Not, {Predicate::compound(Type::Or, parts)});
    return Predicate::compound(node.compoundType, parts);
}
