#pragma once
#include <QString>
#include <exception>

class EFbError;

// The text a user is shown for a failure. For the engine's errors a user can
// meet (a row another user is changing, the database open in another program,
// an unreachable server, a refused account, a full disk, a read-only file, a
// broken link or a duplicate value) a Russian sentence says what happened and
// what to do; the engine's own text follows after a line break, for the
// administrator. Any other engine error in English leads with a general
// Russian sentence; every other failure keeps its own message. It is also the
// wording of foundation's ErrorWordingOf, which the controls' error box uses.
QString FbUserMessage(const std::exception &e);
QString FbUserMessage(const EFbError &e);

// The Russian sentence alone; empty when the error is none of those above.
QString FbUserSentence(const EFbError &e);
