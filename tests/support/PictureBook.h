#pragma once
// Screenshots of every window for a person to look at, on the smallest common
// screen, with what code can see on them: a window beyond the screen, a widget
// outside its window or its parent, a caption cut short.
#include "WidgetShots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStringList>
#include <QToolButton>

// Puts the offscreen platform on one 1024x768 screen; before the application.
inline void UseSmallScreen() {
    const QString config = QDir::temp().filePath(QStringLiteral("vr-small-screen.json"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(R"({"screens":[{"name":"s","x":0,"y":0,"width":1024,"height":768,"logicalDpi":96}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
}

// The offscreen platform warns of every window with a fixed size; the test
// log keeps everything else. Call once QtTest runs (it has its own handler).
inline void QuietFixedSizeWarnings() {
    static QtMessageHandler testLog = nullptr;
    testLog = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (text != QLatin1String("This plugin does not support propagateSizeHints()")) testLog(type, context, text);
    });
}

// A widget as a person would point it out.
inline QString WidgetName(const QWidget *w) {
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    QString text;
    if (auto *l = qobject_cast<const QLabel *>(w)) text = l->text();
    else if (auto *b = qobject_cast<const QAbstractButton *>(w)) text = b->text();
    if (!text.isEmpty()) name += QStringLiteral(" \"%1\"").arg(text.left(40));
    return name;
}

// Widgets whose place a scroll area or a splitter's hidden part decides.
inline bool InScrolledArea(const QWidget *w, const QWidget *window) {
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget()); area && area->viewport() == p) return true;
    }
    return false;
}

// The width a caption needs to show whole, or 0 when it has none to show.
inline int CaptionNeed(const QWidget *w) {
    if (auto *l = qobject_cast<const QLabel *>(w)) {
        if (l->wordWrap() || l->text().isEmpty() || !l->pixmap().isNull()) return 0;
        return l->sizeHint().width();
    }
    if (qobject_cast<const QCheckBox *>(w) || qobject_cast<const QRadioButton *>(w)) {
        auto *b = static_cast<const QAbstractButton *>(w);
        return b->text().isEmpty() ? 0 : b->sizeHint().width();
    }
    if (auto *b = qobject_cast<const QPushButton *>(w)) {
        if (b->text().isEmpty()) return 0;
        // The style's own width, or the caption with a little room where
        // that is less (the style's least button width says nothing about it).
        const int text = b->fontMetrics().horizontalAdvance(QString(b->text()).remove(u'&'));
        const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
        return qMin(b->sizeHint().width(), text + icon + 12);
    }
    if (auto *b = qobject_cast<const QToolButton *>(w)) {
        if (b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly) return 0;
        return b->sizeHint().width();
    }
    return 0;
}

// What is wrong with a shown window that code can see; empty when nothing.
inline QStringList WindowFaults(QWidget *window) {
    QStringList faults;
    if (QScreen *screen = window->screen(); screen && !screen->geometry().contains(window->frameGeometry())) {
        const QRect g = window->frameGeometry();
        faults << QStringLiteral("the window (%1x%2 at %3,%4) goes beyond the %5x%6 screen")
                      .arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y())
                      .arg(screen->geometry().width()).arg(screen->geometry().height());
    }
    for (QWidget *c : window->findChildren<QWidget *>()) {
        if (!c->isVisible() || c->isWindow() || InScrolledArea(c, window)) continue;
        QWidget *parent = c->parentWidget();
        const QRect inWindow(c->mapTo(window, QPoint(0, 0)), c->size());
        if (!window->rect().contains(inWindow))
            faults << QStringLiteral("%1 lies outside the window (%2,%3 %4x%5)")
                          .arg(WidgetName(c)).arg(inWindow.x()).arg(inWindow.y()).arg(inWindow.width()).arg(inWindow.height());
        else if (parent != window && !parent->rect().contains(c->geometry()))
            faults << QStringLiteral("%1 lies outside %2").arg(WidgetName(c), WidgetName(parent));
        if (auto *l = qobject_cast<QLabel *>(c); l && l->text().contains(QChar(0x2026)))
            faults << QStringLiteral("%1 is shortened").arg(WidgetName(c));
        if (const int need = CaptionNeed(c); need > c->width())
            faults << QStringLiteral("%1 is cut: %2 wide, its caption needs %3").arg(WidgetName(c)).arg(c->width()).arg(need);
    }
    return faults;
}

// Runs act, which opens a modal dialog: the dialog is saved as
// book_<name>.png, its faults noted under that name, and it is closed.
// False when no dialog came.
inline bool ShootModal(const QString &name, const std::function<void()> &act, QStringList &faults) {
    bool taken = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || taken) return;
        taken = true;
        poll.stop();
        SaveWidgetShot(w, QStringLiteral("book_") + name);
        for (const QString &f : WindowFaults(w)) faults << name + QStringLiteral(": ") + f;
        if (auto *d = qobject_cast<QDialog *>(w)) d->reject();
        else w->close();
    });
    poll.start();
    act();
    poll.stop();
    return taken;
}
