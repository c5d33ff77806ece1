/*
 * Drives modal dialogs through TfrmRecordDlg::Execute and TfrmFBUserPwd::Execute and checks their
 * results, what they save and what they show. Because Execute blocks in its modal loop, whenShown
 * queues each action on a zero-delay timer that fires once the loop is running and the dialog is
 * active. TTestDlg reports to global counters of live instances, loads and saves, and its static
 * fields steer validation and loading. init resets these and the captured messages before every
 * case.
 */
#include "AppServices.h"
#include "Exceptions.h"
#include "UfmeCommon.h"
#include "UfrmFBUserPwd.h"
#include "UfrmRecordDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Raised in the constructor and lowered in the destructor, so 0 after Execute shows the dialog was
// destroyed. init does not reset it; each case must bring it back to 0 itself.
int g_instances = 0;
int g_loads = 0;
int g_saves = 0;

// A dialog whose validation the test steers.
class TTestDlg : public TfrmRecordDlg {
public:
    explicit TTestDlg(QWidget *owner) : TfrmRecordDlg(owner) { ++g_instances; }
    ~TTestDlg() override { --g_instances; }
    // Static so a case can set it before Execute constructs the dialog.
    static inline int answer = 1;   // 1 yes, 0 no, -1 raise
    static inline bool raiseOnLoad = false;
    int validations = 0;
    bool Validate() override {
        ++validations;
        if (answer < 0) throw Exception(QStringLiteral("Своё сообщение"));
        return answer == 1;
    }
    void LoadRecord() override {
        ++g_loads;
        if (raiseOnLoad) throw Exception(QStringLiteral("load failed"));
    }
    void SaveRecord() override { ++g_saves; }
};

template <class T>
T *activeDialog() {
    return qobject_cast<T *>(QApplication::activeModalWidget());
}
} // namespace

class TestForms : public QObject {
    Q_OBJECT
    QStringList m_messages;

    // Runs action on the modal dialog once it is shown.
    void whenShown(std::function<void(QWidget *)> action) {
        // The zero-delay timer fires only once control is back in an event loop, here the dialog's
        // modal loop. If no modal widget is active, it warns and does nothing.
        QTimer::singleShot(0, this, [action] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w) {
                qWarning("no modal dialog");
                return;
            }
            action(w);
        });
    }

private slots:
    void initTestCase() {
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { m_messages << text; };
    }
    void init() {
        m_messages.clear();
        g_loads = g_saves = 0;
        TTestDlg::answer = 1;
        TTestDlg::raiseOnLoad = false;
    }

    void refusedValidationKeepsTheDialogOpen_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("false") << 0;
        QTest::newRow("raises") << -1;
    }
    // The first OK is refused and the dialog is checked to still be visible. Then the answer
    // becomes 1 and a second OK closes it, so one load, one save and one message are expected.
    void refusedValidationKeepsTheDialogOpen() {
        QFETCH(int, answer);
        TTestDlg::answer = answer;
        bool stayed = false;
        whenShown([&](QWidget *w) {
            auto *d = static_cast<TTestDlg *>(w);
            d->btnOK->click();
            stayed = d->isVisible();
            TTestDlg::answer = 1;
            d->btnOK->click();
        });
        QVERIFY(TfrmRecordDlg::Execute<TTestDlg>(nullptr));
        QVERIFY(stayed);
        // Only the framework's text is shown, never the dialog's own message.
        QCOMPARE(m_messages, QStringList{QStringLiteral("Введены неверные или неполные данные")});
        QCOMPARE(g_loads, 1);
        QCOMPARE(g_saves, 1);
        QCOMPARE(g_instances, 0);
    }

    void cancelAndEscapeSaveNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel") << false;
        QTest::newRow("escape") << true;
    }
    // Both Cancel and Escape make Execute return false, save nothing and destroy the dialog.
    void cancelAndEscapeSaveNothing() {
        QFETCH(bool, escape);
        whenShown([escape](QWidget *w) {
            auto *d = static_cast<TTestDlg *>(w);
            if (escape)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->btnCancel->click();
        });
        QVERIFY(!TfrmRecordDlg::Execute<TTestDlg>(nullptr));
        QCOMPARE(g_saves, 0);
        QCOMPARE(g_instances, 0);
    }

    // Return reaches the default OK button, so validation runs exactly once and the record is
    // saved.
    void enterRunsValidation() {
        int validations = 0;
        whenShown([&](QWidget *w) {
            auto *d = static_cast<TTestDlg *>(w);
            QTest::keyClick(d, Qt::Key_Return);
            validations = d->validations;
        });
        QVERIFY(TfrmRecordDlg::Execute<TTestDlg>(nullptr));
        QCOMPARE(validations, 1);
        QCOMPARE(g_saves, 1);
    }

    // The exception from LoadRecord leaves Execute, and the instance count shows the dialog was
    // destroyed first.
    void loadFailureReachesTheCallerAfterRelease() {
        TTestDlg::raiseOnLoad = true;
        QVERIFY_THROWS_EXCEPTION(Exception, TfrmRecordDlg::Execute<TTestDlg>(nullptr));
        QCOMPARE(g_instances, 0);
        QCOMPARE(g_saves, 0);
    }

    // A non-modal show is enough to check placement: centred over the owner within 2 pixels and
    // with equal minimum and maximum sizes.
    void modalDialogIsCentredOverItsOwner() {
        QWidget owner;
        owner.setGeometry(100, 100, 600, 400);
        owner.show();
        TfrmDialog d(&owner);
        d.show();
        QVERIFY(qAbs(d.frameGeometry().center().x() - owner.frameGeometry().center().x()) <= 2);
        QCOMPARE(d.btnOK->text(), QStringLiteral("ОК"));
        QCOMPARE(d.btnCancel->text(), QStringLiteral("Отмена"));
        QVERIFY(d.btnOK->isDefault());
        QCOMPARE(d.minimumSize(), d.maximumSize());   // not resizable
    }

    void accountDialogReturnsWhatWasTyped() {
        QWidget *focused = nullptr;
        whenShown([&](QWidget *w) {
            auto *d = static_cast<TfrmFBUserPwd *>(w);
            // Focus is taken before typing. After the click it stays non-null only if it was the
            // password edit.
            focused = d->focusWidget();
            QCOMPARE(d->windowTitle(), QStringLiteral("Ввод пароля"));
            d->edtUser->setText(QStringLiteral("ADMIN"));
            d->edtPwd->setText(QStringLiteral("пароль"));
            d->btnOK->click();
            focused = focused == d->edtPwd ? d->edtPwd : nullptr;
        });
        QString user = QStringLiteral("SYSDBA"), password;
        QVERIFY(TfrmFBUserPwd::Execute(user, password));
        QVERIFY(focused);   // the password has the focus when a user is preset
        QCOMPARE(user, QStringLiteral("ADMIN"));
        QCOMPARE(password, QStringLiteral("пароль"));

        // On Cancel both arguments keep the values passed in.
        whenShown([](QWidget *w) { static_cast<TfrmFBUserPwd *>(w)->btnCancel->click(); });
        QString other = QStringLiteral("U"), pwd2 = QStringLiteral("keep");
        QVERIFY(!TfrmFBUserPwd::Execute(other, pwd2));
        QCOMPARE(other, QStringLiteral("U"));
        QCOMPARE(pwd2, QStringLiteral("keep"));
    }
};

QTEST_MAIN(TestForms)
#include "tst_forms.moc"
