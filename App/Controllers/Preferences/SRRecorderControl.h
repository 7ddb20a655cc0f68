#pragma once

#include "Error.h"

#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class KeyValueCoding;
class KeyValueObserverRegistry;
class SRRecorderControl;

// What a recorder asks the one who uses it, in this order. Every answer has a default: recording
// may start, the modifier rules apply, the candidate is taken.
class SRRecorderControlDelegate {
public:
    virtual ~SRRecorderControlDelegate() = default;
    virtual bool shortcutRecorderShouldBeginRecording(SRRecorderControl*) { return true; }
    // True takes the combination without the modifier rules.
    virtual bool shortcutRecorderShouldUnconditionallyAllowModifierFlags(SRRecorderControl*, quint64, quint16) {
        return false;
    }
    // False refuses the candidate; recording goes on.
    virtual bool shortcutRecorderCanRecordShortcut(SRRecorderControl*, const QVariantMap&) { return true; }
    // Every end of a recording, changed or not.
    virtual void shortcutRecorderDidEndRecording(SRRecorderControl*) {}
};

// A binding's value transformer: forward from the observed value to the control's, reverse back.
// Without a reverse the control's value is written as it is.
struct SRBindingOptions {
    std::function<QVariant(const QVariant&)> transform;
    std::function<QVariant(const QVariant&)> reverseTransform;
};

// The small rounded field in which a keyboard shortcut is recorded: a click, Space or the
// accessibility press starts recording, the next acceptable key with its modifiers becomes the
// shortcut, Escape or the snap-back button cancels, Delete/Backspace or the clear button removes it.
// The value is a dictionary {"keyCode", "modifierFlags", "characters", "charactersIgnoringModifiers"}
// with the stored key numbering of ShortcutKeyCodes, or invalid for no shortcut.
class SRRecorderControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recordingChanged)

public:
    static inline const QString ValueBinding = QStringLiteral("value");

    explicit SRRecorderControl(QWidget* parent = nullptr);
    ~SRRecorderControl() override;

    SRRecorderControlDelegate* delegate() const { return m_delegate; }
    void setDelegate(SRRecorderControlDelegate* delegate) { m_delegate = delegate; }

    quint64 allowedModifierFlags() const { return m_allowedFlags; }
    quint64 requiredModifierFlags() const { return m_requiredFlags; }
    bool allowsEmptyModifierFlags() const { return m_allowsEmpty; }
    // Both masks are cut to the four modifier bits. A required flag that is not allowed, or empty
    // modifiers allowed with some required, is the caller's fault: nothing changes, and the error.
    bool setAllowedModifierFlags(quint64 allowed, quint64 required, bool allowsEmpty, Error* error = nullptr);

    bool drawsASCIIEquivalentOfShortcut() const { return m_drawsASCII; }
    void setDrawsASCIIEquivalentOfShortcut(bool draws) { m_drawsASCII = draws; }
    bool allowsEscapeToCancelRecording() const { return m_allowsEscape; }
    void setAllowsEscapeToCancelRecording(bool allows) { m_allowsEscape = allows; }
    bool allowsDeleteToClearShortcutAndEndRecording() const { return m_allowsDelete; }
    void setAllowsDeleteToClearShortcutAndEndRecording(bool allows) { m_allowsDelete = allows; }

    bool isRecording() const { return m_recording; }
    QVariant objectValue() const { return m_value; }
    // A value that is not a dictionary counts as none.
    void setObjectValue(const QVariant& value);

    bool beginRecording();
    void endRecording();
    void clearAndEndRecording();
    void endRecordingWithObjectValue(const QVariant& value);

    bool areModifierFlagsValid(quint64 flags, quint16 keyCode) const;

    // "Ctrl+Shift+R" for the value; empty without one.
    QString stringValue() const;
    // What the control shows.
    QString label() const;
    // The value in words, "Ctrl+Shift-R"-style plain names; empty without one.
    QString accessibilityStringValue() const;
    QString accessibilityLabel() const;
    // "press" begins, "cancel" ends keeping the value, "delete" clears; the last two only while
    // recording. False for an action that did nothing.
    bool accessibilityPerformAction(const QString& action);

    // The "value" binding: the control shows the object's value at the key path, and an ended
    // recording writes there through setValueForKey. Changes announced to `registry` for the path's
    // keys are shown. False, with the error, for another binding name or no object.
    bool bind(const QString& binding, KeyValueCoding* object, const QString& keyPath,
              KeyValueObserverRegistry* registry, const SRBindingOptions& options = {}, Error* error = nullptr);
    void unbind(const QString& binding);
    bool isBound(const QString& binding) const;
    QString boundKeyPath(const QString& binding) const;

    // Button rectangles in the control's coordinates.
    QRectF snapBackButtonRect() const;
    QRectF clearButtonRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void recordingChanged(bool recording);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum Tracking { None = -1, SnapBack = 0, Clear = 1, Main = 2 };

    // True when the key was the control's.
    bool performKeyEquivalent(QKeyEvent* event);
    void modifiersChanged(QKeyEvent* event);
    void setRecording(bool recording);
    void titleChanged();
    void observeBoundPath();
    void stopObservingBoundPath();
    void readBoundValue();

    SRRecorderControlDelegate* m_delegate = nullptr;
    quint64 m_allowedFlags;
    quint64 m_requiredFlags = 0;
    bool m_allowsEmpty = false;
    bool m_drawsASCII = true;
    bool m_allowsEscape = true;
    bool m_allowsDelete = true;
    bool m_recording = false;
    QVariant m_value;
    quint64 m_heldFlags = 0;
    Tracking m_tracking = None;

    struct Binding {
        KeyValueCoding* object = nullptr;
        QString keyPath;
        KeyValueObserverRegistry* registry = nullptr;
        SRBindingOptions options;
        QList<int> tokens;
    };
    std::optional<Binding> m_binding;
};
