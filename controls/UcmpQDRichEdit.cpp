/*
 * Implements a rich text edit whose links are character runs carrying an anchor, and the helpers
 * that make and open such links. LinkRangeAt joins neighbouring fragments with the same href into
 * one range. A left click uses that range to select the whole link and report its text through
 * OnURLClick, and mouse moves switch the pointer over links. SetRichEditSelLink gives a selection
 * an anchor whose href is its own text. RichEditLinkUrl turns such a text into an http, https or
 * mailto address, and OpenRichEditLink hands it to the replaceable opener.
 */
#include "UcmpQDRichEdit.h"

#include "ChildProcess.h"
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>

TqdRichEdit::TqdRichEdit(QWidget *parent) : QTextEdit(parent) {
    setAcceptRichText(true);
    // Without tracking, the viewport sends move events only while a button is held, so the pointer
    // would not change over links.
    viewport()->setMouseTracking(true);
}

QPair<int, int> TqdRichEdit::LinkRangeAt(int position) const {
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid()) return {0, 0};
    // A link may be split into several fragments; join the neighbours that
    // carry the same link.
    QList<QTextFragment> frags;
    for (auto it = block.begin(); !it.atEnd(); ++it) frags << it.fragment();
    int hit = -1;
    for (int i = 0; i < frags.size(); ++i) {
        const QTextFragment &f = frags[i];
        // Fragment ranges are half open, so a position at a block's end lies in no fragment and
        // gives the empty result.
        if (position >= f.position() && position < f.position() + f.length()) hit = i;
    }
    if (hit < 0 || !frags[hit].charFormat().isAnchor()) return {0, 0};
    const QString href = frags[hit].charFormat().anchorHref();
    int first = hit, last = hit;
    while (first > 0 && frags[first - 1].charFormat().isAnchor() && frags[first - 1].charFormat().anchorHref() == href) --first;
    while (last + 1 < frags.size() && frags[last + 1].charFormat().isAnchor() && frags[last + 1].charFormat().anchorHref() == href) ++last;
    return {frags[first].position(), frags[last].position() + frags[last].length()};
}

void TqdRichEdit::mousePressEvent(QMouseEvent *event) {
    QTextEdit::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QTextCursor at = cursorForPosition(event->position().toPoint());
    // The cursor lands between characters: the link is the character on either side.
    QPair<int, int> range = LinkRangeAt(at.position());
    if (range.first == range.second && at.position() > 0) {
        const QRect r = cursorRect(at);
        // Example: a click on the right half of a link's last character puts the cursor after it,
        // where LinkRangeAt finds nothing; the click lies left of the cursor's x, so the character
        // before is tried.
        if (event->position().x() < r.x()) range = LinkRangeAt(at.position() - 1);
    }
    if (range.first == range.second) return;
    QTextCursor sel(document());
    sel.setPosition(range.first);
    sel.setPosition(range.second, QTextCursor::KeepAnchor);
    setTextCursor(sel);
    // The reported text is what the selection shows, not the anchor's href.
    const QString url = sel.selectedText();
    try {
        emit OnURLClick(this, url);
    } catch (...) {
        // A failing link handler must not break the edit.
    }
}

void TqdRichEdit::mouseMoveEvent(QMouseEvent *event) {
    QTextEdit::mouseMoveEvent(event);
    const bool overLink = !anchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void SetRichEditSelLink(TqdRichEdit *edit, bool on) {
    QTextCursor c = edit->textCursor();
    if (!c.hasSelection()) return;
    QTextCharFormat f;
    f.setAnchor(on);
    // Turning off merges an empty href, no underline and the palette's text colour, which undoes
    // each attribute the on branch sets.
    f.setAnchorHref(on ? c.selectedText() : QString());
    f.setFontUnderline(on);
    f.setForeground(on ? edit->palette().link() : edit->palette().text());
    c.mergeCharFormat(f);
}

QUrl RichEditLinkUrl(const QString &linkText) {
    const QString t = linkText.trimmed();
    if (t.isEmpty()) return QUrl();
    // Record texts come from other stations: only web and mail links open,
    // never files or other schemes.
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+-]*:"));
    QUrl url;
    if (schemePrefix.match(t).hasMatch()) {
        url = QUrl(t, QUrl::StrictMode);
    } else if (t.contains(QLatin1Char('@'))) {
        url = QUrl(QStringLiteral("mailto:") + t, QUrl::StrictMode);
    } else {
        url = QUrl(QStringLiteral("http://") + t, QUrl::StrictMode);
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https" && scheme != u"mailto")) return QUrl();
    // A web address needs a host, so a bare "http:" is refused.
    if (scheme != u"mailto" && url.host().isEmpty()) return QUrl();
    return url;
}

std::function<bool(const QUrl &)> &RichEditLinkOpener() {
    static std::function<bool(const QUrl &)> opener = [](const QUrl &u) { return OpenWithDesktop(u); };
    return opener;
}

bool OpenRichEditLink(const QString &linkText) {
    const QUrl url = RichEditLinkUrl(linkText);
    if (!url.isValid()) return false;
    // A caller may leave the opener empty; the check turns that into false instead of letting the
    // empty call throw.
    return RichEditLinkOpener() ? RichEditLinkOpener()(url) : false;
}
