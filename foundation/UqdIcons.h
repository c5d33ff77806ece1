#pragma once
#include <QIcon>
#include <QImage>
#include <QString>

// The programs' images by meaning, from one icon resource built from the
// breeze icon theme (SVG, so any size stays sharp).
enum class TqdIcon {
    Ellipsis, Calendar, Today, Clock, Clear, List, Select, Ok, Cancel,
    Add, Edit, Delete, Duplicate, Refresh, Find, Filter, Print, Save, Open,
    Close, Exit, Help, Settings, Users, Reminder, Bell, GoTo, Attach, Mail,
    Archive, Restore, Document, Contact, People, Project, File,
    Up, Down, Previous, Next, PreviousFar, NextFar,
};

// The resource path of the image (":/icons/<name>.svg").
QString IconPath(TqdIcon meaning);
// The meaning's own name ("add", "edit", "go-to", ...).
QString IconName(TqdIcon meaning);
// An icon for buttons, menus and toolbars.
QIcon IconOf(TqdIcon meaning);
// By name, for settings and menus described in text; a null icon when unknown.
QIcon IconNamed(const QString &name);
// The image drawn at size x size pixels on transparency, for image lists.
QImage IconImage(TqdIcon meaning, int size);
