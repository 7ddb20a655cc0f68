/*
 * Builds a settings form whose controls are bound to keys in the user defaults. The first call of
 * view() makes the widget and lets the subclass fill the form through buildForm, which uses the
 * add functions here. Each of them loads the stored value first and connects afterwards, so
 * loading neither writes a setting nor calls valueChanged. On a change the value is stored before
 * valueChanged runs, so the subclass can read it back.
 */
#include "PreferencePane.h"

#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QSlider>
#include <QWidget>
#include <cmath>

namespace {
constexpr int MinimumWidth = 740;
}

PreferencePane::PreferencePane(const QString& identifier, const QString& label, const QIcon& image,
                               UserDefaults& defaults)
    : m_identifier(identifier), m_label(label), m_image(image), m_defaults(defaults) {}

PreferencePane::~PreferencePane() = default;

QWidget* PreferencePane::view() {
    if (m_view)
        return m_view.get();
    m_view = std::make_unique<QWidget>();
    m_view->setObjectName(m_identifier);
    auto* form = new QFormLayout(m_view.get());
    form->setContentsMargins(32, 24, 32, 24);
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // Has to come before the size is fixed, since the size hint is worked out from the rows added
    // here.
    buildForm(form);
    // As wide as the accounts pane, so the window's toolbar shows every pane.
    m_view->setFixedSize(m_view->sizeHint().expandedTo(QSize(MinimumWidth, 0)));
    return m_view.get();
}

QCheckBox* PreferencePane::addSwitch(QFormLayout* form, const QString& label, const QString& title,
                                     const QString& key, int tag) {
    auto* box = new QCheckBox(title, form->parentWidget());
    box->setObjectName(key);
    box->setChecked(m_defaults.boolForKey(key));
    connect(box, &QCheckBox::toggled, this, [this, key, tag](bool on) {
        m_defaults.setBool(on, key);
        valueChanged(tag);
    });
    form->addRow(label, box);
    return box;
}

QComboBox* PreferencePane::addChoice(QFormLayout* form, const QString& label, const QStringList& titles,
                                     const QString& key, int tag, const QList<qint64>& values) {
    auto* box = new QComboBox(form->parentWidget());
    box->setObjectName(key);
    // Each item carries its value as data. With values given, a title beyond the end of that list
    // gets 0.
    for (int i = 0; i < titles.size(); ++i)
        box->addItem(titles[i], values.isEmpty() ? qint64(i) : values.value(i));
    // A stored number that no item carries shows the first title, but the setting itself stays as
    // it is until the user chooses.
    const int stored = box->findData(m_defaults.integerForKey(key));
    box->setCurrentIndex(stored < 0 ? 0 : stored);
    // Unlike a signal for index changes, activated comes from the user's choice alone, so setting
    // the index in code stores nothing.
    connect(box, &QComboBox::activated, this, [this, box, key, tag](int index) {
        m_defaults.setInteger(box->itemData(index).toLongLong(), key);
        valueChanged(tag);
    });
    form->addRow(label, box);
    return box;
}

QSlider* PreferencePane::addSlider(QFormLayout* form, const QString& label, const QString& key, double minimum,
                                   double maximum, double step, int tag) {
    auto* slider = new QSlider(Qt::Horizontal, form->parentWidget());
    slider->setObjectName(key);
    // The slider counts whole steps: from 10 to 20 in steps of 0.5 it runs from 0 to 20, and
    // position 3 stands for 11.5. Rounding matters because 0.3 / 0.1 comes out just below 3 and
    // would be cut to 2.
    slider->setRange(0, int(std::lround((maximum - minimum) / step)));
    slider->setMinimumWidth(220);
    // A stored value outside the range is clamped by the slider to its nearest end.
    slider->setValue(int(std::lround((m_defaults.doubleForKey(key) - minimum) / step)));
    connect(slider, &QSlider::valueChanged, this, [this, key, minimum, step, tag](int position) {
        // Stored as a float setting reads it back.
        m_defaults.setDouble(double(float(minimum + position * step)), key);
        valueChanged(tag);
    });
    form->addRow(label, slider);
    return slider;
}
