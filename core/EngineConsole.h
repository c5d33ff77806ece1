#pragma once
#include <QString>

// The embedded engine's backup and restore write some of their questions
// (the next volume of a short backup, a full disk) to this process's standard
// output themselves, in English. While an object lives that output is kept
// back; the caller shows it after a sentence of its own. Not taken, it goes
// to the standard output when the object ends.
class TEngineConsole {
public:
    TEngineConsole();
    ~TEngineConsole();
    TEngineConsole(const TEngineConsole &) = delete;
    TEngineConsole &operator=(const TEngineConsole &) = delete;

    // What was written since the object was made, trimmed; the standard
    // output is this process's own again.
    QString take();

private:
    void restore();
    int m_saved = -1;   // the standard output while kept back
    int m_file = -1;    // where the engine's output goes meanwhile
};
