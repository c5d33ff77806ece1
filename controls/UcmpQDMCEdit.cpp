/*
 * Keeps the edit text equal to its TqdMCList's captions joined by ", ", rebuilding it whenever the
 * list reports a change; the constructor adds the single embedded button.
 */
#include "UcmpQDMCEdit.h"

#include <QStringList>

TqdCustomMCEdit::TqdCustomMCEdit(QWidget *parent) : TqdCustomEdit(parent), m_list(new TqdMCList) {
    m_list->OnChange = [this](TqdMCList *) { RefreshText(); };
    Buttons()->Add();
}

TqdCustomMCEdit::~TqdCustomMCEdit() {
    // Cleared first, so deleting the list cannot call RefreshText on this dying edit.
    m_list->OnChange = nullptr;
    delete m_list;
}

void TqdCustomMCEdit::RefreshText() {
    QStringList captions;
    captions.reserve(m_list->Count());
    for (int i = 0; i < m_list->Count(); ++i) captions << m_list->Items(i)->Caption;
    SetText(captions.join(QStringLiteral(", ")));
}
