/*
 * Drives the report source editor as a user would, through the print dialog, against a template
 * database opened once per run. Before each test a fresh one-band report file is written. The test
 * opens the print dialog, presses its design button, works in the modal editor from a timer
 * callback, and then closes both windows. The save question is replaced by a hook that counts its
 * calls and returns a set answer, so tests can check when closing asks. The checks cover the text
 * shown, failed and successful saves, and preview of unsaved or broken text.
 */
#include "ReportPreview.h"
#include "ReportSourceEditor.h"
#include "TemplateFixture.h"
#include "UfrmPrint.h"
#include "UqdLayout.h"
#include "UqdVarUtils.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>

namespace {

// One string field sName; the report title refers to it as [PARAMS.sName], and initTestCase stores
// the value "Итоги" for it in the settings.
const QString Params = QStringLiteral(
    "<params><name>P</name><fields>"
    "<field><name>sName</name><type>string_s</type><caption>Название</caption></field>"
    "</fields></params>");

// A ".frf" as the engine writes it: the report, then its parameter block.
QByteArray reportFile() {
    ReportDocument doc;
    doc.description = Params;
    ReportBand band;
    band.type = ReportBand::Type::Title;
    band.height = 40;
    ReportView view;
    view.bounds = QRectF(0, 0, 400, 20);
    view.text = QStringLiteral("Отчёт [PARAMS.sName]");
    band.views.append(view);
    doc.bands.append(band);
    return doc.SaveToBytes(true);
}

// Returns null when no modal widget is active or the active one is not a W, since qobject_cast
// yields null on a type mismatch.
template <typename W> W *modal() { return qobject_cast<W *>(QApplication::activeModalWidget()); }

// The print dialog with its one report chosen; "Редактор" opens the editor,
// body works in it, then the editor and the dialog are closed.
void inEditor(const std::function<void(ReportSourceEditor &)> &body) {
    // Zero-delay timers fire once the next modal event loop is running: this one inside
    // TfrmPrint::Execute, the inner one inside the editor opened by btnDesign, so each callback
    // finds its own window as the active modal widget.
    QTimer::singleShot(0, [=] {
        auto *print = modal<TfrmPrint>();
        QVERIFY(print);
        // Rejects the print dialog when this callback returns, also when a failed QVERIFY returns
        // from it early.
        auto closePrint = qScopeGuard([print] { print->reject(); });
        QTimer::singleShot(0, [=] {
            auto *editor = modal<ReportSourceEditor>();
            QVERIFY(editor);
            // a failed check ends the body early: the windows still close
            auto closeEditor = qScopeGuard([editor] {
                // The modified flag is cleared first, so the document no longer reports a change
                // when the editor is rejected in this cleanup.
                editor->edtSource->document()->setModified(false);
                editor->reject();
            });
            body(*editor);
            QTest::mouseClick(editor->btnClose, Qt::LeftButton);
            // If the close button left the editor shown, reject ends its event loop so the outer
            // callback can go on.
            if (editor->isVisible()) editor->reject();
        });
        // The editor runs modally, so this click returns only after the inner callback has closed
        // it.
        QTest::mouseClick(print->btnDesign, Qt::LeftButton);
    });
    // Runs the print dialog; all the work happens in the callbacks above, and this returns once
    // closePrint rejects the dialog.
    TfrmPrint::Execute();
}

void replaceInEditor(ReportSourceEditor &e, const QString &from, const QString &to) {
    QString text = e.edtSource->toPlainText();
    QVERIFY2(text.contains(from), qPrintable(from));
    // Every occurrence of from is replaced, not only the first.
    text.replace(from, to);
    // as typed: the whole text selected and written over
    e.edtSource->selectAll();
    // Writing over the selection changes the document the way typing would, so the editor sees an
    // unsaved change.
    e.edtSource->insertPlainText(text);
}

} // namespace

class TestReportSource : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    QString m_file;
    // What the replaced save question returns; init sets it back to Discard before each test.
    int m_answer = QMessageBox::Discard;
    // Tests expect 0 when nothing changed or the save succeeded, and 1 after a failed save
    // followed by a close.
    int m_asked = 0;

private slots:
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // AskSaveChanges hands out a replaceable function by reference, so this assignment
        // replaces the question box for every editor in the run.
        ReportSourceEditor::AskSaveChanges() = [this](QWidget *, const QString &) {
            ++m_asked;
            return m_answer;
        };
        QDir().mkpath(m_db.dir.filePath(QStringLiteral("reports")));
        m_file = m_db.dir.filePath(QStringLiteral("reports/Отчёт по клиентам.frf"));
        TqdNode *n = dtmMain->Settings();
        // Walks the path visual/report/Отчёт_по_клиентам/sName, creating nodes as needed; the key
        // is the file's name with its blanks as underscores, and the stored "Итоги" is what the
        // preview test expects in place of [PARAMS.sName].
        for (const char *part : {"visual", "report", "Отчёт_по_клиентам", "sName"}) n = n->ForceChild(QString::fromUtf8(part));
        n->Content().SetString(ParamToText(Variant(QStringLiteral("Итоги"))));
    }
    void cleanupTestCase() { m_db.Close(); }
    void init() {
        // The file is rewritten before each test, so a save made by one test never reaches the
        // next.
        writeTestFile(m_file, reportFile());
        m_asked = 0;
        m_answer = QMessageBox::Discard;
    }

    void editorShowsTheFileText() {
        QString text, shot;
        inEditor([&](ReportSourceEditor &e) {
            text = e.edtSource->toPlainText();
            QVERIFY(e.btnSave->isEnabled() && e.btnPreview->isEnabled());
            shot = SaveWidgetShot(&e, QStringLiteral("report_source"));
        });
        // Windows-1251 decoded, the parameter block included
        QCOMPARE(text, Cp1251::decode(reportFile()).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        // The shown text ends with the marker, a line break, one space, Params and the closing
        // brace.
        QVERIFY(text.endsWith(QStringLiteral("{$REPORTPARAMS\n ") + Params + u'}'));
        QVERIFY(!shot.isEmpty());
        QCOMPARE(m_asked, 0);
    }

    void badSaveKeepsFileAndText_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("error");
        // Each row changes the text so that saving fails: a broken tag, an unknown band name, a
        // missing "}" after the block, </fields> turned into </field>, and a character that
        // Windows-1251 cannot encode.
        QTest::newRow("broken XML") << "<bands>" << "<bands" << "is not a report file";
        QTest::newRow("unknown band") << "<type>title</type>" << "<type>titel</type>" << "unknown band \"titel\"";
        QTest::newRow("parameter block not closed") << "</params>}" << "</params>" << "не закрыт знаком «}»";
        QTest::newRow("parameter description broken") << "</fields>" << "</field>" << "Описание параметров не читается";
        QTest::newRow("outside Windows-1251") << "Отчёт [" << "Отчёт 中 [" << "Знак «中» (U+4E2D) в строке";
    }
    void badSaveKeepsFileAndText() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, error);
        const QByteArray before = readTestFile(m_file);
        QString shown, kept, typed;
        bool saved = true;
        inEditor([&](ReportSourceEditor &e) {
            replaceInEditor(e, from, to);
            typed = e.edtSource->toPlainText();
            QTest::mouseClick(e.btnSave, Qt::LeftButton);
            shown = e.ErrorText();
            kept = e.edtSource->toPlainText();
            saved = e.Saved();
            // The error screenshot is taken for one row only.
            if (QTest::currentDataTag() == QLatin1String("unknown band")) SaveWidgetShot(&e, QStringLiteral("report_source_error"));
        });
        QVERIFY2(shown.startsWith(QStringLiteral("Отчет не сохранен: ")) && shown.contains(error), qPrintable(shown));
        QCOMPARE(kept, typed);
        QVERIFY(!saved);
        QCOMPARE(readTestFile(m_file), before);
        QCOMPARE(m_asked, 1);   // closing with the change asks, and was told to discard it
    }

    void goodSaveWritesTheFileAndTheNewParameters() {
        const QString field = QStringLiteral("<field><name>nCount</name><type>integer</type><caption>Количество</caption></field>");
        QString typed;
        int rowsAfter = -1;
        QTimer::singleShot(0, [&] {
            auto *print = modal<TfrmPrint>();
            QVERIFY(print);
            auto closePrint = qScopeGuard([print] { print->reject(); });
            // A non-null layout means the parameter panel was built from the description; on
            // failure the database messages are shown. One row is the single field sName.
            QVERIFY2(print->Layout(0), qPrintable(m_db.messages.join(u'\n')));
            QCOMPARE(print->Layout(0)->RowCount(), 1);
            QTimer::singleShot(0, [&] {
                auto *e = modal<ReportSourceEditor>();
                QVERIFY(e);
                auto closeEditor = qScopeGuard([e] { e->reject(); });
                replaceInEditor(*e, QStringLiteral("</fields>"), field + QStringLiteral("</fields>"));
                replaceInEditor(*e, QStringLiteral("Отчёт ["), QStringLiteral("Сводка ["));
                typed = e->edtSource->toPlainText();
                QTest::mouseClick(e->btnSave, Qt::LeftButton);
                QCOMPARE(e->ErrorText(), QString());
                QTest::mouseClick(e->btnClose, Qt::LeftButton);
            });
            QTest::mouseClick(print->btnDesign, Qt::LeftButton);
            // Read after the editor has closed, so it reflects the saved description, which now
            // has nCount as well.
            rowsAfter = print->Layout(0) ? print->Layout(0)->RowCount() : -1;
        });
        TfrmPrint::Execute();
        // line ends as the file had them: the parameter block still starts 3 characters after its marker
        QCOMPARE(readTestFile(m_file), Cp1251::encode(QString(typed).replace(u'\n', QLatin1String("\r\n"))));
        QCOMPARE(m_asked, 0);
        // the saved description is laid out at once, and the engine reads the file
        QCOMPARE(rowsAfter, 2);
        // The file is loaded back through the engine on its own, apart from the editor.
        const ReportDocument doc = ReportDocument::LoadFromFile(m_file);
        QCOMPARE(doc.bands[0].views[0].text, QStringLiteral("Сводка [PARAMS.sName]"));
        QVERIFY(doc.description.contains(QStringLiteral("Количество")));
    }

    void previewShowsTheUnsavedText() {
        const QByteArray before = readTestFile(m_file);
        QStringList texts;
        QString shot;
        inEditor([&](ReportSourceEditor &e) {
            replaceInEditor(e, QStringLiteral("Отчёт ["), QStringLiteral("Черновик ["));
            // The preview opens modally from inside the editor, so its checks run from a third
            // zero-delay timer.
            QTimer::singleShot(0, [&] {
                auto *preview = modal<ReportPreview>();
                QVERIFY(preview);
                auto closePreview = qScopeGuard([preview] { preview->reject(); });
                // Collects the text of every box on every prepared page; exactly one box is
                // expected.
                for (const PreparedPage &p : preview->Report().pages)
                    for (const PreparedBox &b : p.boxes) texts << b.text;
                shot = SaveWidgetShot(preview, QStringLiteral("report_source_preview"));
            });
            QTest::mouseClick(e.btnPreview, Qt::LeftButton);
            QCOMPARE(e.ErrorText(), QString());
        });
        // the parameter comes from the print dialog's panel
        QCOMPARE(texts, QStringList{QStringLiteral("Черновик Итоги")});
        QVERIFY(!shot.isEmpty());
        // Preview builds from the editor's text and leaves the file as it was.
        QCOMPARE(readTestFile(m_file), before);
    }

    void previewOfABrokenTextShowsWhy() {
        QString shown;
        inEditor([&](ReportSourceEditor &e) {
            replaceInEditor(e, QStringLiteral("<type>title</type>"), QStringLiteral("<type>titel</type>"));
            QTest::mouseClick(e.btnPreview, Qt::LeftButton);
            shown = e.ErrorText();
        });
        // The prefix differs from the save error's "Отчет не сохранен: ".
        QVERIFY2(shown.startsWith(QStringLiteral("Просмотр невозможен: ")) && shown.contains(QStringLiteral("unknown band")), qPrintable(shown));
    }
};

QTEST_MAIN(TestReportSource)
#include "tst_reportsource.moc"
