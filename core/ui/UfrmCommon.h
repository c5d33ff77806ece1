#pragma once
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <type_traits>

class QShortcut;

// Gives a window the program's form colour (the button face colour).
void ApplyFormColour(QWidget *widget);

// The base of the program's forms.
class TfrmCommon : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCommon(QWidget *owner = nullptr);

    // The help topic F1 opens in this window; 0 asks for none.
    int HelpContext = 0;
    // The program's answer to a help request (the main window sets it).
    static std::function<void(int)> &HelpRequest();
    // The F1 shortcut for HelpContext; a window whose own command has the
    // key drops it (two window shortcuts on one key fire neither).
    QShortcut *HelpKey() const;

    // The width the window's frame needs to show the title whole: the text in
    // the frame's bold face, the icon and the frame's buttons.
    static int TitleWidth(const QString &title);

protected:
    // Before the window shows: its labels lead to their fields by Alt+letter
    // and it is wide enough for its title.
    void PrepareShow();
    void showEvent(QShowEvent *event) override;
};

// A hand on a form shown modally, for the tests that drive it: when set, it
// is called with the form once the form's modal loop runs. A form class takes
// one by deriving from TModalHook of itself; ExecuteForm arms it.
template <class TForm>
struct TModalHook {
    static inline std::function<void(TForm &)> ModalHook;
    // Arms the hook for the form's coming modal loop.
    static void ArmModalHook(TForm &form) {
        if (ModalHook) QTimer::singleShot(0, &form, [&form] { ModalHook(form); });
    }
};

// Opens a form the program's way: create it over the active window, prepare
// it, show it modally, copy the results out on OK; the form is released in
// every case, also when a step raises.
template <class TForm, class Prepare, class Results>
bool ExecuteForm(Prepare &&prepare, Results &&results) {
    std::unique_ptr<TForm> form(new TForm(QApplication::activeWindow()));
    prepare(*form);
    if constexpr (std::is_base_of_v<TModalHook<TForm>, TForm>) TModalHook<TForm>::ArmModalHook(*form);
    if (form->exec() != QDialog::Accepted) return false;
    results(*form);
    return true;
}
