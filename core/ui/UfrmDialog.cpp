#include "UfrmDialog.h"

#include "AppServices.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

// Asks for the whole of its widget unless capped; the dialog caps it only
// when the screen is too low.
class TqdFieldScroll : public QScrollArea {
public:
    explicit TqdFieldScroll(QWidget *parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    int Cap = -1;
    QSize Whole() const {
        const QWidget *w = widget();
        return w ? w->minimumSize().expandedTo(w->sizeHint()) : QSize();
    }
    QSize sizeHint() const override { return minimumSizeHint(); }
    QSize minimumSizeHint() const override {
        QSize s = Whole();
        if (Cap >= 0 && s.height() > Cap) {
            s.setHeight(Cap);
            s.rwidth() += verticalScrollBar()->sizeHint().width();
        }
        return s;
    }
};

TfrmDialog::TfrmDialog(QWidget *owner) : TfrmModal(owner) {
    auto *main = new QVBoxLayout(this);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::Panel);
    Bevel1->setFrameShadow(QFrame::Raised);
    main->addWidget(Bevel1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("ОК"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    main->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TfrmDialog::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmDialog::TryAccept() {
    bool ok = false;
    try {
        ok = Validate();
    } catch (...) {
        ok = false;   // the dialog's own message says what is wrong
    }
    if (ok) {
        accept();
        return true;
    }
    AppServices::MessageBox(QStringLiteral("Введены неверные или неполные данные"), QStringLiteral("Ворсиль"), AppServices::Icon::Error);
    return false;
}

void TfrmDialog::btnOKClick() { TryAccept(); }

QWidget *TfrmDialog::FieldArea() const { return m_fieldScroll; }

void TfrmDialog::WrapFieldArea() {
    if (m_fieldScroll) return;
    m_fieldScroll = new TqdFieldScroll(this);
    m_fieldScroll->setObjectName(QStringLiteral("sbxFields"));
    delete layout()->replaceWidget(Bevel1, m_fieldScroll);
    m_fieldScroll->setWidget(Bevel1);
}

bool TfrmDialog::CapFieldArea(int shortBy) {
    if (!m_fieldScroll) return false;
    const int whole = m_fieldScroll->Whole().height();
    m_fieldScroll->Cap = shortBy > 0 ? qMax(whole / 4, whole - shortBy) : -1;
    m_fieldScroll->updateGeometry();
    return true;
}

namespace {
// A control a user types into or chooses in, as opposed to a command button.
bool IsField(QWidget *w) {
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return qobject_cast<QCheckBox *>(b) || qobject_cast<QRadioButton *>(b);
    const QVariant readOnly = w->property("readOnly");
    return !(readOnly.isValid() && readOnly.toBool());
}
} // namespace

void TfrmDialog::ArrangeFocus() {
    // The buttons are made before the fields: the chain runs round from the
    // last field to OK and Cancel and on to the first field, so the focus
    // starts there rather than on OK (where Space or Enter would save at once).
    QWidget *current = focusWidget();
    if (current && current != btnOK && current != btnCancel) return;
    for (QWidget *w = btnCancel->nextInFocusChain(); w && w != btnOK; w = w->nextInFocusChain()) {
        if (w->window() != this || w == this || !(w->focusPolicy() & Qt::TabFocus)) continue;
        if (w->isVisibleTo(this) && w->isEnabled() && IsField(w)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TfrmDialog::showEvent(QShowEvent *event) {
    TfrmModal::showEvent(event);
    ArrangeFocus();
}
