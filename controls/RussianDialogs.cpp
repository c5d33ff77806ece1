#include "RussianDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QTreeView>

namespace {

// The file system model's columns: name, size, type, date modified.
enum { colSize = 1, colType = 2, colDate = 3 };

// The file dialog's list as the program's locale writes it: the file system
// model itself takes the environment's locale for sizes and dates, and names
// folders in English when the translation lacks the word.
class LocaleFileModel final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override {
        auto *fs = qobject_cast<QFileSystemModel *>(sourceModel());
        if (!fs || role != Qt::DisplayRole || index.column() < colSize) return QIdentityProxyModel::data(index, role);
        const QModelIndex s = mapToSource(index);
        const QLocale locale;
        switch (index.column()) {
        case colSize:
            if (fs->isDir(s)) return QString();
            // Qt's word for bytes does not agree with the number in Russian.
            if (fs->size(s) < 1024) return locale.toString(fs->size(s)) + QStringLiteral(" Б");
            return locale.formattedDataSize(fs->size(s), 1, QLocale::DataSizeTraditionalFormat);
        case colType: {
            if (fs->isDir(s)) return QStringLiteral("Папка");
            const QString type = QIdentityProxyModel::data(index, role).toString();
            if (type.endsWith(QLatin1String(" File"))) return QStringLiteral("Файл ") + type.chopped(5);
            return type;
        }
        case colDate:
            return locale.toString(fs->lastModified(s), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }
};

class DialogWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            auto *dialog = qobject_cast<QFileDialog *>(watched);
            if (dialog && !dialog->proxyModel() && dialog->findChild<QFileSystemModel *>()) {
                dialog->setProxyModel(new LocaleFileModel(dialog));
                // The columns were measured for the environment's texts.
                auto *fs = dialog->findChild<QFileSystemModel *>();
                connect(fs, &QFileSystemModel::directoryLoaded, dialog, [dialog] {
                    if (auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView")))
                        for (int c = colSize; c <= colDate; ++c) tree->resizeColumnToContents(c);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void UseRussianDialogs() {
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    static QPointer<DialogWatch> watch;
    if (watch) return;
    watch = new DialogWatch(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watch);
}
