#pragma once
#include "UfrmDataDlg.h"

class TqdHierCombo;

// The record editor's answers to its lookups' record buttons ("refstr",
// "refhier" and "ref" families), its memo templates, multiple choices and
// hierarchical combos.
TDataDlgHooks DataDlgFamilies();

// Owner combos and the reset of dependents after a choice.
TqdHierCombo *FindOwnerCombo(TfrmDataDlg &dialog, TqdHierCombo *combo);
void OpenHierCombos(TfrmDataDlg &dialog);
void ResetHierDependents(TqdHierCombo *combo);
