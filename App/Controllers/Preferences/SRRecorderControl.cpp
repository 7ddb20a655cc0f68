/*
 * Draws a field that shows one keyboard shortcut and records a new one from the keys typed into
 * it. A click, Space or the accessibility press action leads to beginRecording, which puts an
 * application-wide event filter in place. Key presses then pass through keyPressEvent to
 * performKeyEquivalent, which checks them and hands a map of key code, modifier flags and
 * characters to endRecordingWithObjectValue; cancelling and clearing end there too. With a
 * binding, the result is written to a key path of another object and read back, otherwise it is
 * stored directly. Painting, hit testing and the accessibility texts all work from m_value,
 * m_recording and m_tracking.
 */
#include "SRRecorderControl.h"

#include "KeyValueObserving.h"
#include "SRKeyCodeTransformer.h"
#include "SRModifierFlagsTransformer.h"
#include "ShortcutKeyCodes.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

using namespace shortcutkeys;

namespace {

QString localized(const char* text) {
    return QCoreApplication::translate("ShortcutRecorder", text);
}

// These share the numbering of keyCodeForKey's results, which performKeyEquivalent compares them
// with.
constexpr quint16 SpaceKeyCode = 49;
constexpr quint16 EscapeKeyCode = 53;
constexpr quint16 DeleteKeyCode = 51;
constexpr quint16 ForwardDeleteKeyCode = 117;
// Height of the drawn field, not of the widget: shape, text and buttons keep to the top 20 units
// however tall the widget is.
constexpr qreal ControlHeight = 20.0;

// Decides which key events go to modifiersChanged and so can never finish a recording by
// themselves.
bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock;
}

// AltGr and Caps Lock count as modifier keys above but give NoModifier here, so pressing them adds
// nothing to the held flags.
Qt::KeyboardModifier modifierOfKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return Qt::MetaModifier;
    default:
        return Qt::NoModifier;
    }
}

// The key's name: the plain ASCII text (or the plain text of the current layout), with the
// modifiers applied apart so Shift+Tab names the back-tab key.
QString keyName(bool ascii, const QVariant& keyCode, const QVariant& explicitFlags) {
    const SRKeyCodeTransformer& keys = ascii ? SRKeyCodeTransformer::sharedPlainASCIITransformer()
                                             : SRKeyCodeTransformer::sharedPlainTransformer();
    return keys.transformedValue(keyCode, QVariant(), explicitFlags);
}

// Walks a dotted key path to the object that holds its last key.
KeyValueCoding* holderOfKeyPath(KeyValueCoding* object, const QStringList& keys) {
    for (qsizetype i = 0; object && i + 1 < keys.size(); ++i)
        object = kvc::object(object->valueForKey(keys.at(i)));
    return object;
}

// Presents the control to assistive technology as a button whose name and value come from the
// control. It keeps no state of its own, so its texts follow the recording.
class RecorderAccessible : public QAccessibleWidget {
public:
    static inline const QString CancelAction = QStringLiteral("cancel");
    static inline const QString DeleteAction = QStringLiteral("delete");

    explicit RecorderAccessible(SRRecorderControl* control) : QAccessibleWidget(control, QAccessible::Button) {}

    SRRecorderControl* control() const { return static_cast<SRRecorderControl*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return control()->accessibilityLabel();
        if (t == QAccessible::Value)
            return control()->accessibilityStringValue();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction(), CancelAction, DeleteAction}; }
    QString localizedActionDescription(const QString& name) const override {
        if (name == CancelAction)
            return localized("Cancels recording and keeps the shortcut");
        if (name == DeleteAction)
            return localized("Removes the shortcut");
        return QAccessibleWidget::localizedActionDescription(name);
    }
    void doAction(const QString& name) override {
        // Qt's own name for pressing is mapped to "press", the word the control understands;
        // "cancel" and "delete" pass through unchanged.
        control()->accessibilityPerformAction(name == pressAction() ? QStringLiteral("press") : name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Qt offers each factory the class name of the object and then those of its base classes.
// Returning null for other names leaves those objects to the other factories, and the name check
// is what makes the cast valid.
QAccessibleInterface* recorderAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("SRRecorderControl") && object && object->isWidgetType())
        return new RecorderAccessible(static_cast<SRRecorderControl*>(object));
    return nullptr;
}

} // namespace

// Until setAllowedModifierFlags is called, the whole of ModifierMask is allowed.
SRRecorderControl::SRRecorderControl(QWidget* parent) : QWidget(parent), m_allowedFlags(ModifierMask) {
    // The function-local static runs the lambda once per process, when the first control is made,
    // so later controls do not install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(recorderAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(localized("Click to record shortcut"));
}

SRRecorderControl::~SRRecorderControl() {
    // Removing a filter that is not installed does nothing, so this needs no test for a recording
    // in progress.
    qApp->removeEventFilter(this);
    // The observers registered for the binding capture this and must be gone before the control
    // is.
    unbind(ValueBinding);
}

// Checks both rules before storing anything, so a failed call leaves the previous settings in
// force. The current shortcut is not tested against the new flags; they apply to later key
// presses.
bool SRRecorderControl::setAllowedModifierFlags(quint64 allowed, quint64 required, bool allowsEmpty,
                                                Error* error) {
    allowed &= ModifierMask;
    required &= ModifierMask;
    // Required flags must be a subset of the allowed ones. With Shift and Control required but
    // just Shift allowed, the intersection is Shift, which differs from the required set, so the
    // call fails.
    if ((required & allowed) != required) {
        setError(error, Error::make(Error::CocoaErrorDomain, 0,
                                    QStringLiteral("Required flags (%1) MUST be allowed (%2)")
                                        .arg(required)
                                        .arg(allowed)));
        return false;
    }
    // No shortcut could be empty and also contain a required modifier.
    if (allowsEmpty && required != 0) {
        setError(error,
                 Error::make(Error::CocoaErrorDomain, 0,
                             QStringLiteral("Empty modifier flags MUST be disallowed if required modifier flags "
                                            "are not empty.")));
        return false;
    }
    m_allowedFlags = allowed;
    m_requiredFlags = required;
    m_allowsEmpty = allowsEmpty;
    return true;
}

void SRRecorderControl::setObjectValue(const QVariant& value) {
    // Anything but a map becomes an invalid variant, which stands for "no shortcut" throughout the
    // control. This sets the control's own value and does not write to a binding.
    m_value = value.typeId() == QMetaType::QVariantMap ? value : QVariant();
    // While recording the control keeps showing the recording until it ends.
    if (!m_recording) {
        titleChanged();
        update();
    }
}

void SRRecorderControl::titleChanged() {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

// The early return keeps the filter and the signal in step with real changes. The flag is already
// updated when recordingChanged is emitted, so receivers see the new state.
void SRRecorderControl::setRecording(bool recording) {
    if (m_recording == recording)
        return;
    m_recording = recording;
    // Ahead of the main menu's filter: while recording, every key combination and Tab are ours.
    if (recording)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    Q_EMIT recordingChanged(recording);
}

// Returns true if the control is recording afterwards, including when it already was. The delegate
// is asked before any state changes, so a refusal leaves the control idle.
bool SRRecorderControl::beginRecording() {
    if (m_recording)
        return true;
    update();
    if (m_delegate && !m_delegate->shortcutRecorderShouldBeginRecording(this)) {
        QApplication::beep();
        return false;
    }
    // Forgets modifiers noted before the recording, which label would otherwise show as held.
    m_heldFlags = 0;
    setRecording(true);
    setToolTip(localized("Type shortcut"));
    titleChanged();
    return true;
}

// Cancels by ending with the value already held. With a binding, that old value is still written
// back through the reverse transform.
void SRRecorderControl::endRecording() {
    endRecordingWithObjectValue(m_value);
}

void SRRecorderControl::clearAndEndRecording() {
    endRecordingWithObjectValue(QVariant());
}

// Does nothing when idle, so focusOutEvent can end a recording without checking for one. Recording
// is switched off first because setObjectValue announces and repaints a new value only then. The
// delegate is told last, once the value, tooltip and title are settled.
void SRRecorderControl::endRecordingWithObjectValue(const QVariant& value) {
    if (!m_recording)
        return;
    setRecording(false);
    if (m_binding) {
        // The control's own value follows from the observed object's announcement.
        const QVariant written =
            m_binding->options.reverseTransform ? m_binding->options.reverseTransform(value) : value;
        // The last key is set on the object that holds it; if an object along the path is null,
        // nothing is written.
        const QStringList keys = m_binding->keyPath.split(QLatin1Char('.'));
        if (KeyValueCoding* holder = holderOfKeyPath(m_binding->object, keys))
            holder->setValueForKey(written, keys.last());
        // Writing can run observers, and one of them may unbind the control, so the binding is
        // tested again before it is read.
        if (m_binding)
            readBoundValue();
    } else {
        setObjectValue(value);
    }
    setToolTip(localized("Click to record shortcut"));
    update();
    titleChanged();
    if (m_delegate)
        m_delegate->shortcutRecorderDidEndRecording(this);
}

// The delegate can only widen the rules: its yes skips the remaining tests, its no leaves them to
// decide. With Control required and Control and Shift allowed, Control+Shift passes, Shift alone
// lacks the required flag, and Control+Alt has one that is not allowed.
bool SRRecorderControl::areModifierFlagsValid(quint64 flags, quint16 keyCode) const {
    flags &= ModifierMask;
    if (m_delegate && m_delegate->shortcutRecorderShouldUnconditionallyAllowModifierFlags(
                          const_cast<SRRecorderControl*>(this), flags, keyCode))
        return true;
    if (flags == 0 && !m_allowsEmpty)
        return false;
    if ((flags & m_requiredFlags) != m_requiredFlags)
        return false;
    return (flags & m_allowedFlags) == flags;
}

// The modifier text followed directly by the key name, or an empty string without a shortcut. The
// flags also go to keyName, since a key's name can depend on them.
QString SRRecorderControl::stringValue() const {
    if (!m_value.isValid())
        return QString();
    const QVariantMap shortcut = m_value.toMap();
    const QVariant flags = shortcut.value(QStringLiteral("modifierFlags"));
    return SRModifierFlagsTransformer::sharedTransformer().transformedValue(flags) +
           keyName(m_drawsASCII, shortcut.value(QStringLiteral("keyCode")), flags);
}

// While recording, held allowed modifiers come first, then the old shortcut, then the prompt. The
// old shortcut therefore stays visible until a modifier goes down and returns when it is released.
QString SRRecorderControl::label() const {
    if (m_recording) {
        const quint64 held = m_heldFlags & m_allowedFlags;
        QString text = held ? SRModifierFlagsTransformer::sharedTransformer().transformedValue(
                                  QVariant::fromValue(held))
                            : stringValue();
        return text.isEmpty() ? localized("Type shortcut") : text;
    }
    const QString text = stringValue();
    return text.isEmpty() ? localized("Click to record shortcut") : text;
}

// Uses the plain modifier names joined to the key by "+", and names the key without regard to the
// flags, because the modifiers are already given in words.
QString SRRecorderControl::accessibilityStringValue() const {
    if (!m_value.isValid())
        return QString();
    const QVariantMap shortcut = m_value.toMap();
    const QString modifiers = SRModifierFlagsTransformer::sharedPlainTransformer().transformedValue(
        shortcut.value(QStringLiteral("modifierFlags")));
    const QString key = keyName(m_drawsASCII, shortcut.value(QStringLiteral("keyCode")), QVariant());
    return modifiers.isEmpty() ? key : modifiers + QLatin1Char('+') + key;
}

// Unlike label, this gives the prompt rather than the old shortcut while recording with no
// modifier held; the old shortcut remains available as the accessible value.
QString SRRecorderControl::accessibilityLabel() const {
    if (m_recording) {
        const QString held = SRModifierFlagsTransformer::sharedPlainTransformer().transformedValue(
            QVariant::fromValue(m_heldFlags & m_allowedFlags));
        return held.isEmpty() ? localized("Type shortcut") : held;
    }
    const QString text = accessibilityStringValue();
    return text.isEmpty() ? localized("Click to record shortcut") : text;
}

// Returns whether the action took effect. Cancel and delete work only during a recording, so
// delete does not clear an idle control.
bool SRRecorderControl::accessibilityPerformAction(const QString& action) {
    if (action == QLatin1String("press"))
        return beginRecording();
    if (!m_recording)
        return false;
    if (action == QLatin1String("cancel")) {
        endRecording();
        return true;
    }
    if (action == QLatin1String("delete")) {
        clearAndEndRecording();
        return true;
    }
    return false;
}

// Bindings

bool SRRecorderControl::bind(const QString& binding, KeyValueCoding* object, const QString& keyPath,
                             KeyValueObserverRegistry* registry, const SRBindingOptions& options, Error* error) {
    if (binding != ValueBinding || !object || keyPath.isEmpty()) {
        setError(error, Error::make(Error::CocoaErrorDomain, 0,
                                    QStringLiteral("%1 has no binding \"%2\" to that object and key path.")
                                        .arg(QLatin1String(metaObject()->className()), binding)));
        return false;
    }
    // A control has at most one binding, so a new one replaces the old along with its observers.
    // The bound object and the registry are used again on later reads and writes, and must stay
    // alive until unbind.
    unbind(ValueBinding);
    m_binding = Binding{object, keyPath, registry, options, {}};
    // Without a registry nothing is watched, and the value is read just here and after each
    // recording.
    observeBoundPath();
    readBoundValue();
    repaint();
    return true;
}

// The observers are removed first, because their tokens are stored in the binding that reset
// destroys.
void SRRecorderControl::unbind(const QString& binding) {
    if (binding != ValueBinding || !m_binding)
        return;
    stopObservingBoundPath();
    m_binding.reset();
}

bool SRRecorderControl::isBound(const QString& binding) const {
    return binding == ValueBinding && m_binding.has_value();
}

QString SRRecorderControl::boundKeyPath(const QString& binding) const {
    return isBound(binding) ? m_binding->keyPath : QString();
}

void SRRecorderControl::observeBoundPath() {
    if (!m_binding->registry)
        return;
    // Each key of the path is watched on the object that holds it; a change in the middle moves
    // the watch to the new objects.
    KeyValueCoding* object = m_binding->object;
    const QStringList keys = m_binding->keyPath.split(QLatin1Char('.'));
    // For "a.b" this watches a on the bound object and b on the object found under a. A null
    // object ends the loop; when an earlier key changes, its observer rebuilds the chain from
    // there.
    for (qsizetype i = 0; object && i < keys.size(); ++i) {
        const bool last = i + 1 == keys.size();
        m_binding->tokens.append(
            m_binding->registry->addObserver(object, keys.at(i), [this, last](const KeyValueChange& change) {
                // The notice sent ahead of a change is skipped, since the new value cannot be read
                // yet.
                if (change.prior || !m_binding)
                    return;
                // A new object under a middle key leaves the later watches on the old objects, so
                // they are all dropped and rebuilt. A change of the last key needs just a fresh
                // read.
                if (!last) {
                    stopObservingBoundPath();
                    observeBoundPath();
                }
                readBoundValue();
            }));
        if (!last)
            object = kvc::object(object->valueForKey(keys.at(i)));
    }
}

// Needs a binding. Clearing the tokens matters because observeBoundPath appends to the list when
// it runs again.
void SRRecorderControl::stopObservingBoundPath() {
    if (m_binding->registry)
        for (int token : std::as_const(m_binding->tokens))
            m_binding->registry->removeObserver(token);
    m_binding->tokens.clear();
}

void SRRecorderControl::readBoundValue() {
    const QVariant value = kvc::valueForKeyPath(m_binding->object, m_binding->keyPath);
    setObjectValue(m_binding->options.transform ? m_binding->options.transform(value) : value);
}

// Keys

bool SRRecorderControl::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application and sees events for other objects too; those go on
    // untouched.
    if (watched == this && m_recording) {
        if (event->type() == QEvent::ShortcutOverride) {
            // No menu shortcut fires: the combination is the one being recorded.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // QWidget would use Tab and Backtab to move the focus before keyPressEvent saw them,
            // which would end the recording. They are delivered directly instead, and returning
            // true stops the normal handling.
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
                keyPressEvent(static_cast<QKeyEvent*>(event));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool SRRecorderControl::event(QEvent* event) {
    // Leaving the window cancels the recording, so the application-wide filter does not stay in
    // place behind another window.
    if (event->type() == QEvent::WindowDeactivate && m_recording)
        endRecording();
    if (event->type() == QEvent::ToolTip && m_recording) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (snapBackButtonRect().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), localized("Use old shortcut"), this,
                               snapBackButtonRect().toAlignedRect());
            return true;
        }
    }
    return QWidget::event(event);
}

// Keys that performKeyEquivalent declines go to the base class, which lets them travel on to the
// parent widget.
void SRRecorderControl::keyPressEvent(QKeyEvent* event) {
    if (isModifierKey(event->key())) {
        modifiersChanged(event);
        return;
    }
    if (performKeyEquivalent(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void SRRecorderControl::keyReleaseEvent(QKeyEvent* event) {
    if (isModifierKey(event->key()))
        modifiersChanged(event);
    QWidget::keyReleaseEvent(event);
}

// The modifiers reported with a modifier's own press or release may not include that change, so it
// is applied by hand. If Shift goes down while Control is held and the event reports Control
// alone, the result is Control+Shift; on Shift's release it is taken out again.
void SRRecorderControl::modifiersChanged(QKeyEvent* event) {
    Qt::KeyboardModifiers held = event->modifiers();
    if (event->type() == QEvent::KeyPress)
        held |= modifierOfKey(event->key());
    else
        held &= ~modifierOfKey(event->key());
    m_heldFlags = flagsForModifiers(held);
    if (m_recording) {
        const std::optional<quint16> keyCode = keyCodeForKey(Qt::Key(event->key()));
        if (m_heldFlags && !areModifierFlagsValid(m_heldFlags, keyCode.value_or(0)))
            QApplication::beep();
        update();
    }
    // Left unaccepted so that parent widgets also see modifier changes.
    event->ignore();
}

// Returns true when the key has been used up. It declines while another widget has the focus or a
// mouse press is being tracked.
bool SRRecorderControl::performKeyEquivalent(QKeyEvent* event) {
    if (window()->focusWidget() != this || m_tracking != None)
        return false;
    const std::optional<quint16> keyCode = keyCodeForKey(Qt::Key(event->key()));
    quint64 flags = flagsForModifiers(event->modifiers());
    // Qt reports Shift+Tab as a key of its own, so Shift is put in explicitly whatever the event's
    // modifiers say.
    if (event->key() == Qt::Key_Backtab)
        flags |= ShiftKeyMask;
    if (!m_recording)
        return keyCode == SpaceKeyCode && beginRecording();
    // A key the table cannot name is not a shortcut: recording goes on.
    if (!keyCode)
        return false;
    // Escape cancels only without modifiers and when m_allowsEscape is set; otherwise it continues
    // below and can be recorded like other keys. Delete and Forward Delete follow the same pattern
    // with m_allowsDelete.
    if (*keyCode == EscapeKeyCode && flags == 0 && m_allowsEscape) {
        endRecording();
        return true;
    }
    if ((*keyCode == DeleteKeyCode || *keyCode == ForwardDeleteKeyCode) && flags == 0 && m_allowsDelete) {
        clearAndEndRecording();
        return true;
    }
    // A combination that breaks the modifier rules is declined without ending the recording, so
    // the user can try another.
    if (!areModifierFlagsValid(flags, *keyCode))
        return false;
    // Keys in the special table supply their own character; for the others it is looked up from
    // the key code with Shift as the only modifier considered.
    const SpecialKey* special = specialKey(*keyCode);
    const QVariantMap shortcut{
        {QStringLiteral("keyCode"), int(*keyCode)},
        {QStringLiteral("modifierFlags"), QVariant::fromValue(flags & ModifierMask)},
        {QStringLiteral("characters"), event->text()},
        {QStringLiteral("charactersIgnoringModifiers"),
         special ? QString(special->keyEquivalent) : characterForKeyCode(*keyCode, flags & ShiftKeyMask)},
    };
    // The delegate's refusal still uses up the key: nothing is stored and recording goes on.
    if (m_delegate && !m_delegate->shortcutRecorderCanRecordShortcut(this, shortcut))
        return true;
    endRecordingWithObjectValue(shortcut);
    return true;
}

// Losing the focus cancels the recording, and a press in progress is forgotten so that its release
// does nothing.
void SRRecorderControl::focusOutEvent(QFocusEvent* event) {
    endRecording();
    m_tracking = None;
    QWidget::focusOutEvent(event);
}

// Mouse

QRectF SRRecorderControl::clearButtonRect() const {
    const qreal right = width();
    if (m_value.isValid())
        return QRectF(right - 18.0, 0, 18.0, ControlHeight);
    return QRectF(right - 5.0, 0, 0, ControlHeight);
}

// Placed against the clear button's left edge, so it moves with it: 165 to 182 with a shortcut in
// a control 200 wide, 178 to 195 without.
QRectF SRRecorderControl::snapBackButtonRect() const {
    return QRectF(clearButtonRect().left() - 17.0, 0, 17.0, ControlHeight);
}

// Only notes which part was pressed; the action waits for the release. While recording just the
// two buttons react, otherwise the whole widget does.
void SRRecorderControl::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (m_recording) {
        if (snapBackButtonRect().contains(at))
            m_tracking = SnapBack;
        else if (clearButtonRect().contains(at))
            m_tracking = Clear;
        else
            return QWidget::mousePressEvent(event);
    } else if (rect().contains(at.toPoint())) {
        m_tracking = Main;
    } else {
        return QWidget::mousePressEvent(event);
    }
    // performKeyEquivalent accepts keys only while this widget has the focus, so a click must
    // bring it here.
    setFocus(Qt::MouseFocusReason);
    update();
}

void SRRecorderControl::mouseReleaseEvent(QMouseEvent* event) {
    const Tracking tracking = m_tracking;
    // Cleared before acting, because performKeyEquivalent declines keys while a part is tracked
    // and paintEvent would still draw it as pressed.
    m_tracking = None;
    if (tracking == None)
        return QWidget::mouseReleaseEvent(event);
    const QPointF at = event->position();
    // If the window became inactive during the press, the click is dropped and only the highlight
    // is repainted.
    if (!window()->isActiveWindow()) {
        update();
        return;
    }
    // The release must fall on the same part as the press, so dragging off a button before letting
    // go cancels the click.
    if (tracking == Main && rect().contains(at.toPoint()))
        beginRecording();
    else if (tracking == SnapBack && snapBackButtonRect().contains(at))
        endRecording();
    else if (tracking == Clear && clearButtonRect().contains(at))
        clearAndEndRecording();
    update();
}

void SRRecorderControl::mouseMoveEvent(QMouseEvent* event) {
    // The pressed button's highlight follows the pointer.
    if (m_tracking != None)
        update();
    QWidget::mouseMoveEvent(event);
}

// Drawing

QSize SRRecorderControl::sizeHint() const {
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    return QSize(QFontMetrics(small).horizontalAdvance(localized("Click to record shortcut")) + 16 + 36,
                 int(ControlHeight) + 2);
}

QSize SRRecorderControl::minimumSizeHint() const {
    return sizeHint();
}

void SRRecorderControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    // Pulled in by 1 on each side because the focused outline is 2 wide and centred on the path;
    // its outer half would otherwise be cut off at the widget's edge.
    const QRectF shape = QRectF(0, 0, width(), ControlHeight).adjusted(1, 1, -1, -1);
    const bool pressed = m_tracking == Main && rect().contains(mapFromGlobal(QCursor::pos()));
    QColor fill = colors.color(QPalette::Base);
    if (m_recording)
        fill = colors.color(QPalette::AlternateBase);
    else if (pressed)
        fill = colors.color(QPalette::Highlight).lighter(160);
    QPainterPath path;
    path.addRoundedRect(shape, 8.0, 8.0);
    painter.fillPath(path, fill);
    painter.setPen(QPen(hasFocus() ? colors.color(QPalette::Highlight) : colors.color(QPalette::Mid),
                        hasFocus() ? 2.0 : 1.0));
    painter.drawPath(path);

    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    painter.setFont(small);
    QRectF textRect = QRectF(8.0, 0, width() - 16.0, ControlHeight);
    // Keeps the text clear of the buttons. At width 200 the text runs from 8 to 192; while
    // recording with a shortcut it stops at 163, 2 short of the snap-back button.
    if (m_recording)
        textRect.setRight(snapBackButtonRect().left() - 2.0);
    painter.setPen(colors.color(m_recording ? QPalette::Disabled : QPalette::Normal, QPalette::ButtonText));
    const QString text = QFontMetrics(small).elidedText(label(), Qt::ElideRight, int(textRect.width()));
    painter.drawText(textRect, Qt::AlignCenter, text);

    const auto drawButton = [&](const QRectF& button, Tracking tag, QChar glyph) {
        if (button.width() <= 0)
            return;
        // Lit only while the press that began on this button is still over it, which shows whether
        // letting go now would trigger it.
        const bool lit = m_tracking == tag && button.contains(mapFromGlobal(QCursor::pos()));
        const QRectF circle = QRectF(button.center() - QPointF(6.5, 6.5), QSizeF(13, 13));
        painter.setPen(Qt::NoPen);
        painter.setBrush(lit ? colors.color(QPalette::Highlight) : colors.color(QPalette::Mid));
        painter.drawEllipse(circle);
        painter.setPen(colors.color(QPalette::Base));
        painter.drawText(circle, Qt::AlignCenter, QString(glyph));
    };
    if (m_recording) {
        drawButton(snapBackButtonRect(), SnapBack, QChar(u'↶'));
        // Matches clearButtonRect, which has no width without a shortcut: there is nothing to
        // remove.
        if (m_value.isValid())
            drawButton(clearButtonRect(), Clear, QChar(u'×'));
    }
}
