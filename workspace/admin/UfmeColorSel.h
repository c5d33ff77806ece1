#pragma once
#include <QColor>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class TShape;

// A small colour chooser: the sample, its caption and "Изменить". Colours are
// the numbers the settings hold (0x00BBGGRR).
class TfmeColorSel : public QWidget {
    Q_OBJECT
public:
    explicit TfmeColorSel(QWidget *parent = nullptr);

    TShape *shpSample;
    QLabel *lblCaption;
    QPushButton *btnSelColor;   // "Изменить"

    // The colour dialog, fully open, on the given colour; false when cancelled
    // (tests put their own in).
    static std::function<bool(QWidget *owner, QColor &colour)> dlgColor;

    void SetCaption(const QString &caption);
    // Shows the variable's colour; Store writes the sample's colour back to it.
    void Bind(int *colour);
    void Store();
    int SampleColor() const;

    void btnSelColorClick();

private:
    int *m_colour = nullptr;
};
