#pragma once
#include "UfrmDialog.h"

class QListWidget;

// "Вставить документ": the kind of a new document of the document program.
class TfrmSelectDocType : public TfrmDialog, public TModalHook<TfrmSelectDocType> {
    Q_OBJECT
public:
    explicit TfrmSelectDocType(QWidget *owner = nullptr);
    QListWidget *lbxType;

    // The kinds in list order with the codes the program takes.
    struct Kind {
        const char *Name;
        int Code;
    };
    static const QList<Kind> &Kinds();
    // The chosen kind's code, or -1.
    static int Execute();
};
