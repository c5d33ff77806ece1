/*
 * Provides a single-line QLineEdit variant with the same embedded button row as the text edits,
 * whose button items see their edit as a TqdCustomMaskEdit. SetEditMask turns an edit mask into a
 * Qt input mask, and Text reads the shown text with blank characters turned into spaces. The
 * buttons' width is kept as a right text margin. The focus and mouse handlers work together so
 * that the click entering the field leaves all its text selected.
 */
#include "UcmpQDMaskEdit.h"

#include "UqdImageList.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

TqdCustomMaskEdit *TqdMaskEditButton::GetEdit() const { return qobject_cast<TqdCustomMaskEdit *>(TqdEditButton::GetEdit()); }

TqdMaskEditButtons::TqdMaskEditButtons(TqdCustomMaskEdit *edit) : TqdEditButtons(edit) {}

TqdEditButton *TqdMaskEditButtons::CreateItem() { return new TqdMaskEditButton(this); }

// The mask's first part is the pattern, and the third gives the blank character (default '_'); the
// second part is not read. The required-digit and optional-digit letters swap, '!' is dropped,
// "<>" becomes Qt's case-off '!', and literals that Qt would read as mask letters are escaped.
// Example: 00-00;1;* becomes 99-99;*. An empty pattern gives an empty string, removing the input
// mask.
QString EditMaskToInputMask(const QString &editMask) {
    const QStringList parts = editMask.split(QLatin1Char(';'));
    const QString mask = parts.value(0);
    const QString blank = parts.size() > 2 && !parts.at(2).isEmpty() ? parts.at(2).left(1) : QStringLiteral("_");
    if (mask.isEmpty()) return QString();
    static const QString qtMeta = QStringLiteral("AaNnXx90Dd#HhBb><!\\;");
    QString out;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        switch (c.unicode()) {
        case 'L': out += QLatin1Char('A'); break;
        case 'l': out += QLatin1Char('a'); break;
        case 'A': out += QLatin1Char('N'); break;
        case 'a': out += QLatin1Char('n'); break;
        case 'C': out += QLatin1Char('X'); break;
        case 'c': out += QLatin1Char('x'); break;
        case '0': out += QLatin1Char('9'); break;
        case '9': out += QLatin1Char('0'); break;
        case '#': out += QLatin1Char('#'); break;
        case '!': break;
        case '>': out += QLatin1Char('>'); break;
        case '<':
            if (i + 1 < mask.size() && mask.at(i + 1) == QLatin1Char('>')) {
                out += QLatin1Char('!');
                ++i;
            } else {
                out += QLatin1Char('<');
            }
            break;
        case '\\':
            if (i + 1 < mask.size()) {
                const QChar n = mask.at(++i);
                // An escaped character keeps its backslash only where Qt would treat it as a mask
                // letter.
                if (qtMeta.contains(n)) out += QLatin1Char('\\');
                out += n;
            }
            break;
        default:
            if (qtMeta.contains(c)) out += QLatin1Char('\\');
            out += c;
        }
    }
    return out + QLatin1Char(';') + blank;
}

QString MaskedLineText(const QLineEdit *edit) {
    if (edit->inputMask().isEmpty()) return edit->text();
    const QString m = edit->inputMask();
    const qsizetype semi = m.lastIndexOf(QLatin1Char(';'));
    // The blank character follows the last ';' of the input mask; unfilled places show it in
    // displayText and come out as spaces.
    const QChar blank = semi >= 0 && semi + 1 < m.size() ? m.at(semi + 1) : QLatin1Char(' ');
    QString t = edit->displayText();
    if (blank != QLatin1Char(' ')) t.replace(blank, QLatin1Char(' '));
    return t;
}

// m_buttons must exist before UpdateButtons runs, in the same order as TqdCustomEdit.
TqdCustomMaskEdit::TqdCustomMaskEdit(QWidget *parent)
    : QLineEdit(parent), m_buttons(new TqdMaskEditButtons(this)),
      m_buttonWidth(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this)) {
    UpdateButtons();
}

TqdCustomMaskEdit::~TqdCustomMaskEdit() {
    // Nulled before the delete, so UpdateButtons and resizeEvent skip the buttons while they are
    // destroyed.
    TqdMaskEditButtons *b = m_buttons;
    m_buttons = nullptr;
    delete b;
}

void TqdCustomMaskEdit::SetImages(TqdCustomImageList *images) {
    m_images = images;
    update();
    for (TqdEditSpeedButton *sb : findChildren<TqdEditSpeedButton *>(Qt::FindDirectChildrenOnly)) sb->update();
}

void TqdCustomMaskEdit::SetEditMask(const QString &editMask) {
    m_editMask = editMask;
    setInputMask(EditMaskToInputMask(editMask));
}

QString TqdCustomMaskEdit::Text() const { return MaskedLineText(this); }

void TqdCustomMaskEdit::SetText(const QString &text) {
    QString t = text;
    t.replace(QLatin1Char('\r'), QLatin1Char(' '));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QLineEdit::setText(t);
}

QRect TqdCustomMaskEdit::ClientRect() const {
    // The frame is taken off each side only when the edit draws one.
    const int fw = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
    return rect().adjusted(fw, fw, -fw, -fw);
}

void TqdCustomMaskEdit::UpdateButtons() {
    if (!m_buttons) return;
    const int used = LayoutEditButtons(*m_buttons, this, ClientRect(), m_buttonWidth, true);
    const QMargins m = textMargins();
    // Only the right margin is replaced; other text margins set on the edit are kept.
    setTextMargins(m.left(), m.top(), used, m.bottom());
}

void TqdCustomMaskEdit::resizeEvent(QResizeEvent *event) {
    QLineEdit::resizeEvent(event);
    if (m_buttons) PlaceEditButtons(*m_buttons, ClientRect(), m_buttonWidth);
}

void TqdCustomMaskEdit::paintEvent(QPaintEvent *event) {
    QLineEdit::paintEvent(event);
    // A mask keeps its literals in the text, so the line edit never shows its
    // placeholder: an untouched field shows it in place of the empty mask.
    if (inputMask().isEmpty() || placeholderText().isEmpty() || hasFocus()) return;
    // Any letter or digit counts as typed input; blanks and mask literals do not.
    for (const QChar c : text())
        if (c.isLetterOrNumber()) return;
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QMargins m = textMargins();
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(m).adjusted(2, 0, -2, 0);
    QPainter p(this);
    // The base colour is filled first, to cover the blanks and literals before the placeholder is
    // drawn.
    p.fillRect(r, palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base));
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, placeholderText());
}

void TqdCustomMaskEdit::focusInEvent(QFocusEvent *event) {
    QLineEdit::focusInEvent(event);
    if (m_selectOnEnter && event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
        selectAll();
        // A mouse entry is remembered so that the following press can keep the selection.
        m_enteredByMouse = event->reason() == Qt::MouseFocusReason;
    }
}

void TqdCustomMaskEdit::focusOutEvent(QFocusEvent *event) {
    // A click that gave the focus to a button of the edit (its menu took it
    // on) is not the click into the text.
    m_enteredByMouse = m_keepSelection = false;
    QLineEdit::focusOutEvent(event);
}

// The click that enters the edit keeps the whole text selected, as Tab does:
// typing then replaces it instead of overwriting from where the click fell.
void TqdCustomMaskEdit::mousePressEvent(QMouseEvent *event) {
    const bool entering = m_enteredByMouse;
    m_enteredByMouse = false;
    // The base handler places the cursor at the click, so the selection is made again after it,
    // and m_keepSelection blocks dragging until release.
    QLineEdit::mousePressEvent(event);
    if (entering && event->button() == Qt::LeftButton) {
        selectAll();
        m_keepSelection = true;
    }
}

void TqdCustomMaskEdit::mouseMoveEvent(QMouseEvent *event) {
    // Drag moves are ignored while set, so they cannot shrink the selection made on entry.
    if (m_keepSelection) return;
    QLineEdit::mouseMoveEvent(event);
}

void TqdCustomMaskEdit::mouseReleaseEvent(QMouseEvent *event) {
    QLineEdit::mouseReleaseEvent(event);
    m_keepSelection = false;
}

void TqdCustomMaskEdit::keyPressEvent(QKeyEvent *event) {
    // Without a mask, pasted line breaks become spaces before insertion; with a mask, QLineEdit
    // handles the paste itself.
    if (event->matches(QKeySequence::Paste) && !isReadOnly() && inputMask().isEmpty()) {
        QString t = QApplication::clipboard()->text();
        t.replace(QLatin1Char('\r'), QLatin1Char(' '));
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
        insert(t);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
