/*
 * Lets the operator pick a description file and an output file, then has the generator write one
 * from the other. A command reaches OnCommand, which asks IsCommandEnabled before it calls
 * Generate. Generate checks both paths, runs the generator on the calling thread and emits the
 * outcome. The busy_ member ties these together: while it is set the command is disabled and a
 * nested call to Generate returns at once.
 */
#include "ui/views/gen_partition_view.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "formats/partition_table.h"
#include "ui/packs/language_pack.h"
#include "ui/views/form_support.h"

namespace vz::ui {

namespace {
constexpr int kGroupBox = 1042;
constexpr int kConfigLabel = 1056;
constexpr int kOutputLabel = 1057;
}  // namespace

CGenPartitionView::CGenPartitionView(ViewContext& ctx, QWidget* parent)
    : OperationView(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("genPartitionView"));
    PaintFormWhite(*this);

    auto* group = new QGroupBox(DialogText(kDialogId, kGroupBox), this);
    group->setObjectName(QStringLiteral("groupGenerate"));
    config_ =
        new BrowseEdit({BrowseEdit::Mode::OpenFile,
                        QStringLiteral("ini"),
                        {},
                        {QStringLiteral("Binary Files (*.ini)"), QStringLiteral("All Files (*)")}},
                       QStringLiteral("editConfig"), group);
    output_ =
        new BrowseEdit({BrowseEdit::Mode::SaveFile,
                        QStringLiteral("bin"),
                        QStringLiteral("partition"),
                        {QStringLiteral("Binary Files (*.bin)"), QStringLiteral("All Files (*)")}},
                       QStringLiteral("editOutput"), group);
    auto* configLabel = new QLabel(DialogText(kDialogId, kConfigLabel), group);
    configLabel->setObjectName(QStringLiteral("labelConfig"));
    auto* outputLabel = new QLabel(DialogText(kDialogId, kOutputLabel), group);
    outputLabel->setObjectName(QStringLiteral("labelOutput"));

    auto* grid = new QGridLayout(group);
    grid->addWidget(configLabel, 0, 0);
    grid->addWidget(config_, 0, 1);
    grid->addWidget(outputLabel, 1, 0);
    grid->addWidget(output_, 1, 1);
    // The column with the path fields takes all the spare width, so long paths stay readable while
    // the labels keep their natural size.
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch(1);
}

void CGenPartitionView::OnCommand(int commandId) {
    if (commandId == kGenerateCommand && IsCommandEnabled(commandId)) Generate();
}

bool CGenPartitionView::IsCommandEnabled(int commandId) const {
    return commandId == kGenerateCommand && busy_ == 0;
}

bool CGenPartitionView::Generate() {
    // A message box of the generator runs an event loop, from which the toolbar could start
    // a second generation.
    if (busy_ != 0) return false;
    Reporter& reporter = ctx_.reporter();
    const std::string iniPath = ToUtf8(config_->text());
    // The paths are checked before busy_ is set, so these early returns leave the command enabled.
    // They also emit no generated signal, so a listener hears of a generation that ran, not of a
    // refused one.
    if (iniPath.empty()) {
        reporter.ShowMessage(ToUtf8(Text(msg::kConfigPathEmpty)));
        return false;
    }
    const std::string outputPath = ToUtf8(output_->text());
    if (outputPath.empty()) {
        reporter.ShowMessage(ToUtf8(Text(msg::kPartitionPathEmpty)));
        return false;
    }
    busy_ = 1;
    const bool ok = GeneratePartitionFile(iniPath, outputPath, reporter).ok();
    // Cleared before the signal goes out, so that a slot that asks IsCommandEnabled, or starts the
    // next generation, is not turned away.
    busy_ = 0;
    emit generated(ok);
    return ok;
}

}  // namespace vz::ui
