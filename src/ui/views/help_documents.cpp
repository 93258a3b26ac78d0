/*
 * Brings help documents to the operator in two ways. OpenHelpDocumentFile hands a file to the
 * desktop through the actions it is given and falls back to the file's folder, while
 * CReleaseNotesDialog reads a Markdown file itself and renders it in a text browser.
 */
#include "ui/views/help_documents.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "ui/packs/language_pack.h"

namespace vz::ui {

namespace {

// The release notes are a few kilobytes; a file much larger is not them.
constexpr qint64 kMaxReleaseNotesBytes = 4 << 20;

QString Filled(MessageId id, const QString& value) {
    return QString::fromStdString(Format(Text(id).toStdString(), value.toStdString().c_str()));
}

}  // namespace

bool OpenHelpDocumentFile(const QString& path, const HelpDocumentActions& actions) {
    const QString shown = QDir::toNativeSeparators(path);
    if (actions.open(QUrl::fromLocalFile(path))) return true;
    // Declining ends the matter without a further message. Accepting opens the folder, but the
    // result stays false because the document itself did not open.
    if (!actions.askYesNo(Filled(msg::kHelpDocumentNoApplication, shown))) return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!actions.open(QUrl::fromLocalFile(folder))) {
        actions.inform(Filled(msg::kHelpFolderNotOpened, QDir::toNativeSeparators(folder)));
    }
    return false;
}

CReleaseNotesDialog::CReleaseNotesDialog(const QString& path, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("releaseNotesDialog"));
    setWindowTitle(Text(msg::kReleaseNotesTitle));
    text_ = new QTextBrowser(this);
    text_->setObjectName(QStringLiteral("textReleaseNotes"));
    text_->setOpenExternalLinks(true);
    QFile file(path);
    // The size is tested before anything is read, so a file above 4194304 bytes is never loaded
    // into memory. A missing file has size 0, passes that test and then fails to open, which
    // leaves loaded_ false.
    if (file.size() <= kMaxReleaseNotesBytes && file.open(QIODevice::ReadOnly)) {
        text_->setMarkdown(QString::fromUtf8(file.readAll()));
        loaded_ = true;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("buttonClose"));
    // The Close button has the reject role, so a click arrives as rejected and not as accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
    resize(640, 480);
}

QString CReleaseNotesDialog::text() const {
    return text_->toPlainText();
}

}  // namespace vz::ui
