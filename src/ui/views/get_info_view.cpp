/*
 * Sends a chosen query to a device through a session and shows the answer. Start prepares a
 * request from the query and the checked files and hands it to the session with the view's thread.
 * The answer comes back through the session's state, which a timer on the user-interface thread
 * polls and passes to ShowFeedback. Whether a session runs decides which of start and stop is
 * enabled, so at most one of them is at a time.
 */
#include "ui/views/get_info_view.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "jobs/get_info_job.h"
#include "protocol/tboot_commands.h"
#include "ui/packs/language_pack.h"
#include "ui/views/file_list_support.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"

namespace vz::ui {

namespace {
constexpr int kListWidth = 678;
constexpr int kGroupBox = 1042;
constexpr int kQueryLabel = 32863;
constexpr int kFeedbackLabel = 32862;
}  // namespace

CGetInfoView::CGetInfoView(ViewContext& ctx, QWidget* parent)
    : CBootFileListView(ctx, ListFile::GetInfo, msg::kProtocolFilePathHeading, kListWidth, parent) {
    setObjectName(QStringLiteral("getInfoView"));
    group_ = new QGroupBox(DialogText(kDialogId, kGroupBox), this);
    group_->setObjectName(QStringLiteral("groupGetInfo"));
    query_ = new QComboBox(group_);
    query_->setObjectName(QStringLiteral("comboQuery"));
    // From boot to plat, the command line's order turned round.
    for (auto key = getvar::kKeys.rbegin(); key != getvar::kKeys.rend(); ++key)
        query_->addItem(QString::fromStdString(GetVarCommand(*key)));
    // The handler for a changed query is connected further down, so filling the list and choosing
    // its first entry do not clear an answer the session still holds.
    query_->setCurrentIndex(0);
    feedback_ = new QPlainTextEdit(group_);
    feedback_->setObjectName(QStringLiteral("editFeedback"));
    feedback_->setReadOnly(true);
    // Room for three lines of text plus 10 pixels: a line spacing of 16 gives a height of 58.
    feedback_->setFixedHeight(feedback_->fontMetrics().lineSpacing() * 3 + 10);
    auto* queryLabel = new QLabel(DialogText(kDialogId, kQueryLabel), group_);
    auto* feedbackLabel = new QLabel(DialogText(kDialogId, kFeedbackLabel), group_);
    queryLabel->setBuddy(query_);
    feedbackLabel->setBuddy(feedback_);

    auto* grid = new QGridLayout(group_);
    grid->addWidget(queryLabel, 0, 0);
    grid->addWidget(query_, 0, 1);
    grid->addWidget(feedbackLabel, 1, 0, Qt::AlignTop);
    grid->addWidget(feedback_, 1, 1);
    grid->setColumnStretch(2, 1);
    query_->setMinimumWidth(200);
    feedback_->setMinimumWidth(360);

    // The list grows with the view; the group keeps its height at the bottom.
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setVerticalSpacing(4);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(files_, 1);
    layout->addWidget(group_, 0);

    // An answer belongs to the query it was asked with, so a new choice drops it. The session's
    // copy must go as well as the shown text, or the next tick of the timer would put the old
    // answer back.
    connect(query_, &QComboBox::currentIndexChanged, this, [this] {
        ctx_.session.state.SetGetInfoResult({});
        ShowFeedback({});
    });
    LoadSavedList();
    timer_.setInterval(kTimerMs);
    // Polling keeps the widget on its own thread: whatever stores the answer never touches the
    // view. The shown text can therefore trail the session by up to about one interval.
    connect(&timer_, &QTimer::timeout, this,
            [this] { ShowFeedback(QString::fromStdString(ctx_.session.state.GetInfoResult())); });
    timer_.start();
}

// Returns what is on screen, whereas SessionAnswer reads the session's state directly and does not
// wait for the timer.
QString CGetInfoView::feedback() const {
    return feedback_->toPlainText();
}

QString CGetInfoView::SessionAnswer() const {
    // The device's words, shown as words: a control byte in them cannot move the banner's text.
    return QString::fromStdString(EscapeControlCharacters(ctx_.session.state.GetInfoResult()));
}

void CGetInfoView::ShowFeedback(const QString& text) {
    // The timer calls this every second, mostly with the same text. Setting it again would lose
    // the operator's selection and scroll position each time.
    if (feedback_->toPlainText() == text) return;
    feedback_->setPlainText(text);
    feedback_->moveCursor(QTextCursor::End);
}

bool CGetInfoView::IsCommandEnabled(int commandId) const {
    switch (commandId) {
        case kStart:
            return !SessionRuns();
        case kStop:
            return SessionRuns();
        default:
            return false;
    }
}

void CGetInfoView::OnCommand(int commandId) {
    if (!IsCommandEnabled(commandId)) return;
    if (commandId == kStart) Start();
    if (commandId == kStop) Stop();
}

void CGetInfoView::Stop() {
    StopSession(ctx_.session, StopRequest::ForView(task_mode::kGetInfo));
}

bool CGetInfoView::Start() {
    ctx_.session.state.SetGetInfoResult({});
    ShowFeedback({});
    if (RefusedWhileSessionRuns()) return false;
    // The query's text is passed on as it stands in the list, so the entries are commands and not
    // just labels. A request that could not be prepared ends the start before any session is
    // touched.
    Result<GetInfoRequest> request = PrepareGetInfo(
        ToUtf8(query_->currentText()), static_cast<std::size_t>(files_->GetItemCount()),
        CheckedPaths(*files_), ctx_.images(), ctx_.reporter(), rows_.get());
    if (!request) return false;
    return StartSession(ctx_.session, std::move(*request), thread_);
}

}  // namespace vz::ui
