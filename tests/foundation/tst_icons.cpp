/*
 * Checks that each TqdIcon value from 0 to OfficeDocument has a resource file, paints at 13
 * pixels, and can be found again by its name. It also checks that the icon for a file's MIME type,
 * found from its extension alone, shows something even for an unknown extension. drawn treats an
 * image as painted when any pixel has non-zero alpha.
 */
#include "UqdIcons.h"

#include <QGuiApplication>
#include <QMimeDatabase>
#include <QtTest>

// Every meaning has its picture in the resource, and file types get theirs.
class TestIcons : public QObject {
    Q_OBJECT

    static bool drawn(const QImage &img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 0) return true;
        return false;
    }

private slots:
    void everyMeaningIsDrawn() {
        // Every integer from 0 to OfficeDocument is cast to a meaning, so the enum's values are
        // taken to run without gaps.
        for (int i = 0; i <= int(TqdIcon::OfficeDocument); ++i) {
            const auto meaning = TqdIcon(i);
            const QString name = IconName(meaning);
            QVERIFY2(QFile::exists(IconPath(meaning)), qPrintable(name));
            QVERIFY2(drawn(IconImage(meaning, 13)), qPrintable(name));
            QVERIFY2(!IconNamed(name).isNull(), qPrintable(name));
        }
        // An unknown name gives a null icon.
        QVERIFY(IconNamed(QStringLiteral("no-such-icon")).isNull());
    }

    void fileTypesHaveIcons_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("pdf") << QStringLiteral("a.pdf");
        QTest::newRow("text") << QStringLiteral("a.txt");
        QTest::newRow("unknown extension") << QStringLiteral("a.nosuchext");
    }
    void fileTypesHaveIcons() {
        QFETCH(QString, file);
        // MatchExtension looks only at the file name, so the files need not exist.
        const QIcon icon = MimeTypeIcon(QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension));
        QVERIFY(drawn(icon.pixmap(32, 32).toImage()));
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
