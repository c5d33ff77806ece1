#pragma once
#include <QFrame>

// The base of the program's frames (section pages, the colour chooser).
class TfmeCommon : public QFrame {
    Q_OBJECT
public:
    explicit TfmeCommon(QWidget *parent = nullptr) : QFrame(parent) {}
};
