/*
 * Builds the "О программе" dialog and turns help topic numbers into pages of the program's help
 * file. The constructor lays out the logo, the product name, the description and a version label,
 * with OK accepting the dialog. HelpTopicPage parses a fixed "number=page" list once into a static
 * hash. ShowHelpTopic builds the "vorsil.chm::/page.htm" path and passes it to ShowHelpFile, which
 * tries HtmlHelp first and otherwise shows a message saying why the help could not be opened.
 */
#include "UfrmAbout.h"
#include "AppServices.h"

#include "UdtmMain.h"
#include "UfrmProgress.h"
#include "UprgUtils.h"
#include "UqdIcons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TfrmAbout::TfrmAbout(QWidget *owner) : TfrmModal(owner) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    auto *main = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgLogo"));
    picture->setPixmap(IconOf(TqdIcon::Contact).pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto *texts = new QVBoxLayout;
    auto *product = new QLabel(QStringLiteral("Ворсиль"), this);
    product->setObjectName(QStringLiteral("lblProduct"));
    QFont big = product->font();
    // The name is drawn at 1.8 times the label's own point size, so a 9-point font becomes 16.2
    // points.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    product->setFont(big);
    auto *description = new QLabel(QStringLiteral("Система учёта контактов, проектов и событий для небольших фирм: "
                                                  "клиенты, офисы и сотрудники, календарь, отчёты, рассылки и обмен "
                                                  "данными между рабочими местами."),
                                   this);
    description->setObjectName(QStringLiteral("lblDescription"));
    description->setWordWrap(true);
    description->setMinimumWidth(300);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    texts->addWidget(product);
    texts->addWidget(description);
    texts->addWidget(lblVersion);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    main->addLayout(top);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    buttons->addWidget(ok);
    main->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The version is read from the running executable's own file version each time the dialog is
    // built, not from a constant.
    lblVersion->setText(QStringLiteral("версия ") + FileVersionText(GetFileVersion(QCoreApplication::applicationFilePath())));
}

void TfrmAbout::Execute() {
    // Both hooks are empty because the dialog needs nothing prepared before it is shown and
    // returns nothing after it closes.
    ExecuteForm<TfrmAbout>(
        [](TfrmAbout &) {},
        [](TfrmAbout &) {});
}

QString HelpTopicPage(int number) {
    // As a function-local static, the lambda runs only on the first call; later calls only look up
    // the finished hash.
    static const QHash<int, QString> topics = [] {
        QHash<int, QString> t;
        const QString text = QStringLiteral("1=about;2=add;3=anketa;4=archive;5=calendar;6=contacts;7=dop;8=edit_reports;"
                                            "11=filter_and_search;14=main;15=manual;16=network;19=operations;20=options;"
                                            "21=program;22=projects;23=reports;25=transmission;");
        // SkipEmptyParts drops the empty piece after the trailing ';'. Each pair splits at its
        // first '=', so "11=filter_and_search" gives key 11 and page "filter_and_search".
        for (const QString &pair : text.split(u';', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            t.insert(pair.left(eq).toInt(), pair.mid(eq + 1));
        }
        return t;
    }();
    // Numbers missing from the list, such as 9 or 12, fall back to the general "manual" page.
    return topics.value(number, QStringLiteral("manual"));
}

void ShowHelpFile(const QString &file) {
    // A non-zero handle means the help viewer opened the topic; zero falls through to the messages
    // below.
    if (HtmlHelp(nullptr, file, HH_DISPLAY_TOPIC, 0) != 0) return;
    const QString page = HelpPageFile(file);
    // When a page for the request exists on disk, the message blames the missing browser and names
    // the full path. Otherwise it reports that the help file could not be opened at all.
    if (!page.isEmpty() && QFileInfo::exists(page))
        AppServices::MessageBox(QStringLiteral("Страница справки лежит на диске: «%1».\nОткрыть её нечем: на этом компьютере не "
                                               "настроена программа для веб-страниц (браузер). Установите браузер или "
                                               "откройте эту страницу в нём сами.")
                                    .arg(QDir::toNativeSeparators(QFileInfo(page).absoluteFilePath())),
                                QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
    else AppServices::MessageBox(QStringLiteral("Не удалось открыть справку \"vorsil.chm\""), QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
}

void ShowHelpTopic(int number) {
    // For example, topic 5 opens ProgramFile("vorsil.chm::/") + "calendar" + ".htm".
    ShowHelpFile(ProgramFile(QStringLiteral("vorsil.chm::/")) + HelpTopicPage(number) + QStringLiteral(".htm"));
}
