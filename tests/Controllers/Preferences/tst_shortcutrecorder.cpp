/*
 * Drives an SRRecorderControl inside a real, active dialog and checks what it stores, shows,
 * announces and writes back. The _data slots list start states, inputs and expected outcomes, and
 * the slot of the same name runs once per row. init() builds a fresh dialog, recorder and text
 * field for each run and cleanup() destroys them, so no recorder state carries over.
 * CountingDelegate supplies the yes or no answers the recorder asks for and counts ended
 * recordings, while Holder plays the bound object in the binding test. Most checks compare values
 * through keyOf(), which reduces a value to its key code and modifier flags.
 */
#include "KeyValueObserving.h"
#include "SRRecorderControl.h"
#include "ShortcutKeyCodes.h"

#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace shortcutkeys;

namespace {

// Builds a value in the form the recorder takes: a map of key code and flags. The flags go in as a
// quint64 variant, the type the masks have throughout these tests.
QVariantMap shortcut(int keyCode, quint64 flags) {
    return {{QStringLiteral("keyCode"), keyCode}, {QStringLiteral("modifierFlags"), QVariant::fromValue(flags)}};
}

// Key code and modifier bits of a value, the only entries readers use; (-1, 0) for none.
std::pair<int, quint64> keyOf(const QVariant& value) {
    // No value must stay distinct from a map that lacks a key code, since toInt() turns a missing
    // entry into 0. Hence -1 here.
    if (!value.isValid())
        return {-1, 0};
    const QVariantMap map = value.toMap();
    // Flags that cannot be read become all ones, which equals no mask used in the tables, so a
    // malformed value fails the comparison instead of passing as "no modifiers".
    return {map.value(QStringLiteral("keyCode")).toInt(),
            flagsOf(map.value(QStringLiteral("modifierFlags"))).value_or(~quint64(0))};
}

// Starts permissive: recording may begin, no shortcut is vetoed, and the modifier rules stay in
// force. A test flips one flag before the step that makes the recorder ask.
struct CountingDelegate : SRRecorderControlDelegate {
    bool allowBegin = true;
    bool veto = false;
    bool unconditional = false;
    int ended = 0;
    int asked = 0;
    bool shortcutRecorderShouldBeginRecording(SRRecorderControl*) override { return allowBegin; }
    bool shortcutRecorderShouldUnconditionallyAllowModifierFlags(SRRecorderControl*, quint64, quint16) override {
        return unconditional;
    }
    bool shortcutRecorderCanRecordShortcut(SRRecorderControl*, const QVariantMap&) override {
        ++asked;
        return !veto;
    }
    // Counts every end alike, whether the recording was cancelled, cleared, stored or cut short by
    // a loss of focus. Tests tell these apart by the value left behind.
    void shortcutRecorderDidEndRecording(SRRecorderControl*) override { ++ended; }
};

// A settings-like object: one key, every write counted and announced.
struct Holder : KeyValueCoding {
    // A test can assign this directly to seed the holder; that neither raises writes nor notifies
    // the registry. Changes the recorder should notice have to go through setValueForKey().
    QVariant shortcut;
    int writes = 0;
    KeyValueObserverRegistry registry;
    QVariant valueForKey(const QString& key) const override {
        return key == QLatin1String("shortcut") ? shortcut : QVariant();
    }
    bool hasKey(const QString& key) const override { return key == QLatin1String("shortcut"); }
    bool setValueForKey(const QVariant& value, const QString& key) override {
        if (key != QLatin1String("shortcut"))
            return false;
        // Counts a write even when the new value equals the old one, which is how the binding test
        // sees an unchanged shortcut being written back.
        ++writes;
        // The two notices must bracket the assignment: at the first an observer can still read the
        // old value through valueForKey(), at the second it already reads the new one.
        registry.willChangeValueForKey(this, key);
        shortcut = value;
        registry.didChangeValueForKey(this, key);
        return true;
    }
};

} // namespace

// The recorder in a dialog beside a text field, with two window shortcuts that must never fire
// while a combination is being recorded.
class TestShortcutRecorder : public QObject {
    Q_OBJECT

    std::unique_ptr<QDialog> m_dialog;
    // The dialog owns both widgets as their parent, so these pointers are valid only from init()
    // to cleanup() and must not be deleted here.
    SRRecorderControl* m_recorder = nullptr;
    QLineEdit* m_field = nullptr;
    // Lives in the test object, so it outlives every recorder that points to it. init() assigns
    // fresh contents and the address stays the same.
    CountingDelegate m_delegate;
    int m_windowShortcutsFired = 0;

private Q_SLOTS:
    // QTest calls this before every data row, not just once per test function, so each row starts
    // with an idle recorder, zeroed counters and default modifier rules.
    void init() {
        m_dialog = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(m_dialog.get());
        m_recorder = new SRRecorderControl(m_dialog.get());
        m_field = new QLineEdit(m_dialog.get());
        layout->addWidget(m_recorder);
        layout->addWidget(m_field);
        m_delegate = CountingDelegate();
        m_recorder->setDelegate(&m_delegate);
        m_windowShortcutsFired = 0;
        // The same combinations appear as rows in keys_data(). If the recorder let one through
        // while recording, the action would trigger and raise the counter that keys() expects to
        // be 0.
        for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_J)}) {
            auto* action = new QAction(m_dialog.get());
            action->setShortcut(keys);
            connect(action, &QAction::triggered, this, [this] { ++m_windowShortcutsFired; });
            m_dialog->addAction(action);
        }
        m_dialog->show();
        // Keyboard focus and window shortcuts work only in the active window, so without this wait
        // the key and focus checks would depend on timing.
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    }
    // Deletes the recorder, the field and the actions along with the dialog. The raw pointers are
    // stale until the next init().
    void cleanup() { m_dialog.reset(); }

    // Key clicks from a start state: idle or recording, with or without focus and a value.
    void keys_data() {
        // Each row gives the start state, the keys to click one after another, and the state
        // expected after the last click. The types streamed into a row must match the columns
        // exactly, which is why a zero is written as quint64(0).
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("allowsEmpty");
        QTest::addColumn<bool>("veto");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("recordingAfter");
        QTest::addColumn<int>("keyCode"); // the value after: -1 none
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<int>("ended"); // times the delegate heard the end
        // The value before each row: Ctrl+R.
        QTest::newRow("Escape cancels") << true << true << false << false << QKeySequence(Qt::Key_Escape)
                                        << false << 15 << CommandKeyMask << 1;
        // A modifier turns the cancelling key into an ordinary one: plain Escape keeps key code
        // 15, while with Ctrl its own code 53 is stored.
        QTest::newRow("Ctrl+Escape records") << true << true << false << false
                                             << QKeySequence(Qt::CTRL | Qt::Key_Escape) << false << 53
                                             << CommandKeyMask << 1;
        QTest::newRow("Backspace clears") << true << true << false << false << QKeySequence(Qt::Key_Backspace)
                                          << false << -1 << quint64(0) << 1;
        QTest::newRow("Delete clears") << true << true << false << false << QKeySequence(Qt::Key_Delete) << false
                                       << -1 << quint64(0) << 1;
        // As with Escape, the modifier decides: plain Backspace leaves no value, while with Ctrl
        // its code 51 is stored.
        QTest::newRow("Ctrl+Backspace records") << true << true << false << false
                                                << QKeySequence(Qt::CTRL | Qt::Key_Backspace) << false << 51
                                                << CommandKeyMask << 1;
        // With no modifier held and empty modifiers not allowed, K is no valid shortcut. Recording
        // goes on, the old value stays and the delegate hears no end.
        QTest::newRow("plain letter passed on") << true << true << false << false << QKeySequence(Qt::Key_K)
                                                << true << 15 << CommandKeyMask << 0;
        QTest::newRow("plain letter with empty modifiers allowed")
            << true << true << true << false << QKeySequence(Qt::Key_K) << false << 40 << quint64(0) << 1;
        // The combination satisfies the modifier rules, so it is the delegate's refusal that keeps
        // recording on and leaves Ctrl+R in place.
        QTest::newRow("veto keeps recording") << true << true << false << true
                                              << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K) << true << 15
                                              << CommandKeyMask << 0;
        QTest::newRow("Ctrl+Shift+J") << true << true << false << false
                                      << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J) << false << 38
                                      << (CommandKeyMask | ShiftKeyMask) << 1;
        // Shows how Qt's modifiers map to the stored flags: Alt becomes OptionKeyMask and Meta
        // becomes ControlKeyMask, while Ctrl in the other rows becomes CommandKeyMask.
        QTest::newRow("Alt+Meta+F5") << true << true << false << false
                                     << QKeySequence(Qt::ALT | Qt::META | Qt::Key_F5) << false << 96
                                     << (OptionKeyMask | ControlKeyMask) << 1;
        // Qt reports the shifted symbol, Key_At, rather than the digit, yet the stored code has to
        // be that of the physical key, 19. Shift alone also counts as a modifier here, since empty
        // modifiers are not allowed.
        QTest::newRow("Shift+2 is the 2 key") << true << true << false << false
                                              << QKeySequence(Qt::SHIFT | Qt::Key_At) << false << 19
                                              << ShiftKeyMask << 1;
        QTest::newRow("the keypad bit is not stored")
            << true << true << false << false
            << QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_5) << false << 23
            << CommandKeyMask << 1;
        QTest::newRow("Space starts when focused and idle") << false << true << false << false
                                                            << QKeySequence(Qt::Key_Space) << true << 15
                                                            << CommandKeyMask << 0;
        QTest::newRow("Space with a modifier starts too") << false << true << false << false
                                                          << QKeySequence(Qt::SHIFT | Qt::Key_Space) << true
                                                          << 15 << CommandKeyMask << 0;
        // The key goes to the text field instead, so the recorder must stay idle and keep its
        // value.
        QTest::newRow("Space unfocused does nothing") << false << false << false << false
                                                      << QKeySequence(Qt::Key_Space) << false << 15
                                                      << CommandKeyMask << 0;
        // Three clicks in a row: K, Ctrl+K and Backspace. Empty modifiers are allowed so that only
        // the idle state can explain why K is not stored, and Backspace must not clear the value
        // either.
        QTest::newRow("idle: other keys do nothing")
            << false << true << true << false << QKeySequence(QKeyCombination(Qt::Key_K), Qt::CTRL | Qt::Key_K, QKeyCombination(Qt::Key_Backspace))
            << false << 15 << CommandKeyMask << 0;
        // The key that starts recording when idle must be stored as key code 49 when recording is
        // already on, so the state has to be checked before the key is given its starting role.
        QTest::newRow("Space while recording is a key") << true << true << true << false
                                                        << QKeySequence(Qt::Key_Space) << false << 49
                                                        << quint64(0) << 1;
        QTest::newRow("Tab while recording") << true << true << true << false << QKeySequence(Qt::Key_Tab)
                                             << false << 48 << quint64(0) << 1;
        // Qt delivers Shift+Tab as Key_Backtab, which has to end up with the same key code as Tab,
        // 48, plus the Shift flag.
        QTest::newRow("Shift+Tab while recording") << true << true << true << false
                                                   << QKeySequence(Qt::SHIFT | Qt::Key_Backtab) << false << 48
                                                   << ShiftKeyMask << 1;
        // The recorded shortcut equals the value set beforehand, so the value alone proves little.
        // The single end and the untouched window shortcut counter carry this row.
        QTest::newRow("Ctrl+R, a window shortcut, while recording")
            << true << true << false << false << QKeySequence(Qt::CTRL | Qt::Key_R) << false << 15
            << CommandKeyMask << 1;
        QTest::newRow("J, a window shortcut, while recording")
            << true << true << true << false << QKeySequence(Qt::Key_J) << false << 38 << quint64(0) << 1;
        // The first three combinations have no key code and must be skipped without ending the
        // recording. The fourth, Ctrl+K, is then stored as 40, with one end in total. Four is also
        // the most keys a QKeySequence can hold.
        QTest::newRow("keys outside the table, then one inside")
            << true << true << false << false
            << QKeySequence(Qt::CTRL | Qt::Key_Eacute, Qt::CTRL | Qt::Key_MediaPlay, Qt::CTRL | Qt::Key_F24,
                            Qt::CTRL | Qt::Key_K)
            << false << 40 << CommandKeyMask << 1;
        // Empty modifiers are allowed here, so the missing key code is what keeps these two keys
        // from being recorded, not the modifier rule.
        QTest::newRow("keys outside the table only")
            << true << true << true << false << QKeySequence(QKeyCombination(Qt::Key_Eacute), QKeyCombination(Qt::Key_VolumeUp)) << true << 15
            << CommandKeyMask << 0;
    }
    void keys() {
        QFETCH(bool, recording);
        QFETCH(bool, focused);
        QFETCH(bool, allowsEmpty);
        QFETCH(bool, veto);
        QFETCH(QKeySequence, keys);
        QFETCH(bool, recordingAfter);
        QFETCH(int, keyCode);
        QFETCH(quint64, flags);
        QFETCH(int, ended);
        m_delegate.veto = veto;
        // All four modifiers are allowed and none is required. Requiring none matters, as allowing
        // empty modifiers together with a required one is refused.
        QVERIFY(m_recorder->setAllowedModifierFlags(ModifierMask, 0, allowsEmpty));
        m_recorder->setObjectValue(shortcut(15, CommandKeyMask));
        QWidget* target = focused ? static_cast<QWidget*>(m_recorder) : m_field;
        target->setFocus();
        // Focus must settle before recording begins, because a focus change during recording ends
        // it.
        QTRY_VERIFY(target->hasFocus());
        if (recording)
            QVERIFY(m_recorder->beginRecording());
        // Created after beginRecording(), so the signal for that start is not counted and only
        // changes caused by the keys are.
        QSignalSpy changes(m_recorder, &SRRecorderControl::recordingChanged);
        // A QKeySequence serves here as a list of separate clicks. Each goes to whatever has focus
        // at that moment, so if a key such as Tab moved focus away, the following keys would miss
        // the recorder too.
        for (int i = 0; i < keys.count(); ++i)
            QTest::keyClick(QApplication::focusWidget(), keys[i].key(), keys[i].keyboardModifiers());
        QCOMPARE(m_recorder->isRecording(), recordingAfter);
        QCOMPARE(keyOf(m_recorder->objectValue()), std::make_pair(keyCode, flags));
        QCOMPARE(m_delegate.ended, ended);
        // One signal if the state differs from the start, otherwise none. Escape while recording
        // goes from true to false and gives 1; a vetoed key leaves it true and gives 0.
        QCOMPARE(changes.size(), recording != recordingAfter ? 1 : 0);
        // Nothing of the window answered a key meant for the recorder: no shortcut, no Escape,
        // no focus move.
        QCOMPARE(m_windowShortcutsFired, 0);
        // A QDialog closes on Escape, so a hidden dialog would mean that the key had reached it.
        QVERIFY(m_dialog->isVisible());
        // Tab and Shift+Tab would normally move focus to the neighbouring widget.
        QVERIFY(target->hasFocus());
    }

    // Who may refuse: the flags the rules allow, and the delegate that lifts them.
    void modifierRules_data() {
        QTest::addColumn<quint64>("allowed");
        QTest::addColumn<quint64>("required");
        QTest::addColumn<bool>("allowsEmpty");
        QTest::addColumn<bool>("unconditional");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("valid");
        QTest::newRow("none, empty not allowed") << ModifierMask << quint64(0) << false << false << quint64(0)
                                                 << false;
        QTest::newRow("none, empty allowed") << ModifierMask << quint64(0) << true << false << quint64(0) << true;
        // Shift is allowed and not empty, but it does not contain the required Command flag.
        QTest::newRow("required missing") << ModifierMask << CommandKeyMask << false << false << ShiftKeyMask
                                          << false;
        QTest::newRow("required present") << ModifierMask << CommandKeyMask << false << false
                                          << (CommandKeyMask | ShiftKeyMask) << true;
        // Every flag has to be allowed: Command is, but Option lies outside the allowed Command
        // and Shift, so the whole combination fails.
        QTest::newRow("flag not allowed") << (CommandKeyMask | ShiftKeyMask) << quint64(0) << false << false
                                          << (CommandKeyMask | OptionKeyMask) << false;
        // Bits outside the four modifiers are dropped before the rules apply. What remains is
        // CommandKeyMask, which is allowed.
        QTest::newRow("Caps Lock and device bits ignored")
            << CommandKeyMask << quint64(0) << false << false << (CommandKeyMask | 0x10000 | 0x8) << true;
        // After the extra bit is dropped nothing remains, so this counts as empty and fails like
        // the first row.
        QTest::newRow("only Caps Lock is none") << ModifierMask << quint64(0) << false << false
                                                << quint64(0x10000) << false;
        // Option is neither allowed nor does it include the required Command, so it breaks two
        // rules at once and passes only because the delegate says so.
        QTest::newRow("the delegate lifts the rules")
            << CommandKeyMask << CommandKeyMask << false << true << OptionKeyMask << true;
    }
    void modifierRules() {
        QFETCH(quint64, allowed);
        QFETCH(quint64, required);
        QFETCH(bool, allowsEmpty);
        QFETCH(bool, unconditional);
        QFETCH(quint64, flags);
        QFETCH(bool, valid);
        m_delegate.unconditional = unconditional;
        QVERIFY(m_recorder->setAllowedModifierFlags(allowed, required, allowsEmpty));
        // The rules concern the flags, so the key code is fixed at 0 for every row.
        QCOMPARE(m_recorder->areModifierFlagsValid(flags, 0), valid);
    }

    // Masks that contradict each other are refused with the error and leave the rules as they were.
    void modifierArgumentErrors_data() {
        QTest::addColumn<quint64>("allowed");
        QTest::addColumn<quint64>("required");
        QTest::addColumn<bool>("allowsEmpty");
        QTest::addColumn<QString>("message"); // empty: taken
        // The message gives the masks as decimal numbers: 524288 is OptionKeyMask, and 1179648 is
        // CommandKeyMask and ShiftKeyMask combined, 1048576 + 131072.
        QTest::newRow("required not allowed")
            << (CommandKeyMask | ShiftKeyMask) << OptionKeyMask << false
            << QStringLiteral("Required flags (524288) MUST be allowed (1179648)");
        // A shortcut without modifiers could never contain a required one, so the two settings
        // cannot hold together.
        QTest::newRow("empty with required")
            << ModifierMask << CommandKeyMask << true
            << QStringLiteral("Empty modifier flags MUST be disallowed if required modifier flags are not empty.");
        QTest::newRow("masks cut to the four bits") << (ModifierMask | 0x10000) << (CommandKeyMask | 0x10000)
                                                    << false << QString();
    }
    void modifierArgumentErrors() {
        QFETCH(quint64, allowed);
        QFETCH(quint64, required);
        QFETCH(bool, allowsEmpty);
        QFETCH(QString, message);
        // Sets known rules that differ from those in every row, so a refused call that still
        // changed something would show in the checks below.
        QVERIFY(m_recorder->setAllowedModifierFlags(ShiftKeyMask, 0, false));
        Error error;
        // An expected message doubles as the expected result: with an empty one the call must
        // return true and leave the error null, otherwise it must return false and fill it in.
        QCOMPARE(m_recorder->setAllowedModifierFlags(allowed, required, allowsEmpty, &error), message.isEmpty());
        QCOMPARE(error.isNull(), message.isEmpty());
        if (message.isEmpty()) {
            // The accepted masks are read back without bit 0x10000, which the row adds to both.
            QCOMPARE(m_recorder->allowedModifierFlags(), allowed & ModifierMask);
            QCOMPARE(m_recorder->requiredModifierFlags(), required & ModifierMask);
        } else {
            QCOMPARE(error.localizedDescription(), message);
            QCOMPARE(m_recorder->allowedModifierFlags(), ShiftKeyMask);
            QCOMPARE(m_recorder->requiredModifierFlags(), quint64(0));
            QCOMPARE(m_recorder->allowsEmptyModifierFlags(), false);
        }
    }

    // Press on a button, release somewhere: only a release on the pressed button acts.
    void mouse_data() {
        // Press and release points are given by name and turned into positions by place() in
        // mouse(). Key code 15 means the old value survived, -1 that it was removed.
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("pressOn");
        QTest::addColumn<QString>("releaseOn");
        QTest::addColumn<bool>("recordingAfter");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<int>("ended");
        QTest::newRow("click starts") << false << "label" << "label" << true << 15 << 0;
        QTest::newRow("click released outside") << false << "label" << "outside" << false << 15 << 0;
        QTest::newRow("snap-back keeps the old value") << true << "snapBack" << "snapBack" << false << 15 << 1;
        // Releasing elsewhere abandons the press: recording goes on and nothing is reported. The
        // label, though a button when idle, must not react here either.
        QTest::newRow("snap-back released outside") << true << "snapBack" << "label" << true << 15 << 0;
        QTest::newRow("snap-back released on clear") << true << "snapBack" << "clear" << true << 15 << 0;
        QTest::newRow("clear removes") << true << "clear" << "clear" << false << -1 << 1;
        QTest::newRow("clear released outside") << true << "clear" << "outside" << true << 15 << 0;
        QTest::newRow("clear released on snap-back") << true << "clear" << "snapBack" << true << 15 << 0;
        QTest::newRow("label while recording is no button") << true << "label" << "label" << true << 15 << 0;
    }
    void mouse() {
        QFETCH(bool, recording);
        QFETCH(QString, pressOn);
        QFETCH(QString, releaseOn);
        QFETCH(bool, recordingAfter);
        QFETCH(int, keyCode);
        QFETCH(int, ended);
        // A fixed width puts the buttons at known places, clear of the label point used below. At
        // 200 the snap-back button starts at x = 165 and the clear button at 182.
        m_recorder->setFixedWidth(200);
        m_recorder->setObjectValue(shortcut(15, CommandKeyMask));
        m_recorder->setFocus();
        if (recording)
            QVERIFY(m_recorder->beginRecording());
        const auto place = [this](const QString& where) {
            if (where == QLatin1String("snapBack"))
                return m_recorder->snapBackButtonRect().center().toPoint();
            if (where == QLatin1String("clear"))
                return m_recorder->clearButtonRect().center().toPoint();
            // Lies beyond the right and bottom edges, at x = 220 for this width. The release is
            // still sent to the recorder, as happens when a drag that began on a widget ends
            // outside it.
            if (where == QLatin1String("outside"))
                return QPoint(m_recorder->width() + 20, m_recorder->height() + 20);
            // Far to the left of both buttons, so it hits the label.
            return QPoint(20, 10);
        };
        QTest::mousePress(m_recorder, Qt::LeftButton, {}, place(pressOn));
        QTest::mouseRelease(m_recorder, Qt::LeftButton, {}, place(releaseOn));
        QCOMPARE(m_recorder->isRecording(), recordingAfter);
        QCOMPARE(keyOf(m_recorder->objectValue()).first, keyCode);
        QCOMPARE(m_delegate.ended, ended);
    }

    // The buttons sit at the right edge; without a value there is no clear button.
    void buttonGeometry() {
        m_recorder->setFixedWidth(200);
        m_recorder->setObjectValue(shortcut(15, CommandKeyMask));
        // With a value, the clear button fills the last 18 pixels, 182 to 200, and the snap-back
        // button the 17 before it, 165 to 182.
        QCOMPARE(m_recorder->clearButtonRect(), QRectF(182, 0, 18, 20));
        QCOMPARE(m_recorder->snapBackButtonRect(), QRectF(165, 0, 17, 20));
        m_recorder->setObjectValue(QVariant());
        // Without a value the clear button shrinks to zero width at x = 195, so no click can land
        // on it. The snap-back button keeps its width and moves 13 pixels right to end there: 178
        // + 17 = 195.
        QCOMPARE(m_recorder->clearButtonRect(), QRectF(195, 0, 0, 20));
        QCOMPARE(m_recorder->snapBackButtonRect(), QRectF(178, 0, 17, 20));
    }

    // The delegate refuses to begin, and a second begin is a no-op that says yes.
    void beginning() {
        m_delegate.allowBegin = false;
        QVERIFY(!m_recorder->beginRecording());
        QVERIFY(!m_recorder->isRecording());
        m_delegate.allowBegin = true;
        QVERIFY(m_recorder->beginRecording());
        // The second call returns true because recording is on, and it must not start a second
        // recording: the count of ends below is 1.
        QVERIFY(m_recorder->beginRecording());
        QVERIFY(m_recorder->isRecording());
        // Ending when not recording does nothing.
        m_recorder->endRecording();
        m_recorder->endRecording();
        QCOMPARE(m_delegate.ended, 1);
    }

    // Another window taking the keyboard ends recording, keeping the value.
    void deactivationEndsRecording() {
        m_recorder->setObjectValue(shortcut(15, CommandKeyMask));
        m_recorder->setFocus();
        QVERIFY(m_recorder->beginRecording());
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // Losing the active window reaches the recorder through events, so the check polls instead
        // of testing once.
        QTRY_VERIFY(!m_recorder->isRecording());
        QCOMPARE(m_delegate.ended, 1);
        QCOMPARE(keyOf(m_recorder->objectValue()), std::make_pair(15, CommandKeyMask));
        // Focus moving within the window ends it too.
        m_dialog->activateWindow();
        // The dialog has to be active again before setFocus() can give the recorder real focus;
        // otherwise there would be no focus to lose in the next step.
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
        m_recorder->setFocus();
        QVERIFY(m_recorder->beginRecording());
        m_field->setFocus();
        // Within one active window the focus change is delivered during setFocus(), so recording
        // must already be over and no polling is needed.
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(m_delegate.ended, 2);
    }

    // What the control shows and what it tells assistive technology, in each state.
    void texts_data() {
        // Three texts are checked separately, because the visible label, the accessible name and
        // the accessible value can differ in the same state.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("accessibleValue");
        QTest::newRow("idle, none") << QVariant() << false << "Click to record shortcut"
                                    << "Click to record shortcut" << "";
        QTest::newRow("idle, Ctrl+Shift+R") << QVariant(shortcut(15, CommandKeyMask | ShiftKeyMask)) << false
                                            << "Ctrl+Shift+R" << "Ctrl+Shift+R" << "Ctrl+Shift+R";
        QTest::newRow("idle, plain J") << QVariant(shortcut(38, 0)) << false << "J" << "J" << "J";
        // The label shows Tab as Shift changes it, with the arrow pointing left, while the
        // accessible texts keep the arrow of the plain key and name Shift beside it.
        QTest::newRow("idle, Shift+Tab") << QVariant(shortcut(48, ShiftKeyMask)) << false
                                         << QStringLiteral("Shift+\u21E4") << QStringLiteral("Shift+\u21E5")
                                         << QStringLiteral("Shift+\u21E5");
        QTest::newRow("recording, none") << QVariant() << true << "Type shortcut" << "Type shortcut" << "";
        // While recording, the old shortcut stays visible and remains the accessible value, but
        // the accessible name becomes the prompt so that the state is announced.
        QTest::newRow("recording shows the value") << QVariant(shortcut(3, CommandKeyMask)) << true << "Ctrl+F"
                                                   << "Type shortcut" << "Ctrl+F";
        // The text is not parsed, although it reads like a shortcut. Anything but a map is shown
        // as no value.
        QTest::newRow("a value that is no dictionary") << QVariant(QStringLiteral("Ctrl+R")) << false
                                                       << "Click to record shortcut" << "Click to record shortcut"
                                                       << "";
    }
    void texts() {
        QFETCH(QVariant, value);
        QFETCH(bool, recording);
        QFETCH(QString, label);
        QFETCH(QString, accessibleName);
        QFETCH(QString, accessibleValue);
        // Set before recording begins, so the recording rows show how an existing value is
        // presented.
        m_recorder->setObjectValue(value);
        if (recording)
            QVERIFY(m_recorder->beginRecording());
        QCOMPARE(m_recorder->label(), label);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(m_recorder);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
        QCOMPARE(accessible->text(QAccessible::Value), accessibleValue);
    }

    // The held modifiers show while recording.
    void heldModifiersShow() {
        m_recorder->setFocus();
        QVERIFY(m_recorder->beginRecording());
        QTest::keyPress(m_recorder, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyPress(m_recorder, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
        // The visible label ends in a plus sign to show that a key is still awaited; the
        // accessible label on the next line leaves it out.
        QCOMPARE(m_recorder->label(), QStringLiteral("Ctrl+Shift+"));
        QCOMPARE(m_recorder->accessibilityLabel(), QStringLiteral("Ctrl+Shift"));
        // One modifier let go while the other stays down (QTest lets go of all at once).
        QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
        QApplication::sendEvent(m_recorder, &shiftUp);
        QCOMPARE(m_recorder->label(), QStringLiteral("Ctrl+"));
        QTest::keyRelease(m_recorder, Qt::Key_Control, Qt::ControlModifier);
        // With the last modifier up the prompt returns. Pressing and releasing modifiers alone
        // neither records anything nor ends the recording.
        QCOMPARE(m_recorder->label(), QStringLiteral("Type shortcut"));
        QVERIFY(m_recorder->isRecording());
    }

    // Press begins; cancel and delete act only while recording.
    void accessibleActions_data() {
        // The actions of a row run in order on one recorder, so "press, cancel" begins a recording
        // and then ends it with the value kept.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("recordingAfter");
        QTest::addColumn<int>("keyCode");
        QTest::newRow("press") << QStringList{QAccessibleActionInterface::pressAction()} << true << 15;
        QTest::newRow("press, cancel") << QStringList{QAccessibleActionInterface::pressAction(), "cancel"} << false
                                       << 15;
        QTest::newRow("press, delete") << QStringList{QAccessibleActionInterface::pressAction(), "delete"} << false
                                       << -1;
        // Without a recording in progress delete must not touch the value, so key code 15 remains.
        QTest::newRow("delete while idle") << QStringList{"delete"} << false << 15;
        QTest::newRow("cancel while idle") << QStringList{"cancel"} << false << 15;
    }
    void accessibleActions() {
        QFETCH(QStringList, actions);
        QFETCH(bool, recordingAfter);
        QFETCH(int, keyCode);
        m_recorder->setObjectValue(shortcut(15, CommandKeyMask));
        QAccessibleActionInterface* accessible =
            QAccessible::queryAccessibleInterface(m_recorder)->actionInterface();
        QVERIFY(accessible);
        // Checked while idle: cancel and delete are listed even though they have no effect in that
        // state.
        QCOMPARE(accessible->actionNames(),
                 (QStringList{QAccessibleActionInterface::pressAction(), "cancel", "delete"}));
        for (const QString& action : actions)
            accessible->doAction(action);
        QCOMPARE(m_recorder->isRecording(), recordingAfter);
        QCOMPARE(keyOf(m_recorder->objectValue()).first, keyCode);
    }

    // Bound, the control shows the object's value and writes every ended recording back to it,
    // an unchanged one included; a transformer turns the value both ways.
    void valueBinding_data() {
        QTest::addColumn<bool>("transformed");
        QTest::addColumn<QKeySequence>("keys");
        // The key code expected both in the holder and in the recorder once the key has been
        // clicked. The writes column counts what reached the holder by then.
        QTest::addColumn<int>("keyCodeStored");
        QTest::addColumn<int>("writes");
        QTest::newRow("Escape writes the old value back") << false << QKeySequence(Qt::Key_Escape) << 15 << 1;
        QTest::newRow("a new shortcut") << false << QKeySequence(Qt::CTRL | Qt::Key_T) << 17 << 1;
        QTest::newRow("cleared") << false << QKeySequence(Qt::Key_Backspace) << -1 << 1;
        // No modifier rules are set in this test, so the recorder's defaults apply and refuse a T
        // without modifiers. Recording stays on and nothing is written.
        QTest::newRow("a refused key writes nothing") << false << QKeySequence(Qt::Key_T) << 15 << 0;
        QTest::newRow("through a transformer") << true << QKeySequence(Qt::CTRL | Qt::Key_T) << 17 << 1;
    }
    void valueBinding() {
        QFETCH(bool, transformed);
        QFETCH(QKeySequence, keys);
        QFETCH(int, keyCodeStored);
        QFETCH(int, writes);
        Holder holder;
        // The transformer keeps the shortcut inside a list on the holder's side.
        SRBindingOptions options;
        if (transformed) {
            // value(0) gives an invalid variant for an empty list or a value that is no list,
            // which the recorder shows as no shortcut.
            options.transform = [](const QVariant& v) { return v.toList().value(0); };
            options.reverseTransform = [](const QVariant& v) { return QVariant(QVariantList{v}); };
        }
        const QVariant stored = shortcut(15, CommandKeyMask);
        // Seeds the holder directly, so the write count is still 0 when the recording starts.
        holder.shortcut = transformed ? QVariant(QVariantList{stored}) : stored;
        Error error;
        // A binding name the recorder does not support is refused with an error, and the valid
        // binding that follows must still succeed.
        QVERIFY(!m_recorder->bind(QStringLiteral("enabled"), &holder, QStringLiteral("shortcut"), &holder.registry,
                                  options, &error));
        QVERIFY(!error.isNull());
        QVERIFY(m_recorder->bind(SRRecorderControl::ValueBinding, &holder, QStringLiteral("shortcut"),
                                 &holder.registry, options));
        // Binding alone brings the holder's value into the recorder, already unwrapped when a
        // transformer is set.
        QCOMPARE(keyOf(m_recorder->objectValue()), std::make_pair(15, CommandKeyMask));
        m_recorder->setFocus();
        QVERIFY(m_recorder->beginRecording());
        QTest::keyClick(m_recorder, keys[0].key(), keys[0].keyboardModifiers());
        // Has to be checked before the holder is changed below, since that change goes through
        // setValueForKey() and is counted as well.
        QCOMPARE(holder.writes, writes);
        // Unwraps the list so that both kinds of rows can be compared the same way. The recorder's
        // own value never needs this, as it holds the plain shortcut.
        const QVariant held = transformed ? holder.shortcut.toList().value(0) : holder.shortcut;
        QCOMPARE(keyOf(held).first, keyCodeStored);
        QCOMPARE(keyOf(m_recorder->objectValue()).first, keyCodeStored);
        // A change made on the holder shows.
        holder.setValueForKey(transformed ? QVariant(QVariantList{shortcut(3, 0)}) : QVariant(shortcut(3, 0)),
                              QStringLiteral("shortcut"));
        QCOMPARE(keyOf(m_recorder->objectValue()).first, 3);
        // Unbound, it no longer follows.
        m_recorder->unbind(SRRecorderControl::ValueBinding);
        QVERIFY(!m_recorder->isBound(SRRecorderControl::ValueBinding));
        // Clears the holder. A recorder still listening would now show no value, which keyOf()
        // would report as -1 instead of 3.
        holder.setValueForKey(QVariant(), QStringLiteral("shortcut"));
        QCOMPARE(keyOf(m_recorder->objectValue()).first, 3);
    }
};

// Supplies main(), which creates the application object and runs every private slot as a test,
// apart from init(), cleanup() and the _data slots. The .moc include has to follow because the
// Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(TestShortcutRecorder)
#include "tst_shortcutrecorder.moc"
