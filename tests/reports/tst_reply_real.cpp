#include "LongNote.h"
#include "MD5.h"
#include "RealStation.h"

class TestReplyReal : public QObject {
    Q_OBJECT
private slots:
    void stationsStayInStepThroughTheSystemsScheme();
    void wordIndexFollowsThePacket();
    void largePacketsKeepTheirBytes();
};

namespace {
// The database's own index rebuild, every row's words anew.
void rebuild(RealStation &s) {
    s.exec(QStringLiteral("delete from \"tFTI\""));
    FbTransaction t(&s.db());
    t.start();
    FbStatement st(&s.db(), &t);
    st.setParamCheck(false);   // the block's own variable
    st.setSql(QStringLiteral("execute block as declare o char(12); begin for select \"oObject\" from \"pFTIRebuild\" into :o do o = null; end"));
    st.execute();
    st.close();
    t.commit();
}
} // namespace

void TestReplyReal::wordIndexFollowsThePacket() {
    try {
        RealStation a(QStringLiteral("A"), 1001);
        RealStation b(QStringLiteral("B"), 2002);
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('B', 2002)"));
        b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('A', 1001)"));
        b.exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
        fill(a);
        // Enough rows that their texts and words go in several batches and a rest.
        for (int i = 0; i < 40; ++i)
            a.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), QStringLiteral("A0000000X%1").arg(i, 3, 10, QLatin1Char('0'))},
                                                      {QStringLiteral("fGroup"), kGroup},
                                                      {QStringLiteral("fName"), QStringLiteral("Фирма Берёза%1 Клён").arg(i)},
                                                      {QStringLiteral("fKind"), kNone}});
        const QByteArray packet = a.packetFor(QStringLiteral("B"), kGroup);
        // A packet that fails at its last line leaves the index as it was.
        auto broken = XmlLoadBytes(packet);
        TqdNode *data = broken->ChildByName(QStringLiteral("data"));
        data->Content().SetString(data->Content().AsString() + QStringLiteral("broken\r\n"));
        QVERIFY_THROWS_EXCEPTION(Exception, b.apply(XmlSaveBytes(broken.get())));
        QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tFTI\"")), QStringLiteral("0"));
        b.apply(packet);
        const QString words = QStringLiteral("select count(*) from \"tFTI\" where \"fObject\" = '%1'");
        QVERIFY(b.scalar(words.arg(kContact1)).toInt() > 0);
        QVERIFY(b.scalar(words.arg(kPeople)).toInt() > 0);
        QCOMPARE(b.rows(QStringLiteral("select distinct \"fObject\" from \"tFTI\" order by 1")).size() > 3, true);
        QCOMPARE(a.scalar(QStringLiteral("select count(*) from \"tFTI\"")), QStringLiteral("0"));   // A's index is off
        // The words are the ones the database's own rebuild finds for the rows.
        const QString all = QStringLiteral("select \"fWord\", \"fObject\" from \"tFTI\" order by 2, 1");
        const QStringList imported = b.rows(all);
        rebuild(b);
        QCOMPARE(imported, b.rows(all));
        // A row that changes loses its old words.
        const QString word = QStringLiteral("select count(*) from \"tFTI\" where \"fObject\" = '%1' and \"fWord\" = '%2'");
        QCOMPARE(b.scalar(word.arg(kContact1, QStringLiteral("РОМАШКА"))), QStringLiteral("1"));
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact1},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Новое имя")},
                                                  {QStringLiteral("fKind"), kNone}});
        b.apply(a.packetFor(QStringLiteral("B"), kGroup));
        QCOMPARE(b.scalar(word.arg(kContact1, QStringLiteral("РОМАШКА"))), QStringLiteral("0"));
        QCOMPARE(b.scalar(word.arg(kContact1, QStringLiteral("НОВОЕ"))), QStringLiteral("1"));
        const QStringList updated = b.rows(all);
        rebuild(b);
        QCOMPARE(updated, b.rows(all));

        // A row met twice in one packet, the second time while its texts
        // still wait to be collected: its words are its last version's.
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact1},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Другое имя")},
                                                  {QStringLiteral("fKind"), kNone}});
        auto twice = XmlLoadBytes(a.packetFor(QStringLiteral("B"), kGroup));
        TqdNode *lines = twice->ChildByName(QStringLiteral("data"));
        const QString text = lines->Content().AsString();
        const qsizetype at = text.lastIndexOf(u'\n', text.indexOf(QStringLiteral("Другое имя"))) + 1;
        QVERIFY(at > 0);
        const QString line = text.mid(at, text.indexOf(u'\n', at) + 1 - at);
        QString older = line;
        older.replace(QStringLiteral("Другое имя"), QStringLiteral("Старое имя"));
        QVERIFY(older != line);
        lines->Content().SetString(text.left(at) + older + text.mid(at));
        b.apply(XmlSaveBytes(twice.get()));
        QCOMPARE(b.scalar(word.arg(kContact1, QStringLiteral("СТАРОЕ"))), QStringLiteral("0"));
        QCOMPARE(b.scalar(word.arg(kContact1, QStringLiteral("ДРУГОЕ"))), QStringLiteral("1"));
        const QStringList again = b.rows(all);
        rebuild(b);
        QCOMPARE(again, b.rows(all));

        // A note longer than a text the index reads at once: a word across
        // that length, line breaks, and a run of letters longer than it.
        const QString note = LongNote(QStringLiteral("\r\n")) + u' ' + QString(6000, u'я') + QStringLiteral(" Последнее");
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact1},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Другое имя")},
                                                  {QStringLiteral("fKind"), kNone},
                                                  {QStringLiteral("fNote"), note}});
        b.apply(a.packetFor(QStringLiteral("B"), kGroup));
        QCOMPARE(b.scalar(QStringLiteral("select char_length(\"fNote\") from \"tContact\" where \"fObject\" = '%1'").arg(kContact1)), QString::number(note.size()));
        for (const char *w : {"НАЧАЛЬНОЕ", "ГРАНИЧНОЕ", "СТРОКА", "ЗАМЫКАЮЩЕЕ", "ПОСЛЕДНЕЕ"})
            QVERIFY2(b.scalar(word.arg(kContact1, QString::fromUtf8(w))) == QStringLiteral("1"), w);
        const QStringList longNote = b.rows(all);
        rebuild(b);
        QCOMPARE(longNote, b.rows(all));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReplyReal::stationsStayInStepThroughTheSystemsScheme() {
    try {
        RealStation a(QStringLiteral("A"), 1001);
        RealStation b(QStringLiteral("B"), 2002);
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('B', 2002)"));
        b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('A', 1001)"));
        fill(a);
        // The templates' upkeep registered every row as A's own.
        QCOMPARE(a.scalar(QStringLiteral("select count(*) from \"tObject\" where \"fNative\" = 1001 and \"fAge\" > 0")), QStringLiteral("9"));

        const QByteArray first = a.packetFor(QStringLiteral("B"), kGroup);
        QCOMPARE(lineIds(first), (QSet<QString>{kGroup, kPost, kContact1, kContact2, kOffice, kPeople, kEvent1, kEvent2, kAttach}));
        b.apply(first);
        QCOMPARE(b.contents(), a.contents());
        QCOMPARE(b.blob(QStringLiteral("select \"fContent\" from \"tAttach\" where \"fObject\" = '%1'").arg(kAttach)), everyByte());
        QCOMPARE(b.scalar(QStringLiteral("select \"fNative\", \"fTable\" from \"tObject\" where \"UID\" = '%1'").arg(kPeople)),
                 QStringLiteral("1001|People"));
        QCOMPARE(b.scalar(QStringLiteral("select \"fMode\" from \"tDatabase\"")), QStringLiteral("0"));

        // What B got from A does not go back; A learns how far B has got.
        const QByteArray back = b.packetFor(QStringLiteral("A"), kGroup);
        QVERIFY(lineIds(back).isEmpty());
        a.apply(back);

        // The next packet carries only what changed since.
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact2},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Уже не пустой; 'да'")},
                                                  {QStringLiteral("fKind"), kNone}});
        const QByteArray second = a.packetFor(QStringLiteral("B"), kGroup);
        QCOMPARE(lineIds(second), (QSet<QString>{kGroup, kContact2}));
        b.apply(second);
        QCOMPARE(b.contents(), a.contents());

        // A change made in B comes back to A, as B's.
        b.call(QStringLiteral("pOfficeUpdate"), {{QStringLiteral("fObject"), kOffice},
                                                 {QStringLiteral("fContact"), kContact1},
                                                 {QStringLiteral("fName"), QStringLiteral("Склад")},
                                                 {QStringLiteral("fAddress"), Variant::null()}});
        const QByteArray fromB = b.packetFor(QStringLiteral("A"), kGroup);
        QCOMPARE(lineIds(fromB), (QSet<QString>{kGroup, kContact1, kOffice}));
        a.apply(fromB);
        QCOMPARE(a.contents(), b.contents());
        QCOMPARE(a.scalar(QStringLiteral("select \"fNative\" from \"tObject\" where \"UID\" = '%1'").arg(kOffice)), QStringLiteral("2002"));
        QCOMPARE(a.scalar(QStringLiteral("select \"fName\", \"fAddress\" from \"tOffice\" where \"fObject\" = '%1'").arg(kOffice)),
                 QStringLiteral("Склад|<null>"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

// Packets of some 1.5 MB (many rows, another group's rows left out and
// carried later, rows written first as references of rows changed before
// them) are the bytes the writer has always made for the same data.
void TestReplyReal::largePacketsKeepTheirBytes() {
    try {
        RealStation a(QStringLiteral("A"), 1001);
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('B', 2002)"));
        fill(a);
        const QString other = QStringLiteral("A00000000G02");
        a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), other}, {QStringLiteral("fName"), QStringLiteral("Отдел «Юг»")}});
        // Every fifth contact is the other group's; a person is aged before
        // its office and its contact, so those are written as its references.
        const auto rows = [&](int from, int to) {
            a.db().executeImmediate(QStringLiteral(
                       "execute block as declare i integer = %1; declare c char(12); declare o char(12); declare p char(12); begin "
                       "while (i < %2) do begin "
                       "c = 'AC' || lpad(:i, 10, '0'); o = 'AO' || lpad(:i, 10, '0'); p = 'AP' || lpad(:i, 10, '0'); "
                       "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fKind\", \"fPhone\", \"fNote\") "
                       "values (:c, iif(mod(:i, 5) = 0, '%3', '%4'), 'Контакт ' || :i, 'ООО \"Контакт\"; номер ' || :i || '  ', '-3', "
                       "'+7 495 ' || lpad(:i, 7, '0'), 'заметка <' || :i || '> & ''кавычки''' || ascii_char(13) || ascii_char(10) || "
                       "rpad('', 200, 'Ёж;#') || :i); "
                       "insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\", \"fAddress\") "
                       "values (:o, :c, 'Главный офис', '-3', 'Москва, ул. Ленина, ' || :i); "
                       "if (mod(:i, 3) = 0) then begin "
                       "insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fLastName\", \"fPost\", \"fCity\") "
                       "values (:p, :c, :o, 'Иванов ' || :i, '-3', '-3'); "
                       "execute procedure \"pObjectChanged\"(:p, 'People'); end "
                       "execute procedure \"pObjectChanged\"(:o, 'Office'); "
                       "execute procedure \"pObjectChanged\"(:c, 'Contact'); "
                       "i = i + 1; end end")
                       .arg(from)
                       .arg(to)
                       .arg(other, kGroup));
        };
        // The other group is no change for B; a person of our contact at an
        // office of the other group's contact is aged before both, so that
        // office, left out, is written before its own turn.
        a.exec(QStringLiteral("update \"tStation\" set \"fThink\" = (select gen_id(\"gAge\", 0) from rdb$database)"));
        a.db().executeImmediate(QStringLiteral(
            "execute block as begin "
            "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('AX00000000C1', '%2', 'Наш', '-3'); "
            "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('AX00000000C2', '%1', 'Чужой', '-3'); "
            "insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('AX00000000O2', 'AX00000000C2', 'Склад', '-3'); "
            "insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fLastName\", \"fPost\", \"fCity\") "
            "values ('AX00000000P1', 'AX00000000C1', 'AX00000000O2', 'Петров', '-3', '-3'); "
            "execute procedure \"pObjectChanged\"('AX00000000P1', 'People'); "
            "execute procedure \"pObjectChanged\"('AX00000000C1', 'Contact'); "
            "execute procedure \"pObjectChanged\"('AX00000000O2', 'Office'); "
            "execute procedure \"pObjectChanged\"('AX00000000C2', 'Contact'); end")
                                    .arg(other, kGroup));
        const QString officeAge = a.scalar(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = 'AX00000000O2'"));
        rows(0, 2500);
        const QByteArray first = a.packetFor(QStringLiteral("B"), kGroup);
        QVERIFY(first.size() > 1024 * 1024);
        // The lowest age left out is kept for the partner.
        const QString held = QStringLiteral("select \"fValue\" from \"tCounter\" where \"fName\" starting with 'Held '");
        QCOMPARE(a.scalar(held), officeAge);
        // B confirms it (B itself could not take the person without its office).
        a.exec(QStringLiteral("update \"tStation\" set \"fThink\" = :t"),
               {{QStringLiteral("t"), XmlLoadBytes(first)->ChildByName(QStringLiteral("age"))->Content().AsString().toLongLong()}});
        // With sync-all the rows left out go after the new ones.
        rows(2500, 3000);
        QByteArray second;
        {
            QBuffer out(&second);
            out.open(QIODevice::WriteOnly);
            a.newReply(kGroup, true)->WriteTo(out, QStringLiteral("B"), false);
        }
        QVERIFY(second.size() > 512 * 1024);
        QCOMPARE(first.count("AC0000000005"), 0);
        QVERIFY(second.contains("AC0000000005"));
        QCOMPARE(MD5Hex(TMD5::Digest(first)), QStringLiteral("1DE17B11ABE2F4F0BC1B535182064E50"));
        QCOMPARE(MD5Hex(TMD5::Digest(second)), QStringLiteral("8F19335A83B5885FF97928851E86780D"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestReplyReal)
#include "tst_reply_real.moc"
