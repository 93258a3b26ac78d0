/*
 * Collects a combined image and a target folder in a form and splits the image on a worker thread.
 * Start checks both paths on the user-interface thread, sets the flags and starts the worker. The
 * worker fills the parts list, resets the flags and queues a call back to the user-interface
 * thread, where JobEnded joins the thread and emits splitFinished. Flags, parts and the pointer
 * back to the view sit in a Job that view and worker own together, so the view may be destroyed
 * first.
 */
#include "ui/views/extract_view.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "jobs/split_job.h"
#include "jobs/split_unpack.h"
#include "ui/packs/language_pack.h"
#include "ui/views/form_support.h"

namespace vz::ui {

namespace {
constexpr int kGroupBox = 1042;
constexpr int kSourceLabel = 1056;
constexpr int kTargetLabel = 1057;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}
}  // namespace

// What the worker shares with the view. It outlives a view that is closed while the job runs.
struct CExtractView::Job {
    // Set before the thread starts and cleared once the worker has finished with parts; parts may
    // be touched by the view only at 0.
    std::atomic<int> busy{0};
    // Begins at 1 because Start demands it before the first job too.
    std::atomic<int> done{1};
    std::vector<CombinedImageEntry> parts;  // written by the worker while busy
    CExtractView* view = nullptr;           // user-interface thread only
};

CExtractView::CExtractView(ViewContext& ctx, QWidget* parent)
    : OperationView(parent), ctx_(ctx), job_(std::make_shared<Job>()) {
    job_->view = this;
    setObjectName(QStringLiteral("extractView"));
    PaintFormWhite(*this);

    auto* group = new QGroupBox(DialogText(kDialogId, kGroupBox), this);
    group->setObjectName(QStringLiteral("groupSplit"));
    source_ = new BrowseEdit({BrowseEdit::Mode::OpenFile, {}, {}, {}}, QStringLiteral("editSource"),
                             group);
    target_ =
        new BrowseEdit({BrowseEdit::Mode::Folder, {}, {}, {}}, QStringLiteral("editTarget"), group);
    auto* sourceLabel = new QLabel(DialogText(kDialogId, kSourceLabel), group);
    sourceLabel->setObjectName(QStringLiteral("labelSource"));
    auto* targetLabel = new QLabel(DialogText(kDialogId, kTargetLabel), group);
    targetLabel->setObjectName(QStringLiteral("labelTarget"));

    auto* grid = new QGridLayout(group);
    grid->addWidget(sourceLabel, 0, 0);
    grid->addWidget(source_, 0, 1);
    grid->addWidget(targetLabel, 1, 0);
    grid->addWidget(target_, 1, 1);
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch(1);
}

CExtractView::~CExtractView() {
    // The queued call tests this pointer on the same thread, so a call that arrives later finds
    // null and does nothing.
    job_->view = nullptr;
    if (!thread_.joinable()) return;
    // A joinable std::thread must be joined or detached before it is destroyed, or the program
    // terminates. At busy 0 the split itself is over, so the join is short.
    if (job_->busy.load() == 0) {
        thread_.join();
    } else {
        // Joining here could wait on a message box the job shows through this very thread.
        thread_.detach();
    }
}

void CExtractView::OnCommand(int commandId) {
    if (commandId == kStartCommand && IsCommandEnabled(commandId)) Start();
}

bool CExtractView::IsCommandEnabled(int commandId) const {
    if (commandId != kStartCommand) return false;
    return job_->busy.load() == 0 && job_->done.load() == 1;
}

int CExtractView::busy() const {
    return job_->busy.load();
}
int CExtractView::done() const {
    return job_->done.load();
}

std::vector<CombinedImageEntry> CExtractView::parts() const {
    if (job_->busy.load() != 0) return {};
    return job_->parts;
}

// Turns away a path that ends in two separators, such as C:\out\\, before the file system is
// asked; paths under three characters skip that test. The error_code makes a failed query count as
// false instead of throwing.
bool CExtractView::IsUsableTargetFolder(const std::string& folder) {
    if (folder.size() >= 3 && IsSeparator(folder[folder.size() - 1]) &&
        IsSeparator(folder[folder.size() - 2])) {
        return false;
    }
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(folder), ec);
}

bool CExtractView::Start() {
    if (job_->busy.load() != 0 || job_->done.load() != 1) return false;
    Reporter& reporter = ctx_.reporter();
    reporter.Log(ToUtf8(Text(msg::kSplitStarting)));
    // Cleared ahead of the checks, so a start that fails one of them has also dropped the blocks
    // of the last split.
    job_->parts.clear();

    const std::string source = ToUtf8(source_->text());
    if (source.empty()) {
        reporter.ShowMessage(ToUtf8(Text(msg::kSplitImageNotSet)));
        return false;
    }
    if (!IsCombinedImage(source)) {
        reporter.ShowMessage(ToUtf8(Text(msg::kNotACombinedImage)));
        return false;
    }
    const std::string target = ToUtf8(target_->text());
    if (target.empty()) {
        reporter.ShowMessage(ToUtf8(Text(msg::kSplitFolderNotSet)));
        return false;
    }
    if (!IsUsableTargetFolder(target)) {
        reporter.ShowMessage(ToUtf8(Text(msg::kPathNotFound)), MessageIcon::Information,
                             ToUtf8(Text(msg::kInvalidParameter)));
        return false;
    }

    // A finished thread whose JobEnded has not arrived yet is still joinable, and assigning over
    // it would terminate the program.
    if (thread_.joinable()) thread_.join();
    job_->busy = 1;
    job_->done = 0;
    // The split takes no gate; it only marks the task while no device session owns it.
    MarkTaskWithoutSession(ctx_.session, task_mode::kMergeSplit);
    SplitRequest request{source, target, MakeSplitUnpacker(ctx_.programFolder(), reporter)};
    std::shared_ptr<std::atomic<int>> running = ctx_.runningJobs;
    ++*running;
    try {
        thread_ = std::thread([job = job_, request = std::move(request), &reporter, running] {
            const bool ok = SplitJob(request, job->parts, reporter).ok();
            // busy falls last, since Start waits for both flags and may clear parts as soon as it
            // passes.
            job->done = 1;
            job->busy = 0;
            // Queued to the application object because the view may be gone by then; the lambda's
            // own reference keeps the Job alive.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [job, ok] {
                    if (job->view) job->view->JobEnded(ok);
                },
                Qt::QueuedConnection);
            --*running;
        });
    } catch (const std::system_error&) {
        // No thread could be created: the counter and both flags go back, so the command is
        // enabled again.
        --*running;
        job_->busy = 0;
        job_->done = 1;
        return false;
    }
    return true;
}

void CExtractView::JobEnded(bool ok) {
    // A new job may already run when this arrives late; only a finished thread is joined.
    if (thread_.joinable() && job_->busy.load() == 0) thread_.join();
    emit splitFinished(ok);
}

}  // namespace vz::ui
