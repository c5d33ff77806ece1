#pragma once
#include "UfmeSection.h"
#include "Variant.h"
#include "jrqHash.h"

#include <QColor>
#include <QPair>
#include <functional>

class FbDataSet;
class QAction;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPalette;
class QPlainTextEdit;
class QSplitter;
class QUrl;
class TQDDBGrid;
class TdtmWork;
class TqdRichEdit;

// The contacts page: the contacts, the current one's offices, people and
// events with their details, the event's text and its attachments.
class TfmeContact : public TfmeSection {
    Q_OBJECT
public:
    explicit TfmeContact(QWidget *parent = nullptr);
    ~TfmeContact() override;

    QLabel *lblContact = nullptr;
    TQDDBGrid *grdContact = nullptr;
    TqdRichEdit *edtContactDetail = nullptr;
    QLabel *lblEvent = nullptr;         // "События"
    TQDDBGrid *grdEvent = nullptr;
    QGroupBox *pnlEventDetail = nullptr;
    QPlainTextEdit *dbeEventDesc = nullptr;
    QSplitter *spltAttach = nullptr;
    QGroupBox *pnlAttach = nullptr;
    QListWidget *lvwAttach = nullptr;
    TQDDBGrid *grdOffice = nullptr;
    TqdRichEdit *edtOfficeDetail = nullptr;
    QLabel *lblPeople = nullptr;        // "Человек"
    TQDDBGrid *grdPeople = nullptr;
    TqdRichEdit *edtPeopleDetail = nullptr;
    QSplitter *Splitter1 = nullptr, *Splitter2 = nullptr, *Splitter3 = nullptr, *Splitter4 = nullptr, *Splitter5 = nullptr, *Splitter6 = nullptr;

    QMenu *pumContact = nullptr;
    QAction *mitContactInsert = nullptr, *mitContactEdit = nullptr, *mitContactDelete = nullptr, *mitContactEvent = nullptr, *mitContactChown = nullptr;
    QMenu *pumOffice = nullptr;
    QAction *mitOfficeInsert = nullptr, *mitOfficeEdit = nullptr, *mitOfficeDelete = nullptr, *mitOfficeEvent = nullptr;
    QMenu *pumPeople = nullptr;
    QAction *mitPeopleInsert = nullptr, *mitPeopleEdit = nullptr, *mitPeopleDelete = nullptr, *mitPeopleEvent = nullptr;
    QMenu *pumEvent = nullptr;
    QAction *mitEventContact = nullptr, *mitEventOffice = nullptr, *mitEventPeople = nullptr, *mitEventEdit = nullptr, *mitEventDelete = nullptr, *mitAddForm2 = nullptr, *mitEditForm2 = nullptr;

    void OpenData() override;
    void ApplySettings() override;

    void RefreshAll();
    // The heading "Контакт" is blue while another user's changes wait for a reload.
    void ShowForeignChanges(bool on);
    void RefreshAttachments();
    void EditEvent(const QString &attachId);
    void ShowContactDetail();
    void ShowOfficeDetail();
    void ShowPeopleDetail();
    void ResetEventWords();
    void ResetPeopleWords();

    // Commands.
    void InsertContact();
    void EditContact();
    void DeleteContact();
    void InsertOffice();
    void EditOffice();
    void DeleteOffice();
    void InsertPeople();
    void EditPeople();
    void DeletePeople();
    void InsertEvent(FbDataSet &owner);
    void DeleteEvent();
    void ChownContact();
    void grdContactDblClick();
    void grdOfficeDblClick();
    void grdPeopleDblClick();
    void grdEventDblClick();
    void lvwAttachDblClick();
    void pumContactPopup();
    void pumOfficePopup();
    void pumPeoplePopup();
    void pumEventPopup();

    // The background of a data row (the selected row aside), for the grid's
    // drawing and for tests.
    QColor ContactRowColor(int row) const;
    QColor PeopleRowColor(int row) const;
    QColor EventRowColor(int row) const;

    // Opens a document of the document program (an ".hx7" attachment); the
    // documents unit fills it. Returns false when it did not handle the id.
    static std::function<bool(const QString &attachId)> ShowDocumentByIpc;

    // The dialog owner of the grids' column chooser (the grid a press in its
    // title row chose).
    TQDDBGrid *ColumnGrid() const { return m_columnGrid; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildGrids();
    void hookGridMenus();
    void fillGridColumns();
    void bindGrids(TdtmWork &w);
    void hookGridImages();
    void connectGridClicks();
    void hookAttachList();
    void followDetails(TdtmWork &w);
    void connectMenus();
    void showDetail(FbDataSet &ds, const QString &table, TqdRichEdit *edit, QPair<QString, int> &last);
    void srcPeopleDataChange();
    void srcEventDataChange();
    void postEventDesc();
    void afterEvent();
    void deleteRow(FbDataSet &ds, const QString &question);
    void insertMainOffice();
    void updateEventDescEnabled();
    void popupGridMenu(TQDDBGrid *grid, const QPoint &pos);
    void popupColumns(TQDDBGrid *grid, const QPoint &globalPos);

    TjrqObjectHash m_menus{TjrqHash::NotOwned, 75, 256};
    QPair<QString, int> m_lastContact{QString(), -1}, m_lastOffice{QString(), -1}, m_lastPeople{QString(), -1};
    QString m_lastEventAttach;
    bool m_userColumn = false;
    bool m_loadingDesc = false;
    TQDDBGrid *m_columnGrid = nullptr;
};
