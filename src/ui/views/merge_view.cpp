/*
 * Lets the operator assemble an ordered list of image files and writes the ticked ones into one
 * combined image. Files come in from the saved list, the dialog or a drop, and all pass through
 * AddMergeFile, which refuses unsuitable ones. Calibration files need both the check box and a
 * confirmation; two flags, loading_ and vetting_, keep the list's change signal from asking at the
 * wrong time. Start copies the rows and runs BuildCombinedImage on this thread, while
 * PaintingReporter pumps events and busy_ holds off a second start and the closing of the window.
 * The list is read at construction and saved at destruction.
 */
#include "ui/views/merge_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QVBoxLayout>

#include "common/text.h"
#include "config/list_file.h"
#include "formats/combined_image.h"
#include "formats/combined_writer.h"
#include "ui/packs/language_pack.h"
#include "ui/views/file_list_support.h"
#include "ui/views/file_property_dialog.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"

namespace vz::ui {

namespace {
constexpr int kList = 1003;
constexpr int kOutputLabel = 1031;
constexpr int kInternalLabel = 1033;
constexpr int kExternalLabel = 1034;
constexpr int kCalibrationBox = 1077;
constexpr int kListColumnWidth = 680;
// How often the writer lets the window paint between blocks.
constexpr int kPaintIntervalMs = 40;

// The merge runs on the user-interface thread: every line and progress step, and every
// block the writer copies, lets the event loop paint (input stays blocked, as the modal
// writer of the original does), so that the output pane and the bar move while it writes.
class PaintingReporter final : public Reporter {
  public:
    // The clock has to run before the first Tick, since the elapsed time of a timer that was not
    // started is undefined.
    explicit PaintingReporter(Reporter& inner) : inner_(inner) { clock_.start(); }

    void ProgressBegin() override {
        inner_.ProgressBegin();
        Paint();
    }
    void Progress(int value) override {
        inner_.Progress(value);
        Paint();
    }
    void ProgressEnd() override {
        inner_.ProgressEnd();
        Paint();
    }
    // Called per block, so it paints only when enough time has passed: with blocks of 5 ms, about
    // every eighth call does. A log line or progress step restarts the clock as well and so puts
    // off the next paint here.
    void Tick() {
        if (clock_.elapsed() >= kPaintIntervalMs) Paint();
    }

  protected:
    void OnLog(std::string_view text, LineMode mode) override {
        inner_.Log(text, mode);
        Paint();
    }
    void OnMessage(std::string_view text, MessageIcon icon, std::string_view caption) override {
        inner_.ShowMessage(text, icon, caption);
    }
    bool OnQuestion(std::string_view text, MessageIcon icon, std::string_view caption) override {
        return inner_.AskYesNo(text, icon, caption);
    }

  private:
    void Paint() {
        // Timers, posted events and repaints still run inside this call, so code of this view can
        // be entered while a merge is under way; busy_ and the event filter exist for that.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        clock_.restart();
    }

    Reporter& inner_;
    QElapsedTimer clock_;
};

bool HasMergeExtension(const QString& path) {
    // Only the text after the last dot counts, in either case: "a.BIN" passes, "a.bin.bak" does
    // not, and neither does a path without a dot.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = path.mid(dot + 1);
    for (const char* allowed : {"bin", "img", "iso", "ini"}) {
        if (ext.compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}
}  // namespace

CMergeView::CMergeView(ViewContext& ctx, QWidget* parent) : OperationView(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("mergeView"));
    PaintFormWhite(*this);

    auto* outputLabel = new QLabel(DialogText(kDialogId, kOutputLabel), this);
    outputLabel->setObjectName(QStringLiteral("labelOutput"));
    BrowseEdit::Picker picker{
        BrowseEdit::Mode::SaveFile,
        QStringLiteral("bin"),
        {},
        {QStringLiteral("Binary Files (*.bin)"), QStringLiteral("All Files (*)")}};
    picker.propose = [] {
        // The quotes keep "Merge_" literal; without them its letter M would be read as the month.
        return QDateTime::currentDateTime().toString(QStringLiteral("'Merge_'yyyyMMddHHmmss"));
    };
    output_ = new BrowseEdit(picker, QStringLiteral("editOutput"), this);

    auto* internalLabel = new QLabel(DialogText(kDialogId, kInternalLabel), this);
    internalVersion_ = new QLineEdit(this);
    internalVersion_->setObjectName(QStringLiteral("editInternalVersion"));
    auto* externalLabel = new QLabel(DialogText(kDialogId, kExternalLabel), this);
    externalVersion_ = new QLineEdit(this);
    externalVersion_->setObjectName(QStringLiteral("editExternalVersion"));
    for (QWidget* hidden :
         {static_cast<QWidget*>(internalLabel), static_cast<QWidget*>(internalVersion_),
          static_cast<QWidget*>(externalLabel), static_cast<QWidget*>(externalVersion_)}) {
        // Start still reads both hidden version fields and hands their text to the writer.
        hidden->hide();
    }

    calibrationBox_ = new QCheckBox(DialogText(kDialogId, kCalibrationBox), this);
    calibrationBox_->setObjectName(QStringLiteral("checkCalibrationNv"));
    // Changing the box does not touch rows that are already ticked; RefusedCalibrationRow judges
    // them when the merge starts.
    connect(calibrationBox_, &QCheckBox::toggled, this,
            [this](bool on) { calibrationNv_ = on ? 1 : 0; });

    list_ = new CListCtrlEx(this);
    list_->setObjectName(QStringLiteral("listMergeFiles"));
    list_->InsertColumn(DialogText(kDialogId, kList), kListColumnWidth);
    list_->SetCheckBoxes(true);
    list_->SetGridLines(true);
    list_->SetReorderable(true);  // the order of the rows is the order in the combined image
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, &CMergeView::ShowContextMenu);
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // itemChanged reports changes made by code as well as by the operator, so vetting_ is
        // raised around ticks set here that must not be judged again.
        if (column == 0 && !vetting_) VetTickedRow(list_->indexOfTopLevelItem(item));
    });

    auto* top = new QGridLayout;
    top->addWidget(outputLabel, 0, 0);
    top->addWidget(output_, 0, 1);
    top->addWidget(internalLabel, 1, 0);
    top->addWidget(internalVersion_, 1, 1);
    top->addWidget(externalLabel, 2, 0);
    top->addWidget(externalVersion_, 2, 1);
    top->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(calibrationBox_);
    layout->addWidget(list_, 1);

    // Comes after the widgets are built and connected, because loading fills list_ and may show
    // messages.
    LoadListFile();
    setAcceptDrops(true);
}

CMergeView::~CMergeView() {
    // The list is still alive here: child widgets are destroyed later, by the base class
    // destructor.
    SaveListFile();
}

void CMergeView::OnCommand(int commandId) {
    // The one gate for all commands, so a command that arrives from elsewhere while it is disabled
    // has no effect.
    if (!IsCommandEnabled(commandId)) return;
    switch (commandId) {
        case kAddCommand:
            AddWithDialog();
            break;
        case kDeleteCommand:
            DeleteSelectedRows();
            break;
        case kClearCommand:
            ClearRows();
            break;
        case kSelectAllCommand:
            ToggleAllChecks();
            break;
        case kStartCommand:
            Start();
            break;
        case kStopCommand:
            ctx_.reporter().ProgressEnd();
            busy_ = 0;
            break;
        case kPropertiesCommand: {
            CFileProperty dialog(ctx_.reporter(), list_, CFileProperty::Source::Merge, this);
            dialog.exec();
            break;
        }
        default:
            break;
    }
}

bool CMergeView::IsCommandEnabled(int commandId) const {
    const bool idle = busy_ == 0;
    const bool rows = list_->GetItemCount() > 0;
    switch (commandId) {
        case kAddCommand:
            return idle;
        case kDeleteCommand:
            return idle && list_->GetSelectedCount() > 0;
        case kClearCommand:
            return rows;
        case kSelectAllCommand:
        case kStartCommand:
            return idle && rows;
        case kPropertiesCommand:
            return idle && list_->GetSelectedCount() > 0;
        case kStopCommand:
            // Needs both the merge as the session's current task and a run in progress here.
            return ctx_.session.state.taskMode.load() == task_mode::kMergeSplit && !idle;
        default:
            return false;
    }
}

bool CMergeView::IsCommandChecked(int commandId) const {
    // AllChecked is also true for zero rows, so the count is tested first to keep an empty list
    // from showing as checked.
    return commandId == kSelectAllCommand && list_->GetItemCount() > 0 && AllChecked();
}

// The checks run in order: extension, duplicate, combined image, calibration. The first that fails
// ends the call with no row added. leaveUnselected serves the loading of the saved list; other
// callers have each new row selected in addition to those already selected.
void CMergeView::AddMergeFile(const QString& path, bool leaveUnselected, bool ticked) {
    Reporter& reporter = ctx_.reporter();
    if (!HasMergeExtension(path)) {
        reporter.ShowMessage(ToUtf8(path + Text(msg::kInvalidFileName)));
        return;
    }
    // A path already listed is not added twice; its row is ticked and brought into view. Ticking
    // it outside a load goes through VetTickedRow, so a calibration file is still asked about.
    if (const int row = FindRowByPath(*list_, path); row >= 0) {
        list_->SetCheck(row, true);
        list_->SetItemSelected(row, true);
        list_->SetItemFocused(row);
        return;
    }
    const std::string file = ToUtf8(path);
    if (IsCombinedImage(file)) {
        reporter.ShowMessage(ToUtf8(Text(msg::kCombinedImageNotCombinable)));
        return;
    }
    const bool calibration = IsCalibrationMergeItem(MakeMergeItem(file));
    if (calibration && loading_) {
        // A saved row stays listed; it is judged when the operator ticks it or starts.
        ticked = false;
    } else if (calibration) {
        if (calibrationNv_ == 0) {
            reporter.ShowMessage(
                Format(ToUtf8(Text(msg::kCalibrationNvNotCombinable)), file.c_str()));
            return;
        }
        if (!reporter.AskYesNo(Format(ToUtf8(Text(msg::kAskAddCalibrationNv)), file.c_str()),
                               MessageIcon::Warning)) {
            return;
        }
    }
    // The operator has already agreed above, and ticking the new row would otherwise make
    // VetTickedRow ask the same question again.
    vetting_ = true;
    const int row = list_->InsertItem(list_->GetItemCount(), path);
    list_->SetCheck(row, ticked);
    vetting_ = false;
    if (!leaveUnselected) {
        list_->SetItemSelected(row, true);
        list_->SetItemFocused(row);
    }
}

bool CMergeView::CalibrationRow(int row) const {
    return IsCalibrationMergeItem(MakeMergeItem(ToUtf8(list_->GetItemText(row, 0))));
}

// With the box off this shows a message and refuses; with it on, the operator's answer decides.
// Every call therefore opens a dialog, so callers first make sure that the row is a calibration
// row.
bool CMergeView::CalibrationRowAllowed(int row) {
    Reporter& reporter = ctx_.reporter();
    const std::string file = ToUtf8(list_->GetItemText(row, 0));
    if (calibrationNv_ == 0) {
        reporter.ShowMessage(Format(ToUtf8(Text(msg::kCalibrationNvNotCombinable)), file.c_str()));
        return false;
    }
    return reporter.AskYesNo(Format(ToUtf8(Text(msg::kAskAddCalibrationNv)), file.c_str()),
                             MessageIcon::Warning);
}

// True means that the merge must not go on; the offending row is then the single selected one.
// With the box on no row is refused, since each was confirmed when it was added or ticked.
bool CMergeView::RefusedCalibrationRow() {
    // A ticked calibration row that the box does not allow ends the merge before it writes.
    for (int row = 0; row < list_->GetItemCount(); ++row) {
        if (!list_->GetCheck(row) || calibrationNv_ != 0 || !CalibrationRow(row)) continue;
        // Called for its message alone: calibrationNv_ is 0 at this point, so the result is known
        // to be false.
        CalibrationRowAllowed(row);
        list_->clearSelection();
        list_->SetItemSelected(row, true);
        list_->SetItemFocused(row);
        return true;
    }
    return false;
}

void CMergeView::VetTickedRow(int row) {
    // Unticking needs no consent, and rows from the saved list are not questioned while they load.
    if (loading_ || row < 0 || !list_->GetCheck(row) || !CalibrationRow(row)) return;
    if (CalibrationRowAllowed(row)) return;
    vetting_ = true;
    list_->SetCheck(row, false);
    vetting_ = false;
}

void CMergeView::AddFiles(const QStringList& paths, bool limited) {
    const QStringList taken =
        limited ? LimitChosenFiles(paths, ctx_.reporter(), kMaxAddedFiles) : paths;
    // Native separators give the same file the same spelling whether it was picked or dropped,
    // which the duplicate search by path relies on.
    for (const QString& path : taken) AddMergeFile(QDir::toNativeSeparators(path), false, true);
}

void CMergeView::AddWithDialog() {
    AddFiles(
        PickFilesToAdd(this, {QStringLiteral("(*.bin;*.img;*.iso;*.ini) (*.bin *.img *.iso *.ini)"),
                              QStringLiteral("All Files (*)")}),
        true);
}

void CMergeView::DeleteSelectedRows() {
    int last = -1;
    // The selection is read again after each deletion because the indexes below shift. With rows 1
    // and 3 of six selected, row 1 goes first, the old row 3 is then at 2, and last ends as 2.
    for (QList<int> rows = list_->SelectedRows(); !rows.isEmpty(); rows = list_->SelectedRows()) {
        last = rows.first();
        list_->DeleteItem(last);
    }
    if (last < 0 || list_->GetItemCount() == 0) return;
    // Selects the row that moved into the gap, or the new last row when the end of the list was
    // deleted, so that repeated deletes need no new click.
    if (last >= list_->GetItemCount()) last = list_->GetItemCount() - 1;
    list_->SetItemSelected(last, true);
    list_->SetItemFocused(last);
}

void CMergeView::ClearRows() {
    if (ctx_.reporter().AskYesNo(ToUtf8(Text(msg::kAskDeleteFiles)), MessageIcon::Information,
                                 "Vezodeviru")) {
        list_->DeleteAllItems();
    }
}

bool CMergeView::AllChecked() const {
    for (int row = 0; row < list_->GetItemCount(); ++row) {
        if (!list_->GetCheck(row)) return false;
    }
    return true;
}

void CMergeView::ToggleAllChecks() {
    // A partly ticked list becomes fully ticked; only a fully ticked one is cleared. A calibration
    // row refused on the way stays unticked, so the next call tries to tick again.
    const bool tick = !AllChecked();
    for (int row = 0; row < list_->GetItemCount(); ++row) list_->SetCheck(row, tick);
}

// Returns true only when the image was written. Refusals before the writer starts return false
// without emitting mergeFinished, so a listener hears only about runs that reached
// BuildCombinedImage.
bool CMergeView::Start() {
    if (busy_ != 0) return false;
    PaintingReporter reporter(ctx_.reporter());
    reporter.Log(ToUtf8(Text(msg::kMergeStarting)));
    if (list_->GetItemCount() == 0) {
        reporter.ShowMessage(ToUtf8(Text(msg::kCombineListEmpty)), MessageIcon::Information,
                             ToUtf8(Text(msg::kCombineCaption)));
        busy_ = 0;
        return false;
    }
    MarkTaskWithoutSession(ctx_.session, task_mode::kMergeSplit);
    // From here on each way out has to call ProgressEnd.
    reporter.ProgressBegin();
    reporter.Progress(0);
    reporter.Log(ToUtf8(Text(msg::kCombineStarting)));

    const std::string internalVersion = ToUtf8(internalVersion_->text());
    const std::string externalVersion = ToUtf8(externalVersion_->text());
    const std::string output = ToUtf8(output_->text());
    if (output.empty()) {
        reporter.ShowMessage(ToUtf8(Text(msg::kCombinedPathNotSet)));
        reporter.ProgressEnd();
        return false;
    }
    if (RefusedCalibrationRow()) {
        reporter.ProgressEnd();
        return false;
    }
    std::vector<MergeRow> rows;
    for (int row = 0; row < list_->GetItemCount(); ++row) {
        // Unticked rows are passed too, so that positions in this vector equal list rows;
        // rowsToSelect below is used as row numbers on that ground.
        rows.push_back({ToUtf8(list_->GetItemText(row, 0)), list_->GetCheck(row)});
    }

    // Set before the writer runs because painting re-enters the event loop: a second Start then
    // returns at once, and eventFilter refuses to close the window.
    busy_ = 1;
    QWidget* top = window();
    top->installEventFilter(this);
    const MergeOutcome outcome =
        BuildCombinedImage(rows, output, internalVersion, externalVersion, ctx_.programFolder(),
                           images_, reporter, [&reporter] { reporter.Tick(); });
    top->removeEventFilter(this);
    busy_ = 0;
    if (!outcome.rowsToSelect.empty()) {
        list_->setFocus();
        list_->clearSelection();
        for (std::size_t row : outcome.rowsToSelect) {
            list_->SetItemSelected(static_cast<int>(row), true);
            // Each call moves the focus, so it ends on the last row reported while all of them
            // stay selected.
            list_->SetItemFocused(static_cast<int>(row));
        }
    }
    // The bar is filled only if the writer ran; a merge turned down earlier does not look
    // complete.
    if (outcome.writerRan) reporter.Progress(100);
    reporter.ProgressEnd();
    emit mergeFinished(outcome.written.ok());
    return outcome.written.ok();
}

void CMergeView::ShowContextMenu(const QPoint& at) {
    QMenu menu(this);
    const QStringList layout =
        PackText("menu." + std::to_string(kContextMenu) + ".layout").split(QLatin1Char(','));
    for (const QString& entry : layout) {
        const int command = entry.trimmed().toInt();
        // toInt gives 0 for an entry that is not a number as well, so both that and a literal 0
        // become a separator: "5,0,7" yields an item, a line and an item.
        if (command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(
            PackText("menu." + std::to_string(kContextMenu) + "." + std::to_string(command)));
        action->setEnabled(IsCommandEnabled(command));
        if (command == kSelectAllCommand) {
            action->setCheckable(true);
            action->setChecked(list_->GetItemCount() > 0 && AllChecked());
        }
        // The command number is captured by value, since the loop variable is gone by the time the
        // action fires.
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    menu.exec(list_->viewport()->mapToGlobal(at));
}

void CMergeView::LoadListFile() {
    list_->DeleteAllItems();
    if (!ListFileExists(ctx_.programFolder(), ListFile::Combine)) {
        ctx_.reporter().ShowMessage(ListFilePath(ctx_.programFolder(), ListFile::Combine) +
                                    ToUtf8(Text(msg::kConfigFileMissing)));
        return;
    }
    // While this is set, calibration rows are listed unticked and without a question. The other
    // checks in AddMergeFile still show their messages.
    loading_ = true;
    // The namespace is spelled out because the member function of the same name hides the free
    // one.
    for (const ListRow& row : vz::LoadListFile(ctx_.programFolder(), ListFile::Combine)) {
        // A listed file that is gone empties the whole list, without a word.
        if (!QFileInfo::exists(QString::fromStdString(row.filename))) {
            list_->DeleteAllItems();
            break;
        }
        AddMergeFile(QString::fromStdString(row.filename), true, row.checked);
    }
    loading_ = false;
}

void CMergeView::SaveListFile() const {
    vz::SaveListFile(ctx_.programFolder(), ListFile::Combine, ListRows(*list_));
}

bool CMergeView::eventFilter(QObject* watched, QEvent* event) {
    if (busy_ != 0 && event->type() == QEvent::Close) {
        // Ignoring the event keeps the window open, and returning true keeps it from reaching the
        // window at all; closing now could destroy the view while Start is still on the stack.
        event->ignore();
        return true;
    }
    return OperationView::eventFilter(watched, event);
}

void CMergeView::dragEnterEvent(QDragEnterEvent* event) {
    // Without acceptance here Qt delivers no drop, so drags that carry no file addresses end at
    // this point.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMergeView::dropEvent(QDropEvent* event) {
    // Dropped files are not held to kMaxAddedFiles, unlike those picked in the dialog.
    for (const QString& path : DroppedPaths(event->mimeData())) {
        AddMergeFile(QDir::toNativeSeparators(path), false, true);
    }
    event->acceptProposedAction();
}

}  // namespace vz::ui
