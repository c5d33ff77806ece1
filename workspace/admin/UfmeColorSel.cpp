/*
 * A colour chooser that edits only its sample until Store is called. Bind copies a settings colour
 * number into the sample, the button runs dlgColor on the sample's colour, and Store converts the
 * sample back with ColorToInt into the bound variable, so a cancelled dialog leaves the variable
 * as it was.
 */
#include "UfmeColorSel.h"

#include "UprgFieldControls.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

// One static shared by every instance; the default returns false on cancel, when QColorDialog
// gives an invalid colour, and leaves colour untouched.
std::function<bool(QWidget *, QColor &)> TfmeColorSel::dlgColor = [](QWidget *owner, QColor &colour) {
    const QColor chosen = QColorDialog::getColor(colour, owner);
    if (!chosen.isValid()) return false;
    colour = chosen;
    return true;
};

TfmeColorSel::TfmeColorSel(QWidget *parent) : QWidget(parent) {
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    shpSample = new TShape(this);
    shpSample->setObjectName(QStringLiteral("shpSample"));
    shpSample->setFixedSize(40, 20);
    lblCaption = new QLabel(this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    btnSelColor = new QPushButton(QStringLiteral("Изменить"), this);
    btnSelColor->setObjectName(QStringLiteral("btnSelColor"));
    // Without this, the button could become the dialog's default when focused and take the Enter
    // key.
    btnSelColor->setAutoDefault(false);
    l->addWidget(shpSample);
    l->addWidget(lblCaption, 1);
    l->addWidget(btnSelColor);
    connect(btnSelColor, &QPushButton::clicked, this, &TfmeColorSel::btnSelColorClick);
}

void TfmeColorSel::SetCaption(const QString &caption) { lblCaption->setText(caption); }

void TfmeColorSel::Bind(int *colour) {
    m_colour = colour;
    // A null pointer unbinds; the sample then keeps whatever colour it showed.
    if (m_colour) shpSample->SetBrushColor(ColorFromInt(*m_colour));
}

void TfmeColorSel::Store() {
    // Does nothing when unbound.
    if (m_colour) *m_colour = SampleColor();
}

int TfmeColorSel::SampleColor() const { return static_cast<int>(ColorToInt(shpSample->BrushColor())); }

void TfmeColorSel::btnSelColorClick() {
    QColor colour = shpSample->BrushColor();
    // An empty dlgColor makes the button do nothing.
    if (dlgColor && dlgColor(this, colour)) shpSample->SetBrushColor(colour);
}
