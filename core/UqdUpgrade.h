#pragma once
#include "Exceptions.h"
#include "UqdProgress.h"
#include "UqdXmlDom.h"

#include <QString>
#include <functional>

class FbDatabase;

// A stopping failure of the upgrade. Stage is where it stopped: at stage 1
// nothing was changed yet; from stage 2 on the database is part way.
class EqdSchemeUpgradeError : public Exception {
public:
    EqdSchemeUpgradeError(QString message, int stage) : Exception(std::move(message)), m_stage(stage) {}
    int Stage() const { return m_stage; }
    bool DatabaseChanged() const { return m_stage > 1; }

private:
    int m_stage;
};

// Brings the connected database from the old scheme's structure to the new
// one's in place: old procedures, indexes, keys and external functions go,
// tables change field by field, the new objects are made from their DDL.
// Every statement commits on its own; a stopping failure leaves the state
// reached. The connection is closed and opened again on the way.
// onStatement sees every statement before it runs.
void ApplyScheme(FbDatabase &database, TqdNode *oldScheme, TqdNode *newScheme, TqdProgress *progress,
                 const std::function<void(const QString &statement)> &onStatement = {});

// Where an interrupted upgrade goes on. Stages before fromStage are taken as
// done; from it on, an object that is already there is not made again and
// one already gone is not removed again, so a stage cut short anywhere may
// run once more. onStage sees every stage's number before it changes anything.
struct TqdUpgradeResume {
    int fromStage = 1;
    std::function<void(int stage)> onStage;
};
void ApplyScheme(FbDatabase &database, TqdNode *oldScheme, TqdNode *newScheme, TqdProgress *progress,
                 const TqdUpgradeResume &resume);

// Ends the process at once (SIGKILL) when VR_UPGRADE_KILL_AT names this
// point: how the tests interrupt an upgrade at a moment of their choice.
// The points: "backup", "copy", "stage<N>" after the first statement of
// stage N (or its end when it ran none).
void UpgradeKillPoint(const QString &point);

// The message of a second connection found at the start.
QString UsersConnectedMessage();
