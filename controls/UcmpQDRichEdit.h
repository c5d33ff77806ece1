#pragma once
#include <QTextEdit>
#include <QUrl>
#include <functional>

// A rich text edit that reports a left click on a link with the link's text.
// Text becomes a link only through SetRichEditSelLink.
class TqdRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TqdRichEdit(QWidget *parent = nullptr);
    // The character range of the link at a document position; empty when none.
    QPair<int, int> LinkRangeAt(int position) const;

signals:
    void OnURLClick(QObject *sender, const QString &aURL);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
};

// Gives the edit's selection the link look and behaviour (on) or takes it away.
void SetRichEditSelLink(TqdRichEdit *edit, bool on);

// The address a link text stands for: a text with "@" as a mail address, one
// that begins with a web or file scheme as it stands, any other as a web
// address. Invalid when the text makes no such address.
QUrl RichEditLinkUrl(const QString &linkText);
// Opens a link text through the desktop's opener (never a shell); false when
// the text makes no address or the opener fails.
bool OpenRichEditLink(const QString &linkText);
// The opener used by OpenRichEditLink; tests put their own in its place.
std::function<bool(const QUrl &)> &RichEditLinkOpener();
