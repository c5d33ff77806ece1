#pragma once
#include "FbStatement.h"
#include "UfmeSection.h"
#include "jrqHash.h"

class QAction;
class QBoxLayout;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class TQDDBGrid;
class TqdCustomWeekGrid;
class TqdWeekGrid;
struct TqdCellParams;

// The calendar page: a week grid with every planned day marked, the chosen
// day's events, stages and notes, and the details of the chosen entry. Notes
// are inserted, edited and deleted here; "Перейти" goes to an entry's owner.
class TfmeCalendar : public TfmeSection {
    Q_OBJECT
public:
    explicit TfmeCalendar(QWidget *parent = nullptr);
    ~TfmeCalendar() override;

    TqdWeekGrid *grdWeek;
    TQDDBGrid *grdCalendar;
    QSplitter *Splitter1;
    QGroupBox *pnlDetail;
    QPlainTextEdit *edtContactDetail;
    QMenu *pumCalendar;
    QAction *N4;   // "Вставить заметку"
    QAction *N5;   // "Изменить заметку"
    QAction *N6;   // "Удалить заметку"
    QAction *N2;   // "Перейти"
    FbStatement qryCalendarInfo;      // loaded from the scheme, not run here
    FbStatement qryGetCalendarInfo;   // the block query of the marks

    void OpenData() override;
    void PageShown() override;

    void RefreshMarks();
    void ShowDate(double date);
    int GetDayInfo(double date);

    double SelectedDate() const { return m_selected; }
    // Block queries run so far (each reads 14 days of marks).
    int InfoQueries() const { return m_infoQueries; }

    void grdWeekGetCellParams(TqdCustomWeekGrid *sender, int col, int row, TqdCellParams &params);
    void grdWeekSelectCell(int col, int row);
    void srcCalendarDataChange();
    void N2Click();          // go to the owner
    void InsertNoteClick();
    void EditNoteClick();
    void DeleteNoteClick();
    void pumCalendarPopup();
    // Whether the current entry is a note of the current user.
    bool OwnNoteCurrent() const;

    // The short name "Сидоров И. П." of a person.
    static QString ShortName(const QString &second, const QString &first, const QString &last);

private:
    void buildListPane(QBoxLayout *root);
    void buildWeekGrid(QBoxLayout *root);
    void fillListColumns();
    void buildNoteMenu();
    void hookListImages();
    void hookWeekGrid();
    void followCalendar();
    void setupInfoQueries();
    void ResetWeekGrid();
    void ClearMarks();
    void ReadCalendar();
    QString currentText(const QString &field) const;

    TjrqIntegerHash m_marks{TjrqHash::NotOwned, 75, 256};
    double m_selected = 0;
    bool m_firstShow = true;
    int m_infoQueries = 0;
    bool m_userColumn = false;
};
