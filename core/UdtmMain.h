#pragma once
#include "UqdXmlDom.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QVector>
#include <memory>

// The program folder: the executable's folder; every run-time file is relative to it.
QString ProgramFolder();
void SetProgramFolderForTests(const QString &folder);
QString ProgramFile(const QString &name);

// Trace log: on only when enlog.bin lies in the program folder at the first call.
void TraceLog(const QString &text);
void AppendLogLine(const QString &text);

// Global display and synchronisation settings, kept for the whole run.
struct TGlobalSettings {
    int ContactFrom = 0xFFC0C0;
    int ContactSteps = 5;
    int ContactLen = 1;
    int ProjectLevel1 = 0xC0C0FF;
    int ProjectLevel2 = 0xFFC0C0;
    int ProjectLevel3 = 0xC0FFC0;
    QString ReplyHost = QStringLiteral("127.0.0.1");
    int ReplyPort = 7475;
    QString ReplyDest;
    bool ReplySyncAll = false;
};
TGlobalSettings &GlobalSettings();
void LoadGlobalSettings(TqdNode *visual);
void SaveGlobalSettings(TqdNode *visual);

class TdtmMain : public QObject {
    Q_OBJECT
public:
    explicit TdtmMain(QObject *parent = nullptr);
    ~TdtmMain() override;

    void DataModuleCreate(const QStringList &arguments);
    void DataModuleDestroy();

    bool Connected() const { return m_connected; }

    TqdNode *Settings() const { return m_settings.get(); }
    TqdNode *Visual() const { return m_visual; }
    TqdNode *Scheme() const { return m_scheme.get(); }
    QStringList &Links() { return m_links; }
    const QString &ClientLibrary() const { return m_clientLibrary; }
    const QString &DatabaseName() const { return m_databaseName; }

    // The account and password the connection opens with (set by the login).
    QString ConnectionUser;
    QString ConnectionPassword;

    // Stock 32x32 images and their places in the shell image list.
    QVector<QImage> iml32x32;
    QVector<QImage> imlShell32;
    QVector<int> StockImageMap;
    void LoadStockImages();

    // 12x12 images of the date edit; image 0 carries today's day number.
    QVector<QImage> imlDateEdit;
    void DrawDateDigits(int dayOfMonth);

private:
    void LoadLinks();
    void SaveLinks();
    void LoadSettings();
    void ApplyCommandLine(const QStringList &arguments);
    void CloseConnection();

    std::unique_ptr<TqdNode> m_settings;
    TqdNode *m_visual = nullptr;
    std::unique_ptr<TqdNode> m_scheme;
    QStringList m_links;
    QString m_clientLibrary;
    QString m_databaseName;
    bool m_connected = false;
    bool m_destroyed = false;
};

extern TdtmMain *dtmMain;
