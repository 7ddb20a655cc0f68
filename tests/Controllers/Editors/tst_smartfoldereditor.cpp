/*
 * Works the smart-folder sheet through its widgets and compares the saved folder, or the untouched
 * model, with what is expected. EditorFixture makes one smart account and opens the sheet on a
 * given folder, or on null for a new one. Saving reports to the delegate before the click returns,
 * so the recorder is read straight afterwards without waiting. Rules are compared in two forms:
 * ruleText for the tree in the editor, and the predicate's format for what was stored. The last
 * test works a RuleEditor alone, without sheet or account.
 */
#include "ModelFixture.h"
#include "RuleEditor.h"
#include "RuleText.h"
#include "SmartFolder.h"
#include "SmartFolderEditorViewController.h"
#include "SmartFolderHooks.h"
#include "WindowSheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

// The smart-folder sheet: where a new folder goes, what the pop-ups show for folders that never
// stored a choice, that Cancel writes nothing, that an empty name cannot be saved, and the rule
// editor's lines as the user works them.

namespace {

// Stays empty after a cancel or a blocked save, so it shows whether a save went through.
struct Recorder : SmartFolderEditorViewControllerDelegate {
    QList<SmartFolder*> finished;
    void smartFolderEditor(SmartFolderEditorViewController*, SmartFolder* folder) override { finished.append(folder); }
};

struct EditorFixture : ModelFixture {
    QMainWindow window;
    Account* smart = nullptr;
    Recorder recorder;

    EditorFixture() {
        // The hooks go in before the account is made. Folders the account may start with are
        // removed by newFolderGoesLast before it sets positions of its own.
        SmartFolderHooks::install();
        smart = account(0);
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    QList<SmartFolder*> folders() const {
        QList<SmartFolder*> out;
        // Objects of other kinds in the relation fail the cast and are left out.
        for (ManagedObject* o : smart->toMany(QStringLiteral("folders")))
            if (auto* s = dynamic_cast<SmartFolder*>(o))
                out.append(s);
        return out;
    }

    // Positions are taken as given, duplicates included, and nothing is saved here; the tests save
    // before they open a sheet.
    SmartFolder* folder(const QString& title, qint64 pos) {
        auto* s = main->insertNewObject<SmartFolder>(SmartFolder::EntityName);
        s->setTitle(title);
        s->setPos(pos);
        s->setFolder_id(QStringLiteral("smart-folder"));
        smart->addToMany(QStringLiteral("folders"), s);
        return s;
    }

    std::unique_ptr<SmartFolderEditorViewController> open(SmartFolder* folder) {
        auto editor = std::make_unique<SmartFolderEditorViewController>(folder, smart);
        editor->setDelegate(&recorder);
        editor->loadView(&window);
        editor->showPanel();
        return editor;
    }
};

// Turns "2,7,3" into 2, 7 and 3. Skipping empty parts matters for an empty text, which would
// otherwise give a single 0 and so one folder instead of none.
QList<qint64> poses(const QString& text) {
    QList<qint64> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.append(part.toLongLong());
    return out;
}

} // namespace

class TestSmartFolderEditor : public QObject {
    Q_OBJECT
private slots:
    void newFolderGoesLast_data();
    void newFolderGoesLast();
    void storedChoicesShownAndSaved_data();
    void storedChoicesShownAndSaved();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void emptyTitleDisablesSaving();
    void ruleEditorLines();
};

// The expected position is one more than the largest, but at least 1: "2,7,3" gives 8, and "-9"
// gives 1 and not -8.
void TestSmartFolderEditor::newFolderGoesLast_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<qint64>("pos");
    QTest::newRow("no folders") << "" << qint64(1);
    QTest::newRow("folders without positions") << "0,0" << qint64(1);
    QTest::newRow("largest not last") << "2,7,3" << qint64(8);
    QTest::newRow("negative only") << "-9" << qint64(1);
}

void TestSmartFolderEditor::newFolderGoesLast() {
    QFETCH(QString, existing);
    QFETCH(qint64, pos);
    EditorFixture f;
    // folders() returns a list of its own, so deleting from the account does not disturb the loop.
    for (SmartFolder* starter : f.folders())
        f.main->deleteObject(starter);
    for (qint64 p : poses(existing))
        f.folder(QStringLiteral("at %1").arg(p), p);
    QVERIFY(f.main->save());

    auto editor = f.open(nullptr);
    QDialog* sheet = editor->smartFolderPanel();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(WindowSheets::openSheets(&f.window), QList<QWidget*>{sheet});
    // A new folder starts with one condition.
    QCOMPARE(ruleText(editor->predicateEditor()->root()), QStringLiteral("All(Content contains text )"));
    QTest::keyClicks(editor->titleTextField(), QStringLiteral("Recent"));
    editor->notificationCheckBox()->setChecked(true);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);

    QCOMPARE(f.recorder.finished.size(), 1);
    SmartFolder* made = f.recorder.finished.first();
    QCOMPARE(made->title(), QStringLiteral("Recent"));
    QCOMPARE(made->pos(), pos);
    QCOMPARE(made->folder_id(), QStringLiteral("smart-folder"));
    QCOMPARE(made->account(), f.smart);
    QVERIFY(made->showNotification());
    // The editor's top line is a group, so even a single condition is stored inside an AND.
    QCOMPARE(made->predicate()->format(), QStringLiteral(R"(AND(content.preview_text CONTAINS[c] ""))"));
    QVERIFY(!sheet->isVisible());
    QVERIFY(editor->smartFolder() == nullptr);
    QVERIFY(f.folders().contains(made));
}

void TestSmartFolderEditor::storedChoicesShownAndSaved_data() {
    QTest::addColumn<qint64>("group");
    QTest::addColumn<qint64>("sort");
    QTest::addColumn<qint64>("badge");
    QTest::addColumn<qint64>("shownGroup");
    QTest::addColumn<qint64>("shownSort");
    QTest::newRow("never stored") << qint64(0) << qint64(0) << qint64(1) << qint64(3) << qint64(1);
    QTest::newRow("no grouping, oldest first") << qint64(1) << qint64(2) << qint64(0) << qint64(1) << qint64(2);
    QTest::newRow("by source, by title") << qint64(2) << qint64(3) << qint64(1) << qint64(2) << qint64(3);
}

void TestSmartFolderEditor::storedChoicesShownAndSaved() {
    QFETCH(qint64, group);
    QFETCH(qint64, sort);
    QFETCH(qint64, badge);
    QFETCH(qint64, shownGroup);
    QFETCH(qint64, shownSort);
    EditorFixture f;
    SmartFolder* folder = f.folder(QStringLiteral("Mine"), 5);
    folder->setGroupIndex(group);
    folder->setSortIndex(sort);
    folder->setBadgeIndex(badge);
    // The predicate is a bare comparison without a group. The editor shows it under an "All" line,
    // and saving writes it back as AND(is_favorited == YES).
    QVERIFY(folder->setPredicate(Predicate::parse(QStringLiteral("is_favorited == YES"))));
    QVERIFY(f.main->save());

    auto editor = f.open(folder);
    QCOMPARE(editor->titleTextField()->text(), QStringLiteral("Mine"));
    QCOMPARE(ruleText(editor->predicateEditor()->root()), QStringLiteral("All(Starred Yes)"));
    // Compares the data behind the entry, not its place in the pop-up.
    QCOMPARE(editor->groupByPopUpButton()->currentData().toLongLong(), shownGroup);
    QCOMPARE(editor->sortPopUpButton()->currentData().toLongLong(), shownSort);
    QCOMPARE(editor->badgePopUpButton()->currentData().toLongLong(), badge);
    QVERIFY(editor->saveButton()->isEnabled());
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);

    QCOMPARE(f.recorder.finished, QList<SmartFolder*>{folder});
    // Saving without touching the pop-ups stores what they showed, so in the first row group 0
    // becomes 3 and sort 0 becomes 1.
    QCOMPARE(folder->groupIndex(), shownGroup);
    QCOMPARE(folder->sortIndex(), shownSort);
    QCOMPARE(folder->badgeIndex(), badge);
    QCOMPARE(folder->pos(), qint64(5)); // an edited folder keeps its place
    QCOMPARE(folder->predicate()->format(), QStringLiteral("AND(is_favorited == YES)"));
}

void TestSmartFolderEditor::cancelWritesNothing_data() {
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("new folder, Cancel") << false << false;
    QTest::newRow("new folder, Escape") << false << true;
    QTest::newRow("edited folder, Cancel") << true << false;
    QTest::newRow("edited folder, Escape") << true << true;
}

void TestSmartFolderEditor::cancelWritesNothing() {
    QFETCH(bool, existing);
    QFETCH(bool, byEscape);
    EditorFixture f;
    // Null opens the sheet for a new folder; the checks on an existing one at the end are then
    // skipped.
    SmartFolder* folder = existing ? f.folder(QStringLiteral("Mine"), 4) : nullptr;
    if (folder)
        QVERIFY(folder->setPredicate(Predicate::parse(QStringLiteral("is_favorited == YES"))));
    QVERIFY(f.main->save());
    // Taken after the save, so only the sheet can make a difference.
    const qsizetype before = f.folders().size();
    const QString predicateBefore = folder ? folder->predicate()->format() : QString();

    auto editor = f.open(folder);
    // Title, rules and checkbox are all changed, as a cancel that forgot one of them would
    // otherwise go unnoticed. The empty path given to addCondition means the top group.
    QTest::keyClicks(editor->titleTextField(), QStringLiteral(" changed"));
    editor->predicateEditor()->addCondition({});
    editor->notificationCheckBox()->setChecked(true);
    if (byEscape)
        QTest::keyClick(editor->titleTextField(), Qt::Key_Escape);
    else
        QTest::mouseClick(editor->smartFolderPanel()->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                          Qt::LeftButton);

    QVERIFY(!editor->smartFolderPanel()->isVisible());
    QVERIFY(f.recorder.finished.isEmpty());
    QCOMPARE(f.folders().size(), before);
    // This also catches a new folder that was put into the model for the sheet and left there.
    QVERIFY(!f.main->hasChanges());
    if (folder) {
        QCOMPARE(folder->title(), QStringLiteral("Mine"));
        QCOMPARE(folder->predicate()->format(), predicateBefore);
        QVERIFY(!folder->showNotification());
    }
}

void TestSmartFolderEditor::emptyTitleDisablesSaving() {
    EditorFixture f;
    auto editor = f.open(nullptr);
    QPushButton* save = editor->saveButton();
    QVERIFY(!save->isEnabled());
    QTest::keyClick(editor->titleTextField(), Qt::Key_A);
    QVERIFY(save->isEnabled());
    QTest::keyClick(editor->titleTextField(), Qt::Key_B);
    // Takes away only the B. The A keeps Save enabled, and the next Backspace empties the field.
    QTest::keyClick(editor->titleTextField(), Qt::Key_Backspace);
    QVERIFY(save->isEnabled());
    QTest::keyClick(editor->titleTextField(), Qt::Key_Backspace);
    QVERIFY(!save->isEnabled());
    QVERIFY(!editor->canSaveSmartFolder());
    // Return in the empty field saves nothing either.
    const qsizetype before = f.folders().size();
    QTest::keyClick(editor->titleTextField(), Qt::Key_Return);
    // The direct call passes by the disabled button, so the method itself has to refuse an empty
    // title.
    editor->saveSmartFolder();
    QVERIFY(f.recorder.finished.isEmpty());
    QCOMPARE(f.folders().size(), before);
}

void TestSmartFolderEditor::ruleEditorLines() {
    RuleEditor editor(RuleTemplates::smartFolderTemplates());
    editor.resize(700, 400);
    editor.show();
    editor.addCondition({});
    // rowWidgets() lists the lines from top to bottom: row 0 is the top group and row 1 its first
    // condition.
    QCOMPARE(editor.rowWidgets().size(), qsizetype(2));
    QWidget* line = editor.rowWidgets().at(1);

    // The field pop-up: the fields in order, a separator after Title and after Tags.
    auto* fields = line->findChild<QComboBox*>(QStringLiteral("fieldPopUp"));
    QVERIFY(fields);
    QStringList items;
    // A combo box counts separators as items and marks them by this accessible description, so
    // they are written as "-" to check their places.
    for (int i = 0; i < fields->count(); ++i)
        items << (fields->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")
                      ? QStringLiteral("-")
                      : fields->itemText(i));
    QCOMPARE(items, (QStringList{"Content", "Date added", "URL", "Service", "Title", "-", "Folder name", "Folder type",
                                 "Tags", "-", "Read", "Starred", "Shared"}));

    // Choosing Date added gives a number and a unit; 3 days in the last.
    fields->setCurrentIndex(fields->findText(QStringLiteral("Date added")));
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends it itself.
    emit fields->activated(fields->currentIndex());
    // Fetched again because the line now holds other widgets, and pointers taken before the change
    // may no longer be valid.
    line = editor.rowWidgets().at(1);
    auto* number = line->findChild<QDoubleSpinBox*>(QStringLiteral("numberField"));
    auto* units = line->findChild<QComboBox*>(QStringLiteral("unitPopUp"));
    QVERIFY(number && units);
    QVERIFY(!line->findChild<QLineEdit*>(QStringLiteral("valueField")));
    number->setValue(3);
    QCOMPARE(ruleText(editor.root()), QStringLiteral("All(Date added is in the last 3 days)"));
    // The second unit turns days into weeks, and the second operator below turns "is in the last"
    // into "is not in the last".
    units->setCurrentIndex(1);
    auto* ops = line->findChild<QComboBox*>(QStringLiteral("operatorPopUp"));
    ops->setCurrentIndex(1);
    QCOMPARE(ruleText(editor.root()), QStringLiteral("All(Date added is not in the last 3 weeks)"));

    // A flag has no operator, only Yes or No.
    editor.addCondition({0});
    line = editor.rowWidgets().at(2);
    fields = line->findChild<QComboBox*>(QStringLiteral("fieldPopUp"));
    fields->setCurrentIndex(fields->findText(QStringLiteral("Starred")));
    emit fields->activated(fields->currentIndex());
    line = editor.rowWidgets().at(2);
    QVERIFY(!line->findChild<QComboBox*>(QStringLiteral("operatorPopUp")));
    line->findChild<QComboBox*>(QStringLiteral("choicePopUp"))->setCurrentIndex(1);

    // + on a line adds after it; its menu adds a group; - removes; the top line has no -.
    auto* add = editor.rowWidgets().at(1)->findChild<QToolButton*>(QStringLiteral("addButton"));
    // The second menu entry puts a group after row 1, with a condition of its own. The rows are
    // then the top line, Date added, the group, its condition and Starred.
    add->menu()->actions().at(1)->trigger();
    QCOMPARE(ruleText(editor.root()),
             QStringLiteral("All(Date added is not in the last 3 weeks; All(Content contains text ); Starred No)"));
    auto* group = editor.rowWidgets().at(2)->findChild<QComboBox*>(QStringLiteral("groupPopUp"));
    // The third entry is None, which shows in the next comparison.
    group->setCurrentIndex(2);
    // Row 3 is the condition inside the group, so the added line lands in that group and not at
    // the top level.
    QTest::mouseClick(editor.rowWidgets().at(3)->findChild<QToolButton*>(QStringLiteral("addButton")), Qt::LeftButton);
    QCOMPARE(ruleText(editor.root()), QStringLiteral("All(Date added is not in the last 3 weeks; "
                                                     "None(Content contains text ; Content contains text ); Starred No)"));
    QTest::mouseClick(editor.rowWidgets().at(1)->findChild<QToolButton*>(QStringLiteral("removeButton")),
                      Qt::LeftButton);
    // A wait of 0 still handles pending events, so work put off by the click is done before the
    // tree is read.
    QTest::qWait(0);
    QCOMPARE(ruleText(editor.root()),
             QStringLiteral("All(None(Content contains text ; Content contains text ); Starred No)"));
    // The top line does carry the button, but disabled.
    QVERIFY(!editor.rowWidgets().at(0)->findChild<QToolButton*>(QStringLiteral("removeButton"))->isEnabled());
    // The top line, the None group, its two conditions and Starred make five.
    QCOMPARE(editor.rowWidgets().size(), qsizetype(5));
}

QTEST_MAIN(TestSmartFolderEditor)
#include "tst_smartfoldereditor.moc"
