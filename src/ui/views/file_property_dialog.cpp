/*
 * Shows the path, size, partition and start address of one file from a list. The constructor
 * builds the whole dialog first and fills it last, so a missing selection leaves a complete dialog
 * with empty fields. Fill derives partition and address from the path, in the way of the download
 * or the merge list, and writes to the labels only after the file could be opened. The accessors
 * read the labels back, except for the path, whose label may show a shortened text.
 */
#include "ui/views/file_property_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "formats/combined_writer.h"
#include "formats/image_kind.h"
#include "ui/packs/language_pack.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"

namespace vz::ui {

namespace {
constexpr int kPathLabel = 1094;
constexpr int kSizeLabel = 1091;
constexpr int kPartitionLabel = 1092;
constexpr int kAddressLabel = 1093;
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr std::uint32_t kMiB = 1048576;
constexpr std::uint32_t kKiB = 1024;

// Not padded: 4096 reads 0x1000 and 0 reads 0x0.
QString HexAddress(std::uint32_t address) {
    return QString::fromStdString(Format("0x%x", address));
}

// A path label that elides at word boundaries and shows the whole path as its tooltip.
class PathLabel final : public QLabel {
  public:
    using QLabel::QLabel;
    void SetPath(const QString& path) {
        // The label's own text may be cut, so the full path is kept apart; without it a wider
        // label could not show more again.
        path_ = path;
        setToolTip(path);
        Elide();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // How much of the path fits depends on the width, so it is cut anew after a resize.
        Elide();
    }

  private:
    // A path wider than the label loses its end, with an ellipsis in its place.
    void Elide() { setText(fontMetrics().elidedText(path_, Qt::ElideRight, width())); }
    QString path_;
};
}  // namespace

CFileProperty::CFileProperty(Reporter& reporter, const CListCtrlEx* list, Source source,
                             QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("filePropertyDialog"));
    setWindowTitle(DialogText(kDialogId, 0));
    auto* pathLabel = new PathLabel(this);
    // The member is a plain QLabel because PathLabel is known only in this file. Fill casts it
    // back, so the object must stay a PathLabel.
    path_ = pathLabel;
    path_->setObjectName(QStringLiteral("labelPath"));
    // An explicit minimum replaces the one a QLabel derives from its text, so a long path can be
    // squeezed and cut instead of forcing the dialog wide.
    path_->setMinimumWidth(320);
    size_ = new QLabel(this);
    size_->setObjectName(QStringLiteral("labelSize"));
    partition_ = new QLabel(this);
    partition_->setObjectName(QStringLiteral("labelPartition"));
    address_ = new QLabel(this);
    address_->setObjectName(QStringLiteral("labelAddress"));
    for (QLabel* field : {static_cast<QLabel*>(path_), size_, partition_, address_}) {
        field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    auto* grid = new QGridLayout;
    int row = 0;
    // Each pair makes one grid row, caption on the left and value on the right, in the order given
    // here.
    for (const auto& [labelId, field] :
         {std::pair{kPathLabel, static_cast<QLabel*>(path_)}, std::pair{kSizeLabel, size_},
          std::pair{kPartitionLabel, partition_}, std::pair{kAddressLabel, address_}}) {
        grid->addWidget(new QLabel(DialogText(kDialogId, labelId), this), row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(DialogText(kDialogId, kOk), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("buttonOk"));
    ok->setDefault(true);
    buttons->addButton(DialogText(kDialogId, kCancel), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("buttonCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    // Wide enough for the caption and a typical path.
    setMinimumWidth(std::max(420, fontMetrics().horizontalAdvance(windowTitle()) + 160));

    // A null list is treated like a list without a selection.
    const QList<int> selected = list ? list->SelectedRows() : QList<int>{};
    if (selected.isEmpty()) {
        reporter.ShowMessage(Msg(msg::kSelectRowForProperties));
        return;
    }
    Fill(list->GetItemText(selected.first(), 0), source);
}

QString CFileProperty::SizeText(std::uint32_t length) {
    if (length > kMiB) {
        return QString::fromStdString(
            Format(Msg(msg::kSizeMegabytes), static_cast<double>(length) / kMiB, length));
    }
    if (length > kKiB) {
        return QString::fromStdString(
            Format(Msg(msg::kSizeKilobytes), static_cast<double>(length) / kKiB, length));
    }
    // This text also takes two values; the byte count serves as both.
    return QString::fromStdString(Format(Msg(msg::kSizeBytes), length, length));
}

void CFileProperty::Fill(const QString& path, Source source) {
    const std::string file = ToUtf8(path);
    QString partition;
    QString address;
    if (source == Source::Download) {
        const tag_downloaditem item = MakeDownloadItem(file);
        // A combined image holds several parts, so no single partition or address would describe
        // it and both fields stay empty.
        if (item.kind != ImageKind::Combined) {
            partition = QString::fromStdString(item.partition);
            address = HexAddress(item.address);
        }
    } else {
        const tag_mergeitem item = MakeMergeItem(file);
        partition = QString::fromStdString(item.partitionName);
        address = HexAddress(item.address);
    }
    QFile handle(path);
    // Returning before any label is written leaves all four fields empty, the path included, when
    // the file cannot be opened.
    if (!handle.open(QIODevice::ReadOnly)) return;
    const auto length = static_cast<std::uint32_t>(handle.size() & 0xFFFFFFFF);
    handle.close();
    fullPath_ = path;
    static_cast<PathLabel*>(path_)->SetPath(path);
    size_->setText(SizeText(length));
    partition_->setText(partition);
    address_->setText(address);
}

// The uncut path; empty when no row was selected or the file could not be opened.
QString CFileProperty::pathText() const {
    return fullPath_;
}
QString CFileProperty::sizeText() const {
    return size_->text();
}
QString CFileProperty::partitionText() const {
    return partition_->text();
}
QString CFileProperty::addressText() const {
    return address_->text();
}

}  // namespace vz::ui
