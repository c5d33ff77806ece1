#pragma once
#include "FbDataSet.h"
#include "UfrmDialog.h"

#include <QString>
#include <functional>

class FbDatabase;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TfmeColorSel;
class TfrmMain;
class TNewDBLookupComboBox;
class TqdEdit;

// "Настройка": the user's settings on six pages, the full-text switch and two
// maintenance actions of the database. What changes the database or what
// other users get (the synchronisation page, the word index, the sweep) is
// an administrator's: shown but disabled for others, and refused by its
// handler.
class TfrmOptions : public TfrmDialog, public TModalHook<TfrmOptions> {
    Q_OBJECT
public:
    explicit TfrmOptions(QWidget *owner = nullptr);
    ~TfrmOptions() override;

    QTabWidget *pgcOptions;
    QWidget *shtCommon, *shtColors, *shtSync, *shtHx, *shtLogin, *shtFilter;
    // "Общие"
    QCheckBox *chkRemoveAttachOrig;
    QCheckBox *chkOfficeAutoAppend;
    QSpinBox *edtRefreshInt;   // its arrows are the spin buttons
    // "Цвета"
    TfmeColorSel *clrContactFrom;
    QSpinBox *edtContactStep;
    QSpinBox *edtContactLen;
    TfmeColorSel *clrProjectLevel1, *clrProjectLevel2, *clrProjectLevel3;
    // "Синхронизация"
    QLineEdit *edtHost;
    QLineEdit *edtPort;
    TNewDBLookupComboBox *lcbDest;
    QCheckBox *chkSyncAll;
    QLineEdit *edtFingerprint;   // the hub's certificate, pinned
    QLineEdit *edtSecret;        // the station's secret; empty keeps the stored one
    // "Ксилон"
    TqdEdit *edtHxPath;
    // "Вход в систему"
    TqdEdit *edtDBPath;
    QCheckBox *chkSilent;
    // "Фильтр"
    QCheckBox *chkFTIActive;
    QPushButton *btnRebuild;   // "Обновить"
    QPushButton *btnSweep;     // "Sweep && GC"
    QProgressBar *pbrProgress;

    FbDataSet qryDest;

    static bool Execute();
    // The folder chooser of the "Ксилон" path (tests put their own in); empty: cancelled.
    static std::function<QString(QWidget *owner, const QString &folder)> ChooseFolder;

    void LoadControls();
    void StoreControls();
    // The switch as stored in the database.
    void ReadFTIActive();
    void WriteFTIActive();
    bool FTIClicked() const { return m_ftiClicked; }
    bool Busy() const { return m_busy; }

    // The hub an administrator trusts for users, groups and rights, as
    // recorded in the database (tDatabase.fHub); null when none is.
    static Variant RecordedHub();
    // Records it; administrators only.
    static void RecordHub(const QString &fingerprint);

    void edtHxPathButtonClick();
    void edtDBPathButtonClick();
    void btnRebuildClick();
    void btnSweepClick();

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildCommonTab();
    void buildColorsTab();
    void buildSyncTab();
    void buildHxTab();
    void buildLoginTab();
    void buildFilterTab();
    void setupDestList();
    // The database-wide controls follow the user's rights.
    void ApplyRights();
    QList<QWidget *> DatabaseWideControls() const;
    // Buttons off, hourglass on, while an action runs.
    void SetBusy(bool busy);

    bool m_ftiClicked = false;
    bool m_busy = false;
};

// Sweeps the database of the open connection through the server's validation
// service (local or on its server), with its account; onLine gets each line
// of the service's output.
void SweepDatabase(FbDatabase &database, const std::function<void(const QString &)> &onLine = {});

// Connects "Настройка" of the main window.
void InstallOptionsCommand(TfrmMain *window);
