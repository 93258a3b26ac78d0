/*
 * Builds the window that shows the application icon, a version text and one button that accepts
 * and closes it. The constructor takes its strings from the language pack, falls back to built-in
 * ones where the pack has none, and passes them with the compiler's date and time macros to
 * VersionText. That function needs no window, so the text can be made from any date and time
 * strings.
 */
#include "ui/views/about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "common/version.h"
#include "ui/packs/language_pack.h"
#include "ui/views/form_support.h"

namespace vz::ui {

namespace {
constexpr int kOkButton = 1;
constexpr int kAppIcon = 103;
constexpr int kMaxChars = 255;
constexpr const char* kLegalCopyright = "Copyright (C) 2026";

// The compiler's "Mmm dd yyyy" as year, month and day.
void ParseBuildDate(const char* date, int& year, int& month, int& day) {
    static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    year = month = day = 0;
    // Eleven characters are the full "Mmm dd yyyy"; for null or anything shorter all three numbers
    // stay 0.
    if (date == nullptr || std::strlen(date) < 11) return;
    for (int m = 0; m < 12; ++m) {
        // Month names sit three letters apart, so "Mar" matches at offset 6 with m = 2 and gives
        // month 3.
        if (std::strncmp(kMonths + 3 * m, date, 3) == 0) month = m + 1;
    }
    // The compiler pads a one-digit day with a space, and trimming turns " 5" into 5.
    day = QString::fromLatin1(date + 4, 2).trimmed().toInt();
    year = QString::fromLatin1(date + 7, 4).toInt();
}
}  // namespace

QString CAboutDialog::VersionText(const QString& product, const QString& version,
                                  const char* buildDate, const char* buildTime,
                                  const QString& legal) {
    int year = 0;
    int month = 0;
    int day = 0;
    ParseBuildDate(buildDate, year, month, day);
    // Each arg call fills the lowest numbered places still open, so the calls must keep this
    // order.
    const QString text = QStringLiteral("%1 %2, %3/%4/%5 %6\n%7")
                             .arg(product, version)
                             .arg(year)
                             .arg(month)
                             .arg(day)
                             .arg(QString::fromLatin1(buildTime ? buildTime : ""), legal);
    // The cut takes characters from the end, so the legal notice is shortened first.
    return text.left(kMaxChars);
}

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(DialogText(kDialogId, 0));
    const QIcon icon = GroupIcon(kAppIcon);
    setWindowIcon(icon);

    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("labelIcon"));
    if (!icon.isNull()) iconLabel->setPixmap(icon.pixmap(32, 32));
    QString product = PackText("version.product");
    if (product.isEmpty()) product = QStringLiteral("Vezodeviru");
    QString legal = PackText("version.copyright");
    if (legal.isEmpty()) legal = QString::fromLatin1(kLegalCopyright);
    auto* version = new QLabel(
        VersionText(product, QString::fromLatin1(kProductVersion), __DATE__, __TIME__, legal),
        this);
    version->setObjectName(QStringLiteral("labelVersion"));
    auto* ok = new QPushButton(DialogText(kDialogId, kOkButton), this);
    ok->setObjectName(QStringLiteral("buttonOk"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    row->addWidget(version, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

}  // namespace vz::ui
