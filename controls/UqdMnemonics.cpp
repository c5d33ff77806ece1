/*
 * Handles Alt-key letters in captions: the string helpers read, strip, escape and place the '&'
 * marker, and the assigners hand out free letters. AssignMnemonics marks unmarked menu items,
 * recursing into submenus and running again each time a menu opens. AssignLabelMnemonics first
 * gathers every letter the window already uses. It then gives each label that names a focusable
 * field a new letter and makes that field its buddy. Letters are compared lower-cased, and each
 * one assigned joins the used set, so no two new captions in one pass share a letter.
 */
#include "UqdMnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTabWidget>

QString StripMnemonic(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone '&' is dropped, including one at the end; a doubled one leaves a single '&'.
        if (text.at(i) == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += text.at(i);
    }
    return out;
}

QString EscapeMnemonic(const QString &text) {
    QString out = text;
    return out.replace(u'&', QStringLiteral("&&"));
}

QChar MnemonicOf(const QString &text) {
    // The loop stops one short of the end, so a trailing '&' marks nothing; for "A && &B" the pair
    // is skipped and 'b' is returned.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&') continue;
        if (text.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return {};
}

QString MarkMnemonic(const QString &plain, int pos) {
    // Example: plain "A & B" with pos 4 gives "A && " + "&" + "B", that is "A && &B".
    return EscapeMnemonic(plain.left(pos)) + u'&' + EscapeMnemonic(plain.mid(pos));
}

namespace {

// The index in plain of the letter to mark: a word's first letter when one is
// free, else any free letter or digit; -1 when every one is taken.
int FreeLetter(const QString &plain, const QSet<QChar> &used) {
    // Pass 0 takes only word starts, pass 1 any letter or digit; for "Открыть файл" with 'о' used,
    // pass 0 rejects index 0 and returns 8, the 'ф'.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < plain.size(); ++i) {
            const QChar c = plain.at(i);
            if (!c.isLetterOrNumber() || used.contains(c.toLower())) continue;
            const bool wordStart = i == 0 || !plain.at(i - 1).isLetterOrNumber();
            if (pass == 0 && !wordStart) continue;
            return i;
        }
    }
    return -1;
}

void AssignTo(const QList<QAction *> &actions) {
    // Letters already marked among these sibling items are collected first so that new ones never
    // repeat them; each submenu builds its own set.
    QSet<QChar> used;
    for (QAction *a : actions) {
        const QChar m = MnemonicOf(a->text());
        if (!m.isNull()) used.insert(m);
    }
    for (QAction *a : actions) {
        if (QMenu *sub = a->menu()) AssignMnemonics(sub);
        if (a->isSeparator() || a->text().isEmpty() || !MnemonicOf(a->text()).isNull()) continue;
        // A caption without a marked letter reads as it stands ("&&" aside).
        const QString plain = StripMnemonic(a->text());
        const int pos = FreeLetter(plain, used);
        if (pos < 0) continue;
        used.insert(plain.at(pos).toLower());
        a->setText(MarkMnemonic(plain, pos));
    }
}

// The control a label stands before in its layout: the field of a form row,
// the next cell of a grid row, the next item of a box.
QWidget *FieldAfter(QLabel *label) {
    QWidget *parent = label->parentWidget();
    if (!parent) return nullptr;
    QList<QLayout *> layouts;
    if (parent->layout()) layouts << parent->layout();
    for (int n = 0; n < layouts.size(); ++n) {
        QLayout *l = layouts.at(n);
        const int index = l->indexOf(label);
        if (index >= 0) {
            if (auto *form = qobject_cast<QFormLayout *>(l)) {
                int row = -1;
                QFormLayout::ItemRole role;
                form->getItemPosition(index, &row, &role);
                if (role != QFormLayout::LabelRole) return nullptr;
                QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
                return field ? field->widget() : nullptr;
            }
            if (auto *grid = qobject_cast<QGridLayout *>(l)) {
                int row, col, rs, cs;
                grid->getItemPosition(index, &row, &col, &rs, &cs);
                QLayoutItem *next = grid->itemAtPosition(row, col + cs);
                return next ? next->widget() : nullptr;
            }
            // The next item of a box may be a spacer or a nested layout, whose widget() is null.
            if (qobject_cast<QBoxLayout *>(l) && index + 1 < l->count()) return l->itemAt(index + 1)->widget();
            return nullptr;
        }
        // Breadth-first: nested layouts are queued behind the current one, so only the parent's
        // own layout tree is searched.
        for (int i = 0; i < l->count(); ++i)
            if (QLayout *inner = l->itemAt(i)->layout()) layouts << inner;
    }
    return nullptr;
}

bool TakesFocus(QWidget *w) {
    if (!w) return false;
    if (w->focusProxy()) w = w->focusProxy();
    // The focus proxy decides for composite widgets; labels and buttons are not fields a label can
    // name.
    return (w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QLabel *>(w) && !qobject_cast<QAbstractButton *>(w);
}

void CollectUsed(QWidget *window, QSet<QChar> &used) {
    auto note = [&used](const QString &text) {
        const QChar m = MnemonicOf(text);
        if (!m.isNull()) used.insert(m);
    };
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) note(b->text());
    for (QGroupBox *g : window->findChildren<QGroupBox *>()) note(g->title());
    for (QLabel *l : window->findChildren<QLabel *>())
        if (l->buddy()) note(l->text());
    for (QTabWidget *t : window->findChildren<QTabWidget *>())
        for (int i = 0; i < t->count(); ++i) note(t->tabText(i));
    for (QMenuBar *bar : window->findChildren<QMenuBar *>())
        for (QAction *a : bar->actions()) note(a->text());
}

} // namespace

void AssignMnemonics(QWidget *menuOrBar) {
    if (!menuOrBar) return;
    AssignTo(menuOrBar->actions());
    // Items added later (users, dictionaries) get theirs when the menu opens.
    if (auto *menu = qobject_cast<QMenu *>(menuOrBar); menu && !menu->property("vrMnemonics").toBool()) {
        menu->setProperty("vrMnemonics", true);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { AssignTo(menu->actions()); });
    }
}

void AssignLabelMnemonics(QWidget *window) {
    if (!window) return;
    QSet<QChar> used;
    CollectUsed(window, used);
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // Rich text, word-wrapped and empty labels are left as they are.
        if (label->textFormat() == Qt::RichText || label->wordWrap() || label->text().isEmpty()) continue;
        const bool hadBuddy = label->buddy() != nullptr;
        // A label that already has both a buddy and a letter is kept.
        if (hadBuddy && !MnemonicOf(label->text()).isNull()) continue;
        QWidget *field = hadBuddy ? label->buddy() : FieldAfter(label);
        if (!TakesFocus(field)) continue;
        // Without a buddy an ampersand was shown as it stands.
        const QString plain = hadBuddy ? StripMnemonic(label->text()) : label->text();
        const int pos = FreeLetter(plain, used);
        if (pos < 0) continue;
        used.insert(plain.at(pos).toLower());
        label->setBuddy(field);
        label->setText(MarkMnemonic(plain, pos));
    }
}
