/*
 * Implements edits that carry a row of image buttons inside their right edge, and a number edit
 * that shows its value in a picture format. Button items live in a TqdEditButtons collection owned
 * by the edit. Every change to an item or to the collection calls Update, which reaches the edit
 * through IqdEditButtonHost::UpdateButtons. That rebuilds one speed button widget per item and
 * reserves their total width as a right margin; a resize only moves the existing widgets. The text
 * edit folds line breaks to spaces unless Multiline and caps typed and pasted text at MaxLength.
 * FormatFloat rounds the number as decimal text and fills a parsed picture section; the float edit
 * passes its text through it on SetValue, SetFormat and focus loss.
 */
#include "UcmpQDEdit.h"

#include "UqdUtils.h"

#include "Exceptions.h"
#include "UqdImageList.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>

// ---------------------------------------------------------------- buttons

TqdEditButton::TqdEditButton(TqdEditButtons *collection) : QObject(collection), m_collection(collection) {}

// During Clear or the collection's destructor m_clearing is set, so the item neither edits m_items
// while qDeleteAll walks it nor re-lays the buttons once per item.
TqdEditButton::~TqdEditButton() {
    delete m_speedButton.data();
    if (m_collection && !m_collection->m_clearing) {
        m_collection->m_items.removeOne(this);
        m_collection->Update();
    }
}

// An image change alters no geometry, so this only repaints the speed button and the edit instead
// of calling Update.
void TqdEditButton::SetImageIndex(int index) {
    if (index == m_imageIndex) return;
    m_imageIndex = index;
    if (m_speedButton) m_speedButton->update();
    if (QWidget *e = GetEdit()) e->update();
}

// The tooltip is set only when LayoutEditButtons builds the speed buttons, so a new hint needs a
// full re-layout.
void TqdEditButton::SetHint(const QString &hint) {
    if (hint == m_hint) return;
    m_hint = hint;
    m_collection->Update();
}

void TqdEditButton::Click() { emit OnClick(this); }

// Only image and hint are copied, not Tag or OnClick connections, followed by a single Update.
void TqdEditButton::Assign(const TqdEditButton &other) {
    m_imageIndex = other.m_imageIndex;
    m_hint = other.m_hint;
    m_collection->Update();
}

QWidget *TqdEditButton::GetEdit() const { return m_collection ? m_collection->Edit() : nullptr; }

// Passing the current button does nothing, so a widget still in use is never freed; a QPointer
// that has gone null makes the delete a no-op.
void TqdEditButton::SetSpeedButton(TqdEditSpeedButton *button) {
    if (m_speedButton == button) return;
    delete m_speedButton.data();
    m_speedButton = button;
}

TqdEditButtons::TqdEditButtons(QWidget *edit) : QObject(edit), m_edit(edit) {}

// m_clearing stays set for the rest of the destructor, so no dying item calls back into the edit.
TqdEditButtons::~TqdEditButtons() {
    m_clearing = true;
    qDeleteAll(m_items);
    m_items.clear();
}

TqdEditButton *TqdEditButtons::CreateItem() { return new TqdEditButton(this); }

// A new item has image index -1 and draws no picture until one is set.
TqdEditButton *TqdEditButtons::Add() {
    TqdEditButton *b = CreateItem();
    m_items.append(b);
    Update();
    return b;
}

TqdEditButton *TqdEditButtons::GetItem(int index) const {
    if (index < 0 || index >= m_items.size()) throw PlatformErrors::listIndex(index);
    return m_items[index];
}

void TqdEditButtons::Delete(int index) { delete GetItem(index); }

// Both indices go through GetItem first, so an out-of-range one throws before the list is touched.
void TqdEditButtons::Move(int from, int to) {
    GetItem(from);
    GetItem(to);
    m_items.move(from, to);
    Update();
}

// After the items are gone, one Update lets the edit drop its reserved margin, which becomes 0 ×
// width.
void TqdEditButtons::Clear() {
    m_clearing = true;
    qDeleteAll(m_items);
    m_items.clear();
    m_clearing = false;
    Update();
}

// If the edit does not implement IqdEditButtonHost this gives null; Update then does nothing and
// speed buttons draw no image.
IqdEditButtonHost *TqdEditButtons::Host() const { return dynamic_cast<IqdEditButtonHost *>(m_edit); }

void TqdEditButtons::Update() {
    if (IqdEditButtonHost *h = Host()) h->UpdateButtons();
}

TqdEditSpeedButton::TqdEditSpeedButton(TqdEditButton *item, QWidget *parent) : QToolButton(parent), m_item(item) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAutoRaise(false);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_item) m_item->Click();
    });
}

// Example: a 21-pixel button and 12-pixel images give d = 4, so the image is drawn at (4,4), or at
// (5,5) while down. A negative index or a missing list draws nothing.
void DrawButtonImage(QToolButton *button, TqdCustomImageList *images, int index) {
    if (index < 0 || !images) return;
    const int d = (button->width() - images->Width()) / 2;
    const int p = (button->isDown() || button->isChecked()) ? 1 : 0;
    QPainter painter(button);
    // The same offset both ways: the buttons are square.
    images->Draw(painter, d + p, d + p, index, button->isEnabled());
}

void TqdEditSpeedButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    if (!m_item) return;
    IqdEditButtonHost *host = m_item->Collection()->Host();
    DrawButtonImage(this, host ? host->ButtonImages() : nullptr, m_item->ImageIndex());
}

// Each call builds a fresh widget for every item; SetSpeedButton frees the old one, so repeated
// layouts do not pile up widgets. Returns n × buttonWidth, e.g. 2 × 17 = 34 pixels.
int LayoutEditButtons(TqdEditButtons &buttons, QWidget *edit, const QRect &client, int buttonWidth, bool showHint) {
    const int n = buttons.Count();
    for (int i = 0; i < n; ++i) {
        TqdEditButton *item = buttons.GetItem(i);
        auto *sb = new TqdEditSpeedButton(item, edit);
        item->SetSpeedButton(sb);
        sb->setToolTip(showHint ? item->Hint() : QString());
        sb->show();
    }
    PlaceEditButtons(buttons, client, buttonWidth);
    return n * buttonWidth;
}

void PlaceEditButtons(TqdEditButtons &buttons, const QRect &client, int buttonWidth) {
    const int n = buttons.Count();
    for (int i = 0; i < n; ++i) {
        // Buttons are packed against the right edge, item 0 leftmost: with client left 2, width
        // 100, two 17-pixel buttons, item 0 goes at x 68 and item 1 at x 85.
        if (TqdEditSpeedButton *sb = buttons.GetItem(i)->SpeedButton())
            sb->setGeometry(client.left() + client.width() - n * buttonWidth + i * buttonWidth, client.top(), buttonWidth, client.height());
    }
}

// ---------------------------------------------------------------- edit

namespace {
// Each break character becomes exactly one space, so "\r\n" turns into two spaces and the length
// is unchanged.
QString oneLine(QString s) {
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QChar(QChar::ParagraphSeparator), QLatin1Char(' '));
    s.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
    return s;
}
} // namespace

// m_buttons must exist before ApplyLineMode and UpdateButtons run; the button width follows the
// style's scroll bar width.
TqdCustomEdit::TqdCustomEdit(QWidget *parent)
    : QPlainTextEdit(parent), m_buttons(new TqdEditButtons(this)),
      m_buttonWidth(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this)) {
    document()->setDocumentMargin(2);
    ApplyLineMode();
    UpdateButtons();
}

TqdCustomEdit::~TqdCustomEdit() {
    // Items go before the widget so that none re-lays buttons of a dying edit.
    TqdEditButtons *b = m_buttons;
    // Cleared before the delete, so UpdateButtons, resizeEvent and TextRect skip the buttons from
    // here on.
    m_buttons = nullptr;
    delete b;
}

// Single line means no wrap, no scroll bars, and Tab moving focus. Multiline wraps only with
// WordWrap and types Tab only with WantTabs.
void TqdCustomEdit::ApplyLineMode() {
    const bool single = !m_multiline;
    setLineWrapMode(single || !m_wordWrap ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(single ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(single ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setTabChangesFocus(!(m_wantTabs && m_multiline));
    QTextOption opt = document()->defaultTextOption();
    opt.setAlignment(m_alignment);
    document()->setDefaultTextOption(opt);
    // Switching to one line folds existing line breaks through SetText, which now applies oneLine.
    if (single && toPlainText().contains(QLatin1Char('\n'))) SetText(toPlainText());
    updateGeometry();
}

// The buttons are laid out again, since the line mode changes the scroll bar policy.
void TqdCustomEdit::SetMultiline(bool value) {
    if (value == m_multiline) return;
    m_multiline = value;
    ApplyLineMode();
    UpdateButtons();
}

void TqdCustomEdit::SetWantTabs(bool value) {
    m_wantTabs = value;
    ApplyLineMode();
}

void TqdCustomEdit::SetWordWrap(bool value) {
    m_wordWrap = value;
    ApplyLineMode();
}

void TqdCustomEdit::SetAlignment(Qt::Alignment value) {
    m_alignment = value;
    ApplyLineMode();
}

void TqdCustomEdit::SetImages(TqdCustomImageList *images) {
    // A QPointer forgets a list that is destroyed, so the buttons then show none.
    m_images = images;
    update();
    // Repaints each direct child speed button so the new images show at once.
    for (TqdEditSpeedButton *sb : findChildren<TqdEditSpeedButton *>(Qt::FindDirectChildrenOnly)) sb->update();
}

void TqdCustomEdit::SetText(const QString &text) {
    const QString t = m_multiline ? text : oneLine(text);
    // setPlainText clears the undo history and moves the cursor, so identical text is not set
    // again.
    if (t != toPlainText()) setPlainText(t);
}

QRect TqdCustomEdit::ClientRect() const { return contentsRect(); }

QRect TqdCustomEdit::TextRect() const {
    const QRect c = ClientRect();
    // Example: client width 150 with two 17-pixel buttons leaves 116; while the edit is being
    // destroyed m_buttons is null and the full width is returned.
    return QRect(c.left(), c.top(), c.width() - (m_buttons ? m_buttons->Count() : 0) * m_buttonWidth, c.height());
}

void TqdCustomEdit::UpdateButtons() {
    if (!m_buttons) return;
    const int used = LayoutEditButtons(*m_buttons, this, ClientRect(), m_buttonWidth, true);
    // The reserved width becomes a right viewport margin, which keeps the text from running under
    // the buttons.
    setViewportMargins(0, 0, used, 0);
}

void TqdCustomEdit::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    if (m_buttons) PlaceEditButtons(*m_buttons, ClientRect(), m_buttonWidth);
}

QSize TqdCustomEdit::sizeHint() const {
    if (m_multiline) return QPlainTextEdit::sizeHint();
    const QFontMetrics fm(font());
    // Example: font height 16, frame 1, margin 2 give 16 + 2 + 4 = 22; anything smaller is raised
    // to 21.
    const int h = std::max(21, fm.height() + 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin()));
    return QSize(std::max(121, 10 * fm.averageCharWidth()), h);
}

QSize TqdCustomEdit::minimumSizeHint() const {
    if (m_multiline) return QPlainTextEdit::minimumSizeHint();
    // Keeps the single-line height but allows the width to shrink to 20 pixels inside the frame.
    return QSize(2 * frameWidth() + 20, sizeHint().height());
}

int TqdCustomEdit::RoomLeft() const {
    if (m_maxLength <= 0) return std::numeric_limits<int>::max();
    // The selection counts as free room because typing replaces it: limit 10, text 8, selection 3
    // gives 5. The result is negative when the text is already longer than the limit.
    return m_maxLength - static_cast<int>(toPlainText().size()) + static_cast<int>(textCursor().selectedText().size());
}

void TqdCustomEdit::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Ignored, the key travels up to the parent instead of inserting a break.
        if (!(m_multiline && m_wantReturns)) {
            // Enter belongs to the form: its default button.
            event->ignore();
            return;
        }
    }
    if (event->matches(QKeySequence::Paste)) {
        // paste() goes through insertFromMimeData, so pasted text meets the same line and length
        // rules; in read-only mode the key is swallowed.
        if (!isReadOnly()) paste();
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Only printable input is checked, so Backspace, Delete and arrow keys still pass at the
    // limit. Text that does not fit is dropped whole, not cut.
    if (!typed.isEmpty() && typed.at(0).isPrint() && RoomLeft() < typed.size()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool TqdCustomEdit::canInsertFromMimeData(const QMimeData *source) const { return source->hasText(); }

void TqdCustomEdit::insertFromMimeData(const QMimeData *source) {
    if (!source->hasText()) return;
    QString t = m_multiline ? source->text() : oneLine(source->text());
    const int room = RoomLeft();
    // room can be negative when the text already exceeds the limit; max with 0 then truncates to
    // nothing.
    if (t.size() > room) t.truncate(std::max(0, room));
    // One edit block: a single undo step, replacing the selection.
    textCursor().insertText(t);
    ensureCursorVisible();
}

void TqdCustomEdit::focusInEvent(QFocusEvent *event) {
    // Focus coming back from a popup or from window activation keeps the cursor where it was
    // instead of selecting all.
    if (m_selectOnEnter && event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) selectAll();
    QPlainTextEdit::focusInEvent(event);
}

// ---------------------------------------------------------------- numbers

namespace {
// intZeros is the minimum number of whole digits, decTotal the maximum number of decimals, and
// decZeros the minimum. For "#,##0.0#" they are 1, 2 and 1, with grouping on.
struct PictureSection {
    QString prefix, suffix;
    int intZeros = 0;
    int decZeros = 0;
    int decTotal = 0;
    bool grouping = false;
    bool hasPoint = false;
};

// Splits at ';' outside quotes, keeping the quotes so parseSection still sees them: 0;"a;b" gives
// the sections 0 and "a;b". There is always at least one section.
QStringList splitSections(const QString &format) {
    QStringList out;
    QString cur;
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    out << cur;
    return out;
}

// Literal text before the first placeholder or point becomes the prefix, and text after the last
// one the suffix; literals between placeholders are dropped. Example: "$"#,##0.00" ea" gives
// prefix $, suffix " ea", intZeros 1, decTotal 2, decZeros 2.
PictureSection parseSection(const QString &s) {
    PictureSection p;
    bool placeholderSeen = false;
    QString pendingLiteral;
    QChar quote;
    for (QChar c : s) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            else pendingLiteral += c;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (!placeholderSeen) p.prefix = pendingLiteral;
            pendingLiteral.clear();
            placeholderSeen = true;
            if (p.hasPoint) {
                ++p.decTotal;
                // decZeros marks the last '0' after the point, so any '#' before it also becomes
                // mandatory: ".#0" gives 2.
                if (c == QLatin1Char('0')) p.decZeros = p.decTotal;
            } else if (c == QLatin1Char('0')) {
                ++p.intZeros;
            }
        } else if (c == QLatin1Char('.')) {
            if (!placeholderSeen) {
                p.prefix = pendingLiteral;
                pendingLiteral.clear();
                placeholderSeen = true;
            }
            p.hasPoint = true;
        } else if (c == QLatin1Char(',')) {
            p.grouping = true;
        } else {
            pendingLiteral += c;
        }
    }
    // A section with no placeholder is all prefix.
    if (placeholderSeen) p.suffix = pendingLiteral;
    else p.prefix = pendingLiteral;
    return p;
}

// Rounds |value| half away from zero at 15 significant digits, then at
// `decimals` places, as the number's decimal text (digits of the whole and
// of the fraction).
void decimalDigits(double value, int decimals, QString &whole, QString &fraction) {
    // Example: 1234.5678 at 2 decimals gives digits 123456780000000 and exponent 3. keep is 6,
    // digit '7' rounds up to 123457, and the split gives whole 1234 and fraction 57.
    const QString e = QString::number(std::fabs(value), 'e', 14);   // d.ddddddddddddddde±xx
    QString digits = e.left(1) + e.mid(2, 14);
    int exp = e.mid(e.indexOf(QLatin1Char('e')) + 1).toInt();
    int keep = exp + 1 + decimals;   // digits to keep
    // The value lies below the last kept place, e.g. 0.0004 at 2 decimals (exp -4, keep -1), so it
    // is 0.
    if (keep < 0) {
        whole = QStringLiteral("0");
        fraction = QString(decimals, QLatin1Char('0'));
        return;
    }
    if (keep < digits.size()) {
        const bool up = digits.at(keep) >= QLatin1Char('5');
        digits.truncate(keep);
        // Carries through 9s. For 9.996 at 2 decimals, 999 becomes 000, and a 1 is prepended with
        // exp 1, giving 10.00. For 0.006 (keep 0) the digits empty out and the 1 gives 0.01.
        if (up) {
            int i = keep - 1;
            for (; i >= 0; --i) {
                if (digits[i] == QLatin1Char('9')) {
                    digits[i] = QLatin1Char('0');
                } else {
                    digits[i] = QChar(digits[i].unicode() + 1);
                    break;
                }
            }
            if (i < 0) {
                digits.prepend(QLatin1Char('1'));
                ++exp;
            }
        }
    }
    // Place the point: exp + 1 digits before it.
    const int intCount = exp + 1;
    // Example: 0.05 at 4 decimals has exp -2, so one leading zero goes before the digits.
    if (intCount <= 0) {
        whole = QStringLiteral("0");
        fraction = QString(-intCount, QLatin1Char('0')) + digits;
    } else {
        while (digits.size() < intCount) digits += QLatin1Char('0');
        whole = digits.left(intCount);
        fraction = digits.mid(intCount);
    }
    // The fraction always ends with exactly decimals digits; any trimming of optional zeros is
    // left to FormatFloat.
    if (fraction.size() < decimals) fraction += QString(decimals - fraction.size(), QLatin1Char('0'));
    fraction.truncate(decimals);
}
} // namespace

QString FormatFloat(double value, const QString &format) {
    const QLocale loc;
    // Uses the default QLocale. An empty format gives 15 significant digits.
    if (!std::isfinite(value)) return loc.toString(value);
    if (format.isEmpty()) return loc.toString(value, 'g', 15);
    const QStringList sections = splitSections(format);
    QString section = sections.at(0);
    bool writeSign = true;
    // A non-empty second section replaces the first for negatives and carries its own sign text,
    // so no minus is added.
    if (value < 0 && sections.size() > 1 && !sections.at(1).isEmpty()) {
        section = sections.at(1);
        writeSign = false;
    }
    PictureSection p = parseSection(section);
    QString whole, fraction;
    decimalDigits(value, p.decTotal, whole, fraction);
    const auto allZero = [](const QString &t) { return std::all_of(t.begin(), t.end(), [](QChar c) { return c == QLatin1Char('0'); }); };
    const bool isZero = allZero(whole) && allZero(fraction);
    // Zero means the value rounds to zero in the section chosen so far. Example: 0.004 with
    // 0.00;;"zero" gives "zero", since that section has only literal text.
    if (isZero && sections.size() > 2 && !sections.at(2).isEmpty()) {
        p = parseSection(sections.at(2));
        decimalDigits(0, p.decTotal, whole, fraction);
    }
    while (fraction.size() > p.decZeros && fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
    while (whole.size() > 1 && whole.startsWith(QLatin1Char('0'))) whole.remove(0, 1);
    // With no '0' before the point a zero whole part is omitted: 0.5 with "#.00" gives .50.
    if (whole == QLatin1String("0") && p.intZeros == 0) whole.clear();
    while (whole.size() < p.intZeros) whole.prepend(QLatin1Char('0'));
    if (p.grouping && whole.size() > 3) {
        const QString sep = loc.groupSeparator();
        // Inserts from the right every three digits: 1234567 gives 1,234,567, using the locale's
        // separator.
        for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, sep);
    }
    QString out = p.prefix + whole;
    if (!fraction.isEmpty()) out += loc.decimalPoint() + fraction;
    out += p.suffix;
    // -0.001 with "0.00" prints 0.00, not -0.00.
    if (value < 0 && writeSign && !isZero) out.prepend(QLatin1Char('-'));
    return out;
}

TqdCustomFloatEdit::TqdCustomFloatEdit(QWidget *parent) : TqdCustomEdit(parent) {
    SetAlignment(Qt::AlignRight);
    // With the default format "#0.####" this shows 0.
    SetValue(0.0);
}

void TqdCustomFloatEdit::SetFormat(const QString &format) {
    m_format = format;
    // The current text is read and redrawn in the new format.
    SetText(FormatFloat(LenientStrToFloat(Text()), m_format));
}

double TqdCustomFloatEdit::Value() const {
    // No more decimals than the format shows.
    return LenientStrToFloat(FormatFloat(LenientStrToFloat(Text()), m_format));
}

void TqdCustomFloatEdit::SetValue(double value) { SetText(FormatFloat(value, m_format)); }

Variant TqdCustomFloatEdit::GetValue() const { return Variant(Value()); }

void TqdCustomFloatEdit::SetValue(const Variant &value) {
    double v = 0;
    try {
        v = value.toDouble();
    } catch (const Exception &) {
        // A Variant that throws on conversion clears the edit to 0.
        v = 0;
    }
    SetValue(v);
}

void TqdCustomFloatEdit::focusOutEvent(QFocusEvent *event) {
    // Typed text is rewritten in the format on leaving, so the shown text matches Value.
    SetText(FormatFloat(LenientStrToFloat(Text()), m_format));
    TqdCustomEdit::focusOutEvent(event);
}
