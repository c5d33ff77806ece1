// The main window's saved filters (the toolbar's filter box) and the word
// search bar.
#include "UqdIcons.h"
#include "UfrmMain.h"

#include "AppServices.h"
#include "Cp1251.h"
#include "New_Lookup.h"
#include "RxMemoryData.h"
#include "UcmpQDDateEdit.h"
#include "UdtmMain.h"
#include "UdtmMainImages.h"
#include "UdtmWork.h"
#include "UprgAnalyser.h"
#include "UqdScheme.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "ZoneFilter.h"
#include "UprgGuards.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QLayout>
#include <QToolBar>

namespace {

// Same length as the fName field of rxdFilter; names saved into a filter's XML are cut to it.
constexpr int FilterNameLength = 50;
constexpr int MruLength = 20;
// Column indexes of rxdFilter, in the order buildFilterBar adds its fields.
enum { fUID, fName, fConditions };

// Walks a slash-separated path, creating each missing node, so reading a setting also creates it.
TqdNode *settingsAt(const QString &path) {
    TqdNode *n = dtmMain->Settings();
    for (const QString &part : path.split(u'/')) n = n->ForceChild(part);
    return n;
}

// Only the text "1" counts as on; a missing or empty setting is off.
bool settingOn(const QString &path) { return settingsAt(path)->Content().AsString() == QLatin1String("1"); }
void setSetting(const QString &path, bool on) { settingsAt(path)->Content().SetString(on ? QStringLiteral("1") : QStringLiteral("0")); }

// Enter in a line edit of the bar (the combo's editor, the date edits).
class EnterFilter : public QObject {
public:
    EnterFilter(QObject *parent, std::function<void()> f) : QObject(parent), m_f(std::move(f)) {}
    // Key events reach the combo's line edit, not the combo itself, so the filter is installed on
    // both.
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(e);
            // Only a plain Return or Enter triggers the action; with a modifier the key passes on.
            if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && k->modifiers() == Qt::NoModifier) {
                try {
                    m_f();
                } catch (const std::exception &ex) {
                    // An exception may not leave a Qt event handler, so it is shown here instead.
                    AppServices::ShowException(ex);
                }
                // The key is consumed, so the widget does not also act on it.
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> m_f;
};

// An empty word becomes NULL, which the statements treat as no condition for that word.
Variant wordParam(const QString &w) { return w.isEmpty() ? Variant::null() : Variant(w); }

Variant dateParam(TQDDateEdit *e) {
    const Variant v = e->GetValue();
    return v.isNullOrEmpty() ? Variant::null() : v;
}

} // namespace

// ---- building ---------------------------------------------------------------

void TfrmMain::buildFilterBar() {
    tbrFilter = new QToolBar(this);
    tbrFilter->setObjectName(QStringLiteral("tbrFilter"));
    tbrFilter->setIconSize(QSize(16, 16));

    // An in-memory table of the saved filters, filled from settings by LoadSavedFilters and
    // written back by StoreSavedFilters.
    rxdFilter = new TRxMemoryData(this);
    rxdFilter->setObjectName(QStringLiteral("rxdFilter"));
    rxdFilter->AddField(QStringLiteral("UID"), IqdTableDataSet::FieldKind::Number);
    rxdFilter->AddField(QStringLiteral("fName"), IqdTableDataSet::FieldKind::Text, FilterNameLength);
    rxdFilter->AddField(QStringLiteral("fConditions"), IqdTableDataSet::FieldKind::Other);
    rxdFilter->Open();

    lcbFilter = new TNewDBLookupComboBox(tbrFilter);
    lcbFilter->setObjectName(QStringLiteral("lcbFilter"));
    // The fixed "все" row has a NULL key, which lcbFilterClick reads as "no filter".
    lcbFilter->StaticRows().Add(QStringLiteral("все"), Variant::null());
    lcbFilter->SetListSource(rxdFilter->Model());
    lcbFilter->SetKeyField(QStringLiteral("UID"));
    lcbFilter->SetListField(QStringLiteral("fName"));
    lcbFilter->SetShowExtButton(true);
    lcbFilter->ShowDataHint = false;
    // The whole bar, date range included, fits an 800-pixel-wide window.
    lcbFilter->setFixedWidth(150);
    lcbFilter->setToolTip(QStringLiteral("Фильтр"));
    lcbFilter->OnClick = [this](TNewDBLookupControl *) { guarded([this] { lcbFilterClick(); })(); };
    lcbFilter->OnAppendRecord = [this](TNewDBLookupComboBox *, Variant &id) { guarded([&] { lcbFilterAppendRecord(id); })(); };
    lcbFilter->OnEditRecord = [this](TNewDBLookupComboBox *, bool &accept) { guarded([&] { lcbFilterEditRecord(accept); })(); };
    lcbFilter->OnDeleteRecord = [this](TNewDBLookupComboBox *, bool &accept) { guarded([&] { lcbFilterDeleteRecord(accept); })(); };
    tbrFilter->addWidget(new QLabel(QStringLiteral(" Фильтр: "), tbrFilter));
    tbrFilter->addWidget(lcbFilter);
    tbrFilter->addSeparator();

    btnFTIShow = tbrFilter->addAction(IconOf(TqdIcon::Find), QStringLiteral("Фильтр"));
    btnFTIShow->setObjectName(QStringLiteral("btnFTIShow"));
    btnFTIShow->setToolTip(QStringLiteral("Фильтр"));
    btnFTIShow->setCheckable(true);
    connect(btnFTIShow, &QAction::triggered, this, guarded([this] { btnFTIShowClick(); }));

    edtWords = new QComboBox(tbrFilter);
    edtWords->setObjectName(QStringLiteral("edtWords"));
    edtWords->setEditable(true);
    // The list of remembered texts is kept by edtWordsEnter, not by the combo's own insertion.
    edtWords->setInsertPolicy(QComboBox::NoInsert);
    // Narrow by its own measure (remembered texts may be long), wider when the window is.
    edtWords->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    edtWords->setMinimumContentsLength(16);
    edtWords->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    edtWords->setMaximumWidth(400);
    auto *enter = new EnterFilter(edtWords, [this] { edtWordsEnter(); });
    edtWords->installEventFilter(enter);
    edtWords->lineEdit()->installEventFilter(enter);
    // Picking a remembered text searches at once, without Enter and without moving it in the list.
    connect(edtWords, &QComboBox::activated, this, [this](int index) {
        guarded([this, index] { RunFullTextSearch(edtWords->itemText(index)); })();
    });
    QAction *words = tbrFilter->addWidget(edtWords);
    words->setObjectName(QStringLiteral("actWords"));

    btnFTIDate = tbrFilter->addAction(IconOf(TqdIcon::Calendar), QStringLiteral("Диапазон дат"));
    btnFTIDate->setObjectName(QStringLiteral("btnFTIDate"));
    btnFTIDate->setToolTip(QStringLiteral("Диапазон дат"));
    btnFTIDate->setCheckable(true);
    connect(btnFTIDate, &QAction::triggered, this, guarded([this] { btnFTIDateClick(); }));

    const auto dateEdit = [this](const char *name) {
        auto *d = new TQDDateEdit(tbrFilter);
        d->setObjectName(QLatin1String(name));
        d->SetImages(DateEditImages());
        d->GetButtonCalendarDsgn()->SetHint(QStringLiteral("Календарь"));
        d->GetButtonCalendarDsgn()->SetImageIndex(1);
        d->GetButtonTodayDsgn()->SetHint(QStringLiteral("Установить сегодняшнюю дату"));
        d->GetButtonTodayDsgn()->SetImageIndex(0);
        d->setFixedWidth(120);
        d->installEventFilter(new EnterFilter(d, [this] { edtEventDateEnter(); }));
        return d;
    };
    lblEventFrom = new QLabel(QStringLiteral(" с "), tbrFilter);
    lblEventFrom->setObjectName(QStringLiteral("lblEventFrom"));
    edtEventFrom = dateEdit("edtEventFrom");
    lblEventTo = new QLabel(QStringLiteral(" по "), tbrFilter);
    lblEventTo->setObjectName(QStringLiteral("lblEventTo"));
    edtEventTo = dateEdit("edtEventTo");
    // A toolbar shows and hides its widgets through their actions.
    for (QWidget *w : std::initializer_list<QWidget *>{lblEventFrom, edtEventFrom, lblEventTo, edtEventTo})
        tbrFilter->addWidget(w)->setObjectName(QStringLiteral("act") + w->objectName());
    // Hides the words box and the date range at the start; the filter box and its label have no
    // object name and stay visible. UpdateFullTextBar later shows what the settings ask for.
    for (QAction *a : tbrFilter->actions())
        if (a != btnFTIShow && !a->isSeparator() && a->objectName().startsWith(QLatin1String("act"))) a->setVisible(false);
    btnFTIDate->setVisible(false);
}

// ---- saved filters ----------------------------------------------------------

void TfrmMain::LoadSavedFilters() {
    TraceLog(QStringLiteral("form main read settings 0001"));
    TqdNode *filters = dtmMain->Settings()->ChildByName(QStringLiteral("filters"));
    TraceLog(QStringLiteral("form main read settings 0002"));
    // The table is rebuilt from scratch, so reloading settings never doubles a filter.
    rxdFilter->EmptyTable();
    TraceLog(QStringLiteral("form main read settings 0003"));
    if (!rxdFilter->Active()) rxdFilter->Open();
    TraceLog(QStringLiteral("form main read settings 0004"));
    int uid = 0;
    TraceLog(QStringLiteral("form main read settings 0005"));
    for (int i = 0; i < filters->ChildCount(); ++i) {
        const QString index = QString::number(i);
        TraceLog(QStringLiteral("form main read settings 0006 ") + index);
        TqdNode *child = filters->Child(i);
        TraceLog(QStringLiteral("form main read settings 0007 ") + index);
        const QString name = child->ChildByName(QStringLiteral("name"))->Content().AsString();
        TraceLog(QStringLiteral("form main read settings 0008 ") + index);
        const QString xml = XmlSaveString(child);
        TraceLog(QStringLiteral("form main read settings 0009 ") + index);
        // UIDs are numbered from 1 in the settings' order; the whole node, name included, is kept
        // as the filter's XML.
        rxdFilter->AppendRecord({Variant(++uid), Variant(name), Variant(xml)});
        TraceLog(QStringLiteral("form main read settings 0010 ") + index);
        TraceLog(QStringLiteral("form main read settings 0011 ") + index);
    }
    TraceLog(QStringLiteral("form main read settings 0012"));
    // Selects the "все" row, so a freshly loaded list starts unfiltered.
    lcbFilter->SetKeyValue(Variant::null());
    UpdateFullTextBar();
    LoadFullTextMru();
}

void TfrmMain::StoreSavedFilters() {
    // May be called while the window or settings are being torn down; then nothing is stored.
    if (!rxdFilter || !dtmMain || !dtmMain->Settings()) return;
    TqdNode *filters = dtmMain->Settings()->ForceChild(QStringLiteral("filters"));
    // The stored list is replaced whole, so deleted filters drop out of the settings.
    filters->Clear();
    for (int row = 0; row < rxdFilter->RecordCount(); ++row) {
        std::unique_ptr<TqdNode> doc;
        try {
            doc = XmlLoadString(rxdFilter->GetRecordFieldText(row, fConditions));
        } catch (const std::exception &) {
            // A text that no longer parses keeps at least its name.
            doc = std::make_unique<TqdNode>(nullptr, QStringLiteral("filter"));
        }
        // The table's name wins over the one inside the XML, so a rename made through the box is
        // kept.
        doc->ForceChild(QStringLiteral("name"))->Content().SetString(rxdFilter->GetRecordFieldText(row, fName));
        filters->AddChild(QStringLiteral("filter"))->Assign(doc.get());
    }
    StoreFullTextMru();
}

// Compares case-insensitively and returns the first of "Фильтр 1" to "Фильтр 100" not yet in use;
// "Фильтр 2" is returned when only "фильтр 1" exists.
QString TfrmMain::NewFilterName(const QString &) {
    QSet<QString> used;
    for (int row = 0; row < rxdFilter->RecordCount(); ++row) used << rxdFilter->GetRecordFieldText(row, fName).toUpper();
    for (int n = 1; n <= 100; ++n) {
        const QString name = QStringLiteral("Фильтр ") + QString::number(n);
        if (!used.contains(name.toUpper())) return name;
    }
    return QStringLiteral("Фильтр 100");
}

void TfrmMain::ApplyFilter(TqdNode *document) {
    WaitCursor wait;
    MakeZoneParams(document, dtmMain->ZoneFilter, true, dtmMain->ZoneAliases);
    const auto endBatch = BatchScope(*dtmWork);
    // Order must match the zone numbers used by ZoneFilter and ZoneTableName.
    FbDataSet *sets[ZoneCount] = {&dtmWork->qryContact, &dtmWork->qryOffice, &dtmWork->qryPeople, &dtmWork->qryEvent};
    for (int k = 0; k < ZoneCount; ++k) {
        FbDataSet &ds = *sets[k];
        const TprgZoneParams &zone = dtmMain->ZoneFilter[k];
        ds.disableControls();
        // Controls are enabled again even when opening the dataset throws.
        const auto enable = qScopeGuard([&ds] { ds.enableControls(); });
        ds.close();
        // Each list is reset to its "select-old" statement, so a word search run earlier does not
        // stay in force.
        ds.setSelectSql(DatasetQuery(dtmMain->DatasetByName(ZoneTableName(k)), QStringLiteral("select-old")));
        dtmMain->BindVariables(ds);
        // Statements without the extwhere macro ignore the filter and open unfiltered.
        if (ds.hasMacro(QStringLiteral("extwhere"))) {
            ds.setMacro(QStringLiteral("extwhere"), zone.where);
            for (const auto &p : zone.parameters)
                if (ds.hasParam(p.first)) ds.setParam(p.first, Variant(p.second));
            const auto sw = [&ds](const char *name, bool on) {
                if (ds.hasParam(QLatin1String(name))) ds.setParam(QLatin1String(name), on ? Variant(ObjectID::Highest) : Variant::null());
            };
            // Each switch is on when the filter has conditions in a deeper zone; a filter on
            // People alone sets "no" and "np" and leaves "ne" NULL.
            sw("no", zone.zones & ((1 << zOffice) | (1 << zPeople) | (1 << zEvent)));
            sw("np", zone.zones & ((1 << zPeople) | (1 << zEvent)));
            sw("ne", zone.zones & (1 << zEvent));
            // The split form, where the statement takes it, in place of the
            // joined test; extwhere keeps the joined text for those who copy it.
            const bool own = !zone.ownWhere.isEmpty() && ds.hasMacro(QStringLiteral("ownwhere")) && ds.hasParam(QStringLiteral("aOwnWhere"));
            if (ds.hasMacro(QStringLiteral("ownwhere"))) ds.setMacro(QStringLiteral("ownwhere"), own ? zone.ownWhere : QString());
            if (ds.hasParam(QStringLiteral("aOwnWhere"))) ds.setParam(QStringLiteral("aOwnWhere"), own ? Variant(1) : Variant::null());
        }
        ds.open();
    }
    dtmWork->StartContactSync();
}

void TfrmMain::lcbFilterClick() {
    const Variant key = lcbFilter->KeyValue();
    // A NULL key (the "все" row) or a non-positive UID clears the filter.
    const int uid = key.isNullOrEmpty() ? -1 : key.toInt();
    if (uid <= 0) {
        ApplyFilter(nullptr);
        return;
    }
    try {
        const int row = rxdFilter->Model()->findValue(fUID, key);
        if (row < 0) throw Exception(QStringLiteral("Фильтр не найден"));
        std::unique_ptr<TqdNode> doc = XmlLoadString(rxdFilter->GetRecordFieldText(row, fConditions));
        ApplyFilter(doc.get());
    } catch (...) {
        ApplyFilter(nullptr);
        throw;
    }
}

void TfrmMain::lcbFilterAppendRecord(Variant &addId) {
    QString name = lcbFilter->TypedText().trimmed();
    if (name.isEmpty()) name = NewFilterName();
    auto doc = std::make_unique<TqdNode>(nullptr, QStringLiteral("filter"));
    // Cancelling the editor adds nothing, and addId stays unchanged.
    if (!EditFilter || !EditFilter(name, doc.get())) return;
    doc->ForceChild(QStringLiteral("name"))->Content().SetString(name.left(FilterNameLength));
    // The new UID is one above the largest present, not the row count, so gaps left by deletions
    // never cause a repeat: with UIDs 1 and 3 left, the new one is 4.
    int uid = 0;
    for (int row = 0; row < rxdFilter->RecordCount(); ++row) uid = qMax(uid, rxdFilter->RecordValue(row, fUID).toInt());
    rxdFilter->AppendRecord({Variant(uid + 1), Variant(name), Variant(XmlSaveString(doc.get()))});
    addId = Variant(uid + 1);
    // The box's click that follows the new key applies the filter.
}

void TfrmMain::lcbFilterEditRecord(bool &accept) {
    if (rxdFilter->IsEmpty()) return;
    QString name = rxdFilter->Value(fName).toString();
    // Works on the memory table's current record.
    std::unique_ptr<TqdNode> doc = XmlLoadString(rxdFilter->Value(fConditions).toString());
    if (!EditFilter || !EditFilter(name, doc.get())) return;
    doc->ForceChild(QStringLiteral("name"))->Content().SetString(name.left(FilterNameLength));
    rxdFilter->SetValue(fName, Variant(name));
    rxdFilter->SetValue(fConditions, Variant(XmlSaveString(doc.get())));
    // accept is set only when the editor confirmed; otherwise the box keeps the row as it was.
    accept = true;
}

void TfrmMain::lcbFilterDeleteRecord(bool &accept) {
    if (rxdFilter->IsEmpty()) return;
    // Only the memory table changes here; the settings follow at the next StoreSavedFilters.
    rxdFilter->Delete();
    accept = true;
}

// ---- the word search bar ----------------------------------------------------

void TfrmMain::FullTextWords(const QString &text, QStringList &contactWords, QStringList &eventWords) {
    const QString upper = text.toUpper();
    QString contactPart = upper, eventPart;
    // The text is upper-cased first, so the marker is found in any letter case.
    const int token = upper.indexOf(QStringLiteral("/С"));
    if (token >= 0) {
        const int blank = upper.indexOf(u' ', token);
        // The event part starts at the first blank after the marker; with none, no event words are
        // taken. "ИВАНОВ /С ДОГОВОР" gives contact part "ИВАНОВ " and event part " ДОГОВОР".
        eventPart = blank < 0 ? QString() : upper.mid(blank);
        // The words before the token are the contact's; those after it the event's.
        contactPart = upper.left(token);
    }
    const auto take = [](const QString &part, QStringList &out) {
        out.clear();
        const int h = NewAnalyser();
        const auto release = qScopeGuard([h] { FreeAnalyser(h); });
        Analyse(h, part);
        // Each list gets the analyser's words 0 to 3, matching the parameters aWord0 to aWord3.
        for (int i = 0; i < 4; ++i) {
            QString w = GetWordText(h, i);
            // A trailing dot is dropped, so "ул." searches as "ул".
            if (w.endsWith(u'.')) w.chop(1);
            out << w;
        }
    };
    take(contactPart, contactWords);
    take(eventPart, eventWords);
}

bool TfrmMain::WordIndexOn() {
    IqdVarListPtr row;
    try {
        SelectRow(dtmMain->trnWorkRead, QStringLiteral("select first 1 \"fFTIActive\" from \"tDatabase\""), nullptr, row);
    } catch (const std::exception &) {
        // Only a failed read counts as unknown; a missing row or any value other than 1 returns
        // false.
        return true;   // unknown: the search runs as it always did
    }
    return row && row->ValueAt(0).isNumeric() && row->ValueAt(0).toInt() == 1;
}

void TfrmMain::RunFullTextSearch(const QString &text) {
    WaitCursor wait;
    QStringList contactWords, eventWords;
    // Without the index every word would find nothing and empty the lists:
    // they stay whole, and the bar says why.
    const bool indexOn = WordIndexOn();
    ShowWordIndexHint(!indexOn);
    // Passing an empty text makes every word NULL, which reloads the plain lists.
    FullTextWords(indexOn ? text : QString(), contactWords, eventWords);
    // Dates apply only while the date range is switched on; otherwise both are NULL.
    const bool dated = settingOn(QStringLiteral("view/all/fti/date"));
    const auto reload = [&](FbDataSet &ds, const char *name, const QStringList &words, bool dates) {
        ds.close();
        // With words the contact list starts from the word index; older
        // schemes without that statement keep the list's own, which checks
        // every contact. Word results are read whole, the plain list by
        // window. The statement is set once, not first the other: a search
        // after a search runs it still prepared.
        const bool contacts = &ds == &dtmWork->qryContact;
        // The word index is used only for contacts, only with a first word, and only when the
        // scheme has a non-empty "select-words" statement.
        const bool fromIndex = contacts && !wordParam(words.value(0)).isNullOrEmpty() &&
                               !DatasetQuery(dtmMain->DatasetByName(QLatin1String(name)), QStringLiteral("select-words")).trimmed().isEmpty();
        dtmMain->LoadDataSetSQL(ds, QLatin1String(name), fromIndex ? QStringLiteral("select-words") : QStringLiteral("select"));
        // Changed only when it differs, so a repeated search leaves the dataset's mode alone.
        if (contacts && ds.windowed() == fromIndex) ds.setWindowed(!fromIndex);
        dtmMain->BindVariables(ds);
        // Only the contact and event lists take the date range; people are searched by contact
        // words alone.
        if (dates) {
            ds.setParam(QStringLiteral("aEventFrom"), dated ? dateParam(edtEventFrom) : Variant::null());
            ds.setParam(QStringLiteral("aEventTo"), dated ? dateParam(edtEventTo) : Variant::null());
        }
        // Only the parameters the statement declares are set, so a statement with fewer words
        // still opens.
        for (int i = 0; i < 4; ++i) {
            const QString p = QStringLiteral("aWord") + QString::number(i);
            if (ds.hasParam(p)) ds.setParam(p, wordParam(words.value(i)));
        }
        ds.open();
    };
    reload(dtmWork->qryContact, "Contact", contactWords, true);
    reload(dtmWork->qryPeople, "People", contactWords, false);
    reload(dtmWork->qryEvent, "Event", eventWords, true);
}

void TfrmMain::edtWordsEnter() {
    const QString text = edtWords->currentText();
    const QString trimmed = text.trimmed();
    // Texts of two characters or fewer are searched but not remembered.
    if (trimmed.size() > 2) {
        QStringList list;
        for (int i = 0; i < edtWords->count(); ++i)
            if (edtWords->itemText(i).compare(text, Qt::CaseInsensitive) != 0) list << edtWords->itemText(i);
        list.prepend(text);
        while (list.size() > MruLength) list.removeLast();
        // Keeps the rebuild of the list from emitting the combo's signals.
        const QSignalBlocker block(edtWords);
        edtWords->clear();
        edtWords->addItems(list);
        edtWords->setCurrentIndex(0);
    }
    RunFullTextSearch(text);
}

// Only the two date parameters are rebound; the statements and word parameters set by the last
// search stay.
void TfrmMain::edtEventDateEnter() {
    for (FbDataSet *ds : {static_cast<FbDataSet *>(&dtmWork->qryContact), &dtmWork->qryEvent}) {
        ds->close();
        ds->setParam(QStringLiteral("aEventFrom"), dateParam(edtEventFrom));
        ds->setParam(QStringLiteral("aEventTo"), dateParam(edtEventTo));
        ds->open();
    }
}

void TfrmMain::btnFTIShowClick() {
    const bool show = !settingOn(QStringLiteral("view/all/fti/show"));
    setSetting(QStringLiteral("view/all/fti/show"), show);
    UpdateFullTextBar();
    // Hiding the bar runs an empty search, so the lists no longer stay narrowed by words the user
    // can no longer see.
    if (!show) RunFullTextSearch(QString());   // plain statements, every word and date NULL
}

void TfrmMain::btnFTIDateClick() {
    const bool on = !settingOn(QStringLiteral("view/all/fti/date"));
    setSetting(QStringLiteral("view/all/fti/date"), on);
    UpdateFullTextBar();
    // Switching dates off reloads each list's own statement with both dates NULL; switching them
    // on waits for the user to enter a range.
    if (!on) {
        for (FbDataSet *ds : {static_cast<FbDataSet *>(&dtmWork->qryContact), &dtmWork->qryEvent}) {
            ds->close();
            dtmMain->LoadDataSetSQL(*ds, ds == &dtmWork->qryContact ? QStringLiteral("Contact") : QStringLiteral("Event"));
            dtmMain->BindVariables(*ds);
            ds->setParam(QStringLiteral("aEventFrom"), Variant::null());
            ds->setParam(QStringLiteral("aEventTo"), Variant::null());
            ds->open();
        }
    }
}

void TfrmMain::UpdateFullTextBar() {
    const bool show = settingOn(QStringLiteral("view/all/fti/show"));
    const bool date = settingOn(QStringLiteral("view/all/fti/date"));
    btnFTIShow->setChecked(show);
    btnFTIDate->setChecked(date);
    // The date button shows only with the words bar, and the date fields only when both settings
    // are on.
    btnFTIDate->setVisible(show);
    // The check reads the database, so it runs only while connected.
    if (show && dtmMain && dtmMain->Connected()) ShowWordIndexHint(!WordIndexOn());
    for (QAction *a : tbrFilter->actions()) {
        const QString n = a->objectName();
        if (n == QLatin1String("actWords")) a->setVisible(show);
        else if (n.startsWith(QLatin1String("actlblEvent")) || n.startsWith(QLatin1String("actedtEvent"))) a->setVisible(show && date);
    }
    // The toolbar's layout places the range once its widgets were hidden at the start.
    tbrFilter->updateGeometry();
    if (tbrFilter->layout()) tbrFilter->layout()->invalidate();
}

void TfrmMain::ShowWordIndexHint(bool off) {
    // Said in the box itself: the bar has no room to spare at 800 pixels.
    const QString hint = off ? WordIndexOffHint() : QString();
    edtWords->lineEdit()->setPlaceholderText(hint);
    edtWords->setToolTip(hint);
}

QString TfrmMain::WordIndexOffHint() { return QStringLiteral("Быстрый фильтр выключен («Настройка» → «Фильтр»)"); }

void TfrmMain::LoadFullTextMru() {
    TqdNode *mru = settingsAt(QStringLiteral("view/all/fti/mru"));
    const QSignalBlocker block(edtWords);
    edtWords->clear();
    for (int i = 0; i < mru->ChildCount(); ++i) edtWords->addItem(mru->Child(i)->Content().AsString());
    // No remembered text is preselected, so the box starts empty.
    edtWords->setCurrentIndex(-1);
    edtWords->setEditText(QString());
}

void TfrmMain::StoreFullTextMru() {
    TqdNode *mru = settingsAt(QStringLiteral("view/all/fti/mru"));
    mru->Clear();
    // Entries are written in list order, newest first, which LoadFullTextMru reads back in the
    // same order.
    for (int i = 0; i < edtWords->count(); ++i) mru->AddChild(QStringLiteral("i"))->Content().SetString(edtWords->itemText(i));
}
