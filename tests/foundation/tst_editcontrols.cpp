/*
 * Qt Test suite for the edit widgets with side buttons, the number edit with its lenient reading
 * and display format, the mask edit, the rich edit's links and the alpha image list. Each slot
 * builds a widget on the stack or under a parent. It then drives the widget with QTest mouse and
 * key events or direct setters, and checks text, geometry or painted pixels. initTestCase sets the
 * default locale to C before any slot runs, so number reading and formatting do not depend on the
 * machine. The screenshots slot lays out every edit kind together and saves a picture through
 * SaveWidgetShot.
 */
#include "UcmpQDEdit.h"
#include "UcmpQDMCEdit.h"
#include "UcmpQDMaskEdit.h"
#include "UcmpQDRichEdit.h"
#include "UqdImageList.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include "UqdUtils.h"

#include <QtTest>

namespace {
// Builds a w×h image filled with one colour in premultiplied ARGB, used as a plain icon.
QImage solidCell(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// Makes a 12×12 list with red at index 0 and blue at index 1. With a non-null owner the list is
// destroyed with it; with null the caller must delete it.
TqdImageList *makeImages(QObject *owner) {
    auto *l = new TqdImageList(owner, 12, 12);
    l->Add(solidCell(12, 12, Qt::red));
    l->Add(solidCell(12, 12, Qt::blue));
    return l;
}
} // namespace

class TestEditControls : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the slots, so the formatting rows below can expect a point as decimal
    // separator and a comma as group separator.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void buttonsSitInsideTheRightEdge() {
        TqdEdit edit;
        edit.resize(200, 24);
        edit.show();
        // contentsRect is the area inside the frame; with no buttons the text rect takes all of
        // it.
        const QRect client = edit.contentsRect();
        QCOMPARE(edit.TextRect().width(), client.width());
        // Each button takes ButtonWidth from the right, so three buttons shrink the text area by
        // 3*w and move the viewport's right edge left by the same amount.
        for (int i = 0; i < 3; ++i) edit.Buttons()->Add();
        const int w = edit.ButtonWidth();
        QCOMPARE(edit.TextRect().width(), client.width() - 3 * w);
        QCOMPARE(edit.viewport()->geometry().right(), client.right() - 3 * w);
        auto *first = edit.Buttons()->GetItem(0)->SpeedButton();
        QVERIFY(first);
        // The first button added is the leftmost of the three, starting 3*w before the client's
        // right end, and spans the full client height.
        QCOMPARE(first->geometry(), QRect(client.left() + client.width() - 3 * w, client.top(), w, client.height()));
        // Anchored right: they follow a resize.
        edit.resize(260, 24);
        // After the widening, the first button's x is worked out again from the new contents rect,
        // so buttons keep their distance from the right edge.
        QCOMPARE(first->x(), edit.contentsRect().left() + edit.contentsRect().width() - 3 * w);
        // Deleting the middle button leaves two, and the text area grows back by one button width.
        edit.Buttons()->Delete(1);
        QCOMPARE(edit.Buttons()->Count(), 2);
        QCOMPARE(edit.TextRect().width(), edit.contentsRect().width() - 2 * w);
    }

    void buttonClickReachesTheItemHandler() {
        TqdEdit edit;
        edit.resize(200, 24);
        edit.show();
        // The hint becomes the tool button's tooltip; Tag is set only to show below that Assign
        // leaves it alone.
        TqdEditButton *b = edit.Buttons()->Add();
        b->SetHint(QStringLiteral("Выбрать"));
        b->Tag = 7;
        TqdEditButton *sender = nullptr;
        connect(b, &TqdEditButton::OnClick, this, [&sender](TqdEditButton *s) { sender = s; });
        QCOMPARE(b->SpeedButton()->toolTip(), QStringLiteral("Выбрать"));
        // A left click on the underlying speed button emits OnClick with the item itself as
        // argument, and GetEdit leads back to the owning edit.
        QTest::mouseClick(b->SpeedButton(), Qt::LeftButton);
        QCOMPARE(sender, b);
        QCOMPARE(sender->GetEdit(), &edit);
        TqdEditButton *c = edit.Buttons()->Add();
        // Assign copies the hint from b but not Tag, which keeps the new button's 0.
        c->Assign(*b);
        QCOMPARE(c->Hint(), QStringLiteral("Выбрать"));
        QCOMPARE(c->Tag, 0);
    }

    void destroyedImagesLeaveTheButtonsPlain() {
        TqdEdit edit;
        // The list has no owner, so deleting it here is its only cleanup; the edit must notice the
        // deletion and drop its pointer.
        auto *images = makeImages(nullptr);
        edit.SetImages(images);
        QCOMPARE(edit.Images(), images);
        delete images;
        QCOMPARE(edit.Images(), nullptr);
        // A button pointing at index 0 of a list that no longer exists must still paint; grab
        // forces a paint pass.
        edit.Buttons()->Add()->SetImageIndex(0);
        edit.show();
        edit.grab();   // paints without the list
    }

    void singleLineTurnsLineBreaksIntoBlanks() {
        TqdEdit edit;
        // In single-line mode each line-break character becomes one blank, so "\r\n" yields two
        // blanks and the text reads "a  b".
        edit.SetText(QStringLiteral("a\r\nb"));
        QCOMPARE(edit.Text(), QStringLiteral("a  b"));
        QApplication::clipboard()->setText(QStringLiteral("x\ny"));
        edit.show();
        edit.setFocus();
        edit.selectAll();
        // Pasting "x\ny" over the whole selection goes through the same conversion and gives "x
        // y". Undo then brings back the whole earlier text in one step.
        QTest::keySequence(&edit, QKeySequence::Paste);
        QCOMPARE(edit.Text(), QStringLiteral("x y"));
        edit.undo();
        QCOMPARE(edit.Text(), QStringLiteral("a  b"));
        // Once multi-line, SetText keeps the newline as it is.
        edit.SetMultiline(true);
        edit.SetText(QStringLiteral("a\nb"));
        QCOMPARE(edit.Text(), QStringLiteral("a\nb"));
    }

    void enterReachesTheDefaultButton() {
        QDialog dlg;
        auto *layout = new QVBoxLayout(&dlg);
        auto *edit = new TqdEdit(&dlg);
        auto *ok = new QPushButton(QStringLiteral("OK"), &dlg);
        ok->setDefault(true);
        layout->addWidget(edit);
        layout->addWidget(ok);
        bool clicked = false;
        connect(ok, &QPushButton::clicked, &dlg, [&clicked] { clicked = true; });
        dlg.show();
        // The key events below need a shown, exposed window to reach the edit and the dialog.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("ab"));
        // In single-line mode the edit does not consume Return, so the dialog's default button
        // gets it and the text stays "ab".
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(clicked);
        QCOMPARE(edit->Text(), QStringLiteral("ab"));
        // A multi-line edit that wants returns keeps them.
        clicked = false;
        // A multi-line edit takes Return itself: the newline is appended after "ab" and the
        // default button is not clicked.
        edit->SetMultiline(true);
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!clicked);
        QCOMPARE(edit->Text(), QStringLiteral("ab\n"));
    }

    void maxLengthLimitsTyping() {
        TqdEdit edit;
        edit.SetMaxLength(3);
        edit.show();
        edit.setFocus();
        // With a limit of 3, every keystroke after "abc" is dropped.
        QTest::keyClicks(&edit, QStringLiteral("abcdef"));
        QCOMPARE(edit.Text(), QStringLiteral("abc"));
    }

    void selectOnEnterSelectsTheText() {
        QWidget w;
        auto *layout = new QVBoxLayout(&w);
        auto *a = new TqdEdit(&w);
        auto *b = new TqdEdit(&w);
        layout->addWidget(a);
        layout->addWidget(b);
        b->SetText(QStringLiteral("text"));
        w.show();
        // Waiting for the window to be active lets the focus changes below deliver real focus
        // events.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        a->setFocus();
        // Entering b with the tab reason selects its whole text. Only this reason is checked here.
        b->setFocus(Qt::TabFocusReason);
        QCOMPARE(b->textCursor().selectedText(), QStringLiteral("text"));
    }

    // Each row gives a text and the number LenientStrToFloat should read from it. The last point
    // or comma is the decimal separator, so "-12.3.4" reads as -123.4 and "1.234,56" as 1234.56.
    // Blanks between digits and a trailing word are skipped. A sign after the digits, a lone sign,
    // an empty text or letters alone give 0.
    void numberText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("grouped with a comma and a word") << QStringLiteral("1 234,5 руб") << 1234.5;
        QTest::newRow("abbreviation point") << QStringLiteral("1 234,56 р.") << 1234.56;
        QTest::newRow("trailing point") << QStringLiteral("12.") << 12.0;
        QTest::newRow("two points") << QStringLiteral("-12.3.4") << -123.4;
        QTest::newRow("sign behind the digits") << QStringLiteral("12-") << 0.0;
        QTest::newRow("lone plus") << QStringLiteral("+") << 0.0;
        QTest::newRow("empty") << QString() << 0.0;
        QTest::newRow("letters only") << QStringLiteral("abc") << 0.0;
        QTest::newRow("dot and comma") << QStringLiteral("1.234,56") << 1234.56;
    }
    void numberText() {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(LenientStrToFloat(text), value);
        // The float edit's SetText goes through the same lenient reading, so its Value matches the
        // free function for every row.
        TqdFloatEdit edit;
        edit.SetText(text);
        QCOMPARE(edit.Value(), value);
    }

    // Rows pair a value and a format with the text FormatFloat must produce. # is an optional
    // digit and 0 a forced one; a comma in the pattern groups thousands; quoted text is copied; a
    // second section after ';' formats negatives without the minus. Rounding is half away from
    // zero even for 2.675, which is not exact in binary, and -0.0001 under "#0" prints "0" without
    // a sign. 9.9996 under "#0.###" carries to 10 and drops the now-empty decimals.
    void formatFloat_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("default") << 2.5 << "#0.####" << "2.5";
        QTest::newRow("default rounds") << 1.234567 << "#0.####" << "1.2346";
        QTest::newRow("zero") << 0.0 << "#0.####" << "0";
        QTest::newRow("whole") << 2.6 << "#0" << "3";
        QTest::newRow("half away from zero") << 2.5 << "0" << "3";
        QTest::newRow("decimal half") << 2.675 << "0.00" << "2.68";
        QTest::newRow("negative") << -1.5 << "#0.00" << "-1.50";
        QTest::newRow("tiny negative is zero") << -0.0001 << "#0" << "0";
        QTest::newRow("grouping") << 1234567.891 << "#,##0.00" << "1,234,567.89";
        QTest::newRow("carry") << 9.9996 << "#0.###" << "10";
        QTest::newRow("literal") << 5.0 << "0 \"шт\"" << "5 шт";
        QTest::newRow("sections") << -3.0 << "0;(0)" << "(3)";
    }
    void formatFloat() {
        QFETCH(double, value);
        QFETCH(QString, format);
        QFETCH(QString, text);
        QCOMPARE(FormatFloat(value, format), text);
    }

    void numberEditShowsItsFormat() {
        QWidget w;
        auto *layout = new QVBoxLayout(&w);
        auto *edit = new TqdFloatEdit(&w);
        auto *other = new TqdEdit(&w);
        layout->addWidget(edit);
        layout->addWidget(other);
        // A new float edit shows 0 under the default format "#0.####" and aligns its text to the
        // right.
        QCOMPARE(edit->Text(), QStringLiteral("0"));
        QCOMPARE(edit->Format(), QStringLiteral("#0.####"));
        QVERIFY(edit->Alignment() & Qt::AlignRight);
        // Under "#0" the text 2.6 is already rounded to 3 in Value, not only in the shown text.
        edit->SetFormat(QStringLiteral("#0"));
        edit->SetText(QStringLiteral("2.6"));
        QCOMPARE(edit->Value(), 3.0);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        edit->setFocus();
        // Leaving the edit reformats its text with the current format, so "2.6" is shown as "3".
        other->setFocus(Qt::TabFocusReason);
        QCOMPARE(edit->Text(), QStringLiteral("3"));
        // Changing the format reformats at once, even though the edit no longer has focus: 3 under
        // "0.00" becomes "3.00".
        edit->SetFormat(QStringLiteral("0.00"));
        QCOMPARE(edit->Text(), QStringLiteral("3.00"));
        // No key is filtered while typing.
        edit->setFocus();
        edit->selectAll();
        // While focused, every key reaches the text, and Value still reads it leniently: "12 rub"
        // gives 12.
        QTest::keyClicks(edit, QStringLiteral("12 rub"));
        QCOMPARE(edit->Text(), QStringLiteral("12 rub"));
        QCOMPARE(edit->Value(), 12.0);
    }

    void numberEditAsFieldControl() {
        TqdFloatEdit edit;
        // The float edit can also be driven through IqdFieldControl, which binds it to a field
        // name and exchanges Variant values.
        IqdFieldControl *fc = &edit;
        fc->SetControlField(QStringLiteral("fSum"));
        QCOMPARE(fc->GetControlField(), QStringLiteral("fSum"));
        fc->SetValue(Variant(12.25));
        QCOMPARE(fc->GetValue().toDouble(), 12.25);
        // A string Variant is read leniently. A null Variant or a non-number text both give 0, and
        // GetValue still answers a Double afterwards.
        fc->SetValue(Variant("7,5"));
        QCOMPARE(edit.Value(), 7.5);
        fc->SetValue(Variant::null());
        QCOMPARE(edit.Value(), 0.0);
        fc->SetValue(Variant("not a number"));
        QCOMPARE(edit.Value(), 0.0);
        QCOMPARE(fc->GetValue().type(), Variant::Type::Double);
    }

    void maskEdit() {
        // "!99:99;1;_" becomes the Qt input mask "00:00;_": each 9 becomes 0, the colon stays, and
        // the blank character after the last semicolon is kept. The second mask shows the same for
        // a date pattern.
        QCOMPARE(EditMaskToInputMask(QStringLiteral("!99:99;1;_")), QStringLiteral("00:00;_"));
        QCOMPARE(EditMaskToInputMask(QStringLiteral("!99.99.9999;1;_")), QStringLiteral("00.00.0000;_"));
        TqdMaskEdit edit;
        edit.SetEditMask(QStringLiteral("!99:99;1;_"));
        edit.resize(120, 24);
        edit.show();
        edit.Buttons()->Add();
        // The mask edit makes room for its button through a right text margin of one button width.
        QCOMPARE(edit.textMargins().right(), edit.ButtonWidth());
        TqdMaskEditButton *b = edit.Buttons()->GetItem(0);
        QCOMPARE(b->GetEdit(), &edit);
        edit.setFocus();
        edit.setCursorPosition(0);
        // Four digits typed from the start fill both digit groups; the colon is a literal and is
        // passed over.
        QTest::keyClicks(&edit, QStringLiteral("0930"));
        QCOMPARE(edit.Text(), QStringLiteral("09:30"));
        // A short text fills the remaining positions with blanks, so "1" becomes "1 :  ".
        edit.SetText(QStringLiteral("1"));
        QCOMPARE(edit.Text(), QStringLiteral("1 :  "));
    }

    void richEditReportsTheClickedLink() {
        TqdRichEdit edit;
        edit.resize(300, 100);
        edit.setReadOnly(true);
        edit.setPlainText(QStringLiteral("Почта: info@example.com конец"));
        QTextCursor c(edit.document());
        // The label before the address is seven characters long and the address sixteen, so the
        // address spans positions 7 to 23.
        c.setPosition(7);
        c.setPosition(23, QTextCursor::KeepAnchor);
        edit.setTextCursor(c);
        // The selection is marked as a link. The cursor is then reset, so the link range below is
        // found from the document and not from the selection.
        SetRichEditSelLink(&edit, true);
        edit.setTextCursor(QTextCursor(edit.document()));
        // LinkRangeAt gives the start and end of the link that covers a position, and (0,0) where
        // no link is.
        QCOMPARE(edit.LinkRangeAt(10), qMakePair(7, 23));
        QCOMPARE(edit.LinkRangeAt(2), qMakePair(0, 0));
        QStringList urls;
        // Each click on a link calls this handler with the link text. The exception thrown inside
        // it must not leave the edit, or the checks below would not run.
        connect(&edit, &TqdRichEdit::OnURLClick, this, [&urls](QObject *, const QString &u) {
            urls << u;
            throw Exception(QStringLiteral("handler failed"));   // swallowed
        });
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QTextCursor at(edit.document());
        at.setPosition(12);
        // A point two pixels right of the cursor rectangle at position 12 lies inside the link's
        // text.
        const QPoint onLink = edit.cursorRect(at).center() + QPoint(2, 0);
        QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, onLink);
        QCOMPARE(urls, QStringList{QStringLiteral("info@example.com")});
        // Clicking the link also selects its whole text.
        QCOMPARE(edit.textCursor().selectedText(), QStringLiteral("info@example.com"));
        at.setPosition(2);
        // A click outside the link calls no handler, so only one URL is recorded.
        QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, edit.cursorRect(at).center());
        QCOMPARE(urls.size(), 1);
        SaveWidgetShot(&edit, QStringLiteral("rich_edit"));
        // Taking the link away.
        c.setPosition(7);
        c.setPosition(23, QTextCursor::KeepAnchor);
        edit.setTextCursor(c);
        // Unmarking the same range removes the link, so LinkRangeAt finds none there.
        SetRichEditSelLink(&edit, false);
        QCOMPARE(edit.LinkRangeAt(10), qMakePair(0, 0));
    }

    void linkTextsOpenOnlyAsMailOrWeb_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::newRow("mail") << "info@example.com" << "mailto:info@example.com";
        QTest::newRow("web") << "www.example.com" << "http://www.example.com";
        QTest::newRow("http kept") << "http://example.com/a?b=1" << "http://example.com/a?b=1";
        QTest::newRow("https kept") << "HTTPS://example.com" << "https://example.com";
        QTest::newRow("no file") << "file:///tmp/a.txt" << "";
        QTest::newRow("no file, upper case") << "FILE:///etc/passwd" << "";
        QTest::newRow("no ftp") << "ftp://example.com/a" << "";
        QTest::newRow("no shell scheme") << "javascript:alert(1)" << "";
        QTest::newRow("empty") << "" << "";
    }
    void linkTextsOpenOnlyAsMailOrWeb() {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QCOMPARE(RichEditLinkUrl(text).toString(), url);
        QList<QUrl> opened;
        // RichEditLinkOpener returns a reference to a replaceable opener. The test swaps in a
        // recorder, so no outside program is started, and puts the saved opener back afterwards.
        auto saved = RichEditLinkOpener();
        RichEditLinkOpener() = [&opened](const QUrl &u) {
            opened << u;
            return true;
        };
        // OpenRichEditLink returns true only when a URL was made, and calls the opener only in
        // that case.
        QCOMPARE(OpenRichEditLink(text), !url.isEmpty());
        RichEditLinkOpener() = saved;
        QCOMPARE(opened.size(), url.isEmpty() ? 0 : 1);
    }

    void alphaImageListBlendsItsStrip() {
        // The list holds 4×4 images cut from an 8×4 strip: columns 0–3 are image 0 and columns 4–7
        // are image 1.
        TqdImageList list(nullptr, 4, 4);
        QImage strip(8, 4, QImage::Format_ARGB32_Premultiplied);
        strip.fill(Qt::transparent);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                strip.setPixel(x, y, qRgba(0, 0, 255, 255));      // image 0: opaque blue
                strip.setPixel(x + 4, y, qRgba(128, 0, 0, 128));  // image 1: half-transparent red
            }
        list.SetAlphaBitmap(strip);
        QImage target(12, 4, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::white);
        {
            QPainter p(&target);
            // Image 0 is drawn at x 0, image 1 at x 4 and index -1 at x 8, all over white.
            list.Draw(p, 0, 0, 0);
            list.Draw(p, 4, 0, 1);
            list.Draw(p, 8, 0, -1);
        }
        QCOMPARE(QColor(target.pixel(1, 1)), QColor(0, 0, 255));
        const QColor half(target.pixel(5, 1));
        // Premultiplied (128,0,0,128) over white gives red 128+127=255 and green 0+127=127, so the
        // result is about (255,127,127) within rounding.
        QVERIFY(qAbs(half.red() - 255) <= 1 && qAbs(half.green() - 127) <= 2);
        QCOMPARE(QColor(target.pixel(9, 1)), QColor(Qt::white));   // index -1 draws nothing
        // An image past the strip's end shows the red square.
        QImage t2(4, 4, QImage::Format_ARGB32_Premultiplied);
        t2.fill(Qt::white);
        {
            QPainter p(&t2);
            // Index 5 is past the strip's two images. The inside of the square drawn for it is
            // red, and its corner pixel (0,0) is black.
            list.Draw(p, 0, 0, 5);
        }
        QCOMPARE(QColor(t2.pixel(1, 1)), QColor(Qt::red));
        QCOMPARE(QColor(t2.pixel(0, 0)), QColor(Qt::black));
    }

    void screenshots() {
        QWidget w;
        w.setWindowTitle(QStringLiteral("edits"));
        auto *layout = new QVBoxLayout(&w);
        // The list is parented to the window, so it lives as long as every edit that uses it.
        auto *images = makeImages(&w);
        auto *edit = new TqdEdit(&w);
        edit->SetText(QStringLiteral("Путь к базе данных с длинным текстом, который прокручивается"));
        edit->SetImages(images);
        edit->Buttons()->Add()->SetImageIndex(0);
        edit->Buttons()->Add()->SetImageIndex(1);
        auto *number = new TqdFloatEdit(&w);
        number->SetValue(1234.5);
        number->Buttons()->Add();
        auto *mc = new TqdMCEdit(&w);
        mc->SetImages(images);
        // A TqdMCEdit has a button at index 0 without any Add, and its List takes key and text
        // pairs through SetItem.
        mc->Buttons()->GetItem(0)->SetImageIndex(1);
        mc->List()->SetItem(QStringLiteral("000000000001"), QStringLiteral("Склад"));
        mc->List()->SetItem(QStringLiteral("000000000002"), QStringLiteral("Бухгалтерия"));
        auto *mask = new TqdMaskEdit(&w);
        mask->SetEditMask(QStringLiteral("!99:99;1;_"));
        mask->SetImages(images);
        mask->Buttons()->Add()->SetImageIndex(0);
        mask->SetText(QStringLiteral("09:30"));
        auto *multi = new TqdEdit(&w);
        multi->SetMultiline(true);
        multi->SetText(QStringLiteral("первая строка\nвторая строка"));
        multi->Buttons()->Add();
        // The casts give the initializer list a single element type.
        for (QWidget *e : {static_cast<QWidget *>(edit), static_cast<QWidget *>(number), static_cast<QWidget *>(mc),
                           static_cast<QWidget *>(mask), static_cast<QWidget *>(multi)})
            layout->addWidget(e);
        w.resize(260, 200);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The test passes only when SaveWidgetShot returns a non-empty result.
        QVERIFY(!SaveWidgetShot(&w, QStringLiteral("edit_controls")).isEmpty());
    }
};

// QTEST_MAIN builds a main with a QApplication and runs the private slots in order.
QTEST_MAIN(TestEditControls)
#include "tst_editcontrols.moc"
