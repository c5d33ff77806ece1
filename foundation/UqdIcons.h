#pragma once
#include <QIcon>
#include <QImage>
#include <QString>

class QMimeType;

// The programs' images by meaning, from one icon resource built from the
// breeze icon theme (SVG, so any size stays sharp).
enum class TqdIcon {
    Ellipsis, Calendar, Today, Clock, Clear, List, Select, Ok, Cancel,
    Add, Edit, Delete, Duplicate, Refresh, Find, Filter, Print, Save, Open,
    Close, Exit, Help, Settings, Users, Reminder, Bell, GoTo, Attach, Mail,
    Archive, Restore, Document, Contact, People, Project, File,
    Up, Down, Previous, Next, PreviousFar, NextFar,
    Person, Organization, Office, BellOff, Done, Flag, FlagDone, Tasks, Note,
    Import, Export, Sync, SwitchUser, Dictionary, Programs, Database, Send,
    About, Schedule, ZoomIn, ZoomOut, NewFile, OfficeDocument,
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

// The icon of files of the type. The installed theme has one for every file
// type, far more than the resource should carry, so these come from it (the
// desktop's own theme, else breeze); a plain document when it has none.
QIcon MimeTypeIcon(const QMimeType &type);
