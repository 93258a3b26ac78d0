/*
 * Runs a station that serves many units at once and shows each port as a tile. StartLine gathers
 * the form into options, builds a LineRun and gives the session a body that runs the station on
 * its own thread. The station reports to the LineRun, which queues every report to the
 * user-interface thread, where the Apply methods update the board, the tiles and the counters. The
 * board is the source of what the tiles show, and Refresh copies it to them after each report and
 * once a second. A run lasts from StartLine until ApplyFinished clears run_.
 */
#include "ui/views/line_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "catalogue/message_catalogue.h"
#include "config/comm_env.h"
#include "config/ini_file.h"
#include "ui/packs/language_pack.h"
#include "ui/views/download_view.h"
#include "ui/views/file_list_support.h"
#include "ui/views/form_support.h"
#include "ui/views/line_tile.h"
#include "ui/views/list_ctrl_ex.h"

namespace vz::ui {

namespace {

// What the program's result area says of a run: failed when a unit failed, stopped when the
// operator ended a run that had no failure, passed when every wanted unit passed.
Status LineOutcome(const StationSummary& summary, int count) {
    if (summary.AllSucceeded(count)) return {};
    // The total counts units that ended, not the wanted count. With 3 passed, 1 failed and 1
    // stopped it is 5, and the single failure makes the fault Device. With no failure the same
    // path gives Stopped.
    const int total = summary.succeeded + summary.failed + summary.stopped;
    std::string text =
        MsgF(msg::kStationSummary, total, summary.succeeded, summary.failed, summary.stopped);
    return Fail(summary.failed > 0 ? Fault::Device : Fault::Stopped, std::move(text));
}

constexpr const char* kSettingsFile = "LineStation.ini";
constexpr int kSidePanelWidth = 340;
constexpr int kMaxTileColumns = 4;

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The station of one run and its display: what the units' threads tell it goes to the view on
// its own thread. Shared with the run's thread, so that a view closed during a run leaves both
// alive until the station has returned.
struct LineRun final : StationDisplay, std::enable_shared_from_this<LineRun> {
    // Becomes null when the view is destroyed. It is read inside posted calls, which run on the
    // view's own thread, so it cannot vanish between the test and the use.
    QPointer<CLineView> view;
    std::unique_ptr<Station> station;
    // Guards active and posted, which the reporting threads and the user-interface thread both
    // touch.
    std::mutex mutex;
    std::vector<UnitStatus> active;  // the latest progress, not yet shown
    bool posted = false;

    template <typename F>
    void Post(F f) {
        // The call is queued on the application object and not on the view, which may be gone by
        // then. The captured pointer keeps this run alive until the call has been made.
        QMetaObject::invokeMethod(
            qApp, [self = shared_from_this(), f = std::move(f)] { f(*self); },
            Qt::QueuedConnection);
    }
    // Progress comes often from many units: one update waits at a time, with the latest.
    void ShowUnits(const std::vector<UnitStatus>& units) override {
        std::lock_guard lock(mutex);
        // The newest list replaces one not yet shown. Three reports before the user-interface
        // thread gets round to it cost one queued call, which shows the third.
        active = units;
        if (posted) return;
        posted = true;
        Post([](LineRun& run) {
            std::vector<UnitStatus> latest;
            {
                // Taking the list and clearing posted happen under one lock, so a report that
                // comes later queues a new call and is not lost. The lock ends before the view is
                // updated, so reporting threads do not wait for the layout.
                std::lock_guard taken(run.mutex);
                latest.swap(run.active);
                run.posted = false;
            }
            if (run.view) run.view->ApplyActive(latest);
        });
    }
    void UnitEnded(const UnitStatus& unit) override {
        // Endings are queued one by one and not merged like progress, since each must reach the
        // board. The status is copied because the call runs after this method has returned.
        Post([unit](LineRun& run) {
            if (run.view) run.view->ApplyEnded(unit);
        });
    }
    void PortFreed(const std::string& port) override {
        Post([port](LineRun& run) {
            if (run.view) run.view->ApplyFreed(port);
        });
    }
};

LineStationSettings LoadLineSettings(const std::string& programFolder) {
    const IniDocument ini = IniDocument::Load(ConfigFilePath(programFolder, kSettingsFile));
    LineStationSettings s;
    // A negative count or timeout in the file becomes 0. A missing timeout keeps the default that
    // the settings structure carries.
    s.count = std::max(0, ini.GetInt("Station", "Count", 0));
    s.timeoutSeconds = std::max(0, ini.GetInt("Station", "Timeout", s.timeoutSeconds));
    s.fastReplies = ini.GetInt("Station", "FastReplies", 0) != 0;
    s.verifyAfterWrite = ini.GetInt("Station", "VerifyAfterWrite", 0) != 0;
    s.recordsPath = ini.GetString("Station", "Records");
    s.logDir = ini.GetString("Station", "LogFolder");
    // An empty path in the file counts as not set, so clearing the field and saving brings the
    // default back at the next load.
    if (s.recordsPath.empty()) s.recordsPath = programFolder + "/line/records.jsonl";
    if (s.logDir.empty()) s.logDir = programFolder + "/line/logs";
    for (const std::string& line : ini.GetSection("Slots")) {
        const auto eq = line.find('=');
        // The split is at the first equals sign, so a name may contain more of them:
        // "1-2.3=Left=A" gives port 1-2.3 and name "Left=A". A line without the sign, or with
        // nothing before it, is skipped.
        if (eq == std::string::npos || eq == 0) continue;
        s.namedSlots.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return s;
}

bool SaveLineSettings(const std::string& programFolder, const LineStationSettings& s) {
    const std::string path = ConfigFilePath(programFolder, kSettingsFile);
    std::optional<IniDocument> ini = IniDocument::TryLoad(path);
    // When the existing file cannot be loaded nothing is written, so a failed read does not end in
    // its contents being replaced.
    if (!ini) return false;
    ini->Set("Station", "Count", std::to_string(s.count));
    ini->Set("Station", "Timeout", std::to_string(s.timeoutSeconds));
    ini->Set("Station", "FastReplies", s.fastReplies ? "1" : "0");
    ini->Set("Station", "VerifyAfterWrite", s.verifyAfterWrite ? "1" : "0");
    ini->Set("Station", "Records", s.recordsPath);
    ini->Set("Station", "LogFolder", s.logDir);
    // The section is rebuilt from scratch. Setting the current names alone would leave those of
    // forgotten slots behind, and they would return at the next start.
    ini->DeleteSection("Slots");
    for (const auto& [port, name] : s.namedSlots) ini->Set("Slots", port, name);
    return ini->Save(path);
}

QString ProposedSlotName(const QString& port) {
    // Matches a port with exactly one dot after the dash: "1-2.3" becomes "Hub 2 / Port 3". Both
    // "1-2" and "1-2.3.4" fail to match and are proposed unchanged.
    static const QRegularExpression hubPort(QStringLiteral("^\\d+-(\\d+)\\.(\\d+)$"));
    const QRegularExpressionMatch m = hubPort.match(port);
    if (!m.hasMatch()) return port;
    return QStringLiteral("Hub %1 / Port %2").arg(m.captured(1), m.captured(2));
}

// The release list is created without a parent and gets one when BuildSidePanel adds it to a
// layout. LoadSettings must come after the panel and the grid exist, because it fills the form's
// fields and creates tiles in the grid.
CLineView::CLineView(ViewContext& ctx, QWidget* parent)
    : OperationView(parent), ctx_(ctx), release_(new CDownloadView(ctx, nullptr, ListFile::Line)) {
    setObjectName(QStringLiteral("lineView"));
    PaintFormWhite(*this);
    release_->setObjectName(QStringLiteral("lineRelease"));

    counters_ = new QLabel(this);
    counters_->setObjectName(QStringLiteral("lineCounters"));
    QFont big = counters_->font();
    big.setPointSize(16);
    big.setBold(true);
    counters_->setFont(big);
    // In the program's first 700-pixel window the counters would run past the edge.
    counters_->setWordWrap(true);
    tileArea_ = new QWidget;
    tileArea_->setObjectName(QStringLiteral("lineTiles"));
    grid_ = new QGridLayout(tileArea_);
    grid_->setContentsMargins(4, 4, 4, 4);
    grid_->setSpacing(6);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(tileArea_);

    auto* right = new QVBoxLayout;
    right->addWidget(counters_);
    right->addWidget(scroll, 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(SideScroll(BuildSidePanel()));
    layout->addLayout(right, 1);

    LoadSettings();
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &CLineView::Refresh);
    clock_.start();
    Refresh();
}

CLineView::~CLineView() {
    LineStationSettings settings = SettingsFromForm();
    settings.namedSlots = namedSlots_;
    SaveLineSettings(ctx_.programFolder(), settings);
    // The run can outlive the view, so it is cut loose first: calls already queued then find no
    // view and do nothing. Stop asks the station to end and lets its thread finish by itself.
    if (run_) {
        run_->view = nullptr;
        run_->station->Stop();
    }
    // A std::thread that is still joinable when destroyed ends the program, so one of the two
    // branches below must be taken. Detaching is possible because the thread's body holds its own
    // share of the run.
    if (!thread_.joinable()) return;
    // Joining could wait on a question a unit asks through this very thread.
    if (ctx_.session.threadRunning.load()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

// A small window keeps every option reachable: the panel scrolls instead of being cut off.
QWidget* CLineView::SideScroll(QWidget* panel) {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("lineSideScroll"));
    scroll->setWidget(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area resizes its widget to fit, so without this minimum the panel would be
    // squeezed before the area began to scroll.
    panel->setMinimumHeight(panel->sizeHint().height());
    // Room for the vertical bar is added outside the panel's width. With horizontal scrolling off,
    // a bar laid over that width would hide the panel's right edge for good.
    scroll->setFixedWidth(kSidePanelWidth + scroll->verticalScrollBar()->sizeHint().width());
    return scroll;
}

QWidget* CLineView::BuildSidePanel() {
    auto* panel = new QWidget(this);
    panel->setFixedWidth(kSidePanelWidth);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(Text(msg::kLineReleaseGroup), panel);
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(release_);
    column->addWidget(group, 1);
    column->addWidget(BuildOptions());
    return panel;
}

QWidget* CLineView::BuildOptions() {
    auto* group = new QGroupBox(Text(msg::kLineOptionsGroup));
    group->setObjectName(QStringLiteral("lineOptions"));
    auto* form = new QFormLayout(group);
    count_ = new QSpinBox;
    count_->setObjectName(QStringLiteral("lineCount"));
    // The ranges also limit loaded settings, since a spin box pulls a value set beyond its range
    // back to the nearest end.
    count_->setRange(0, 1000000);
    timeout_ = new QSpinBox;
    timeout_->setObjectName(QStringLiteral("lineTimeout"));
    timeout_->setRange(0, 86400);
    IgnoreWheelUnlessFocused(*count_);
    IgnoreWheelUnlessFocused(*timeout_);
    fast_ = new QCheckBox(Text(msg::kLineFastReplies));
    fast_->setObjectName(QStringLiteral("lineFastReplies"));
    verify_ = new QCheckBox(Text(msg::kLineVerifyAfterWrite));
    verify_->setObjectName(QStringLiteral("lineVerify"));
    BrowseEdit::Picker recordsPicker;
    recordsPicker.mode = BrowseEdit::Mode::SaveFile;
    recordsPicker.defaultSuffix = QStringLiteral("jsonl");
    recordsPicker.filters = {QStringLiteral("JSON Lines (*.jsonl)"),
                             QStringLiteral("All Files (*)")};
    records_ = new BrowseEdit(recordsPicker, QStringLiteral("lineRecords"));
    BrowseEdit::Picker folderPicker;
    folderPicker.mode = BrowseEdit::Mode::Folder;
    logDir_ = new BrowseEdit(folderPicker, QStringLiteral("lineLogFolder"));
    form->addRow(Text(msg::kLineCountLabel), count_);
    form->addRow(Text(msg::kLineTimeoutLabel), timeout_);
    form->addRow(fast_);
    form->addRow(verify_);
    form->addRow(Text(msg::kLineRecordsLabel), records_);
    form->addRow(Text(msg::kLineLogDirLabel), logDir_);
    return group;
}

void CLineView::LoadSettings() {
    const LineStationSettings s = LoadLineSettings(ctx_.programFolder());
    count_->setValue(s.count);
    timeout_->setValue(s.timeoutSeconds);
    fast_->setChecked(s.fastReplies);
    verify_->setChecked(s.verifyAfterWrite);
    records_->setText(FromUtf8(s.recordsPath));
    logDir_->setText(FromUtf8(s.logDir));
    // Must be set before the loop, because EnsureTile looks the slot names up here when it creates
    // a tile. Named slots thus have a tile before any board is plugged in.
    namedSlots_ = s.namedSlots;
    for (const auto& [port, name] : namedSlots_) {
        board_.AddSlot(port);
        EnsureTile(port);
    }
    LayOutTiles();
}

// The slot names are not part of the form and stay empty in the result. A caller that saves it
// must fill them in from namedSlots_ first, or SaveLineSettings would erase every name.
LineStationSettings CLineView::SettingsFromForm() const {
    LineStationSettings s;
    s.count = count_->value();
    s.timeoutSeconds = timeout_->value();
    s.fastReplies = fast_->isChecked();
    s.verifyAfterWrite = verify_->isChecked();
    s.recordsPath = ToUtf8(records_->text().trimmed());
    s.logDir = ToUtf8(logDir_->text().trimmed());
    return s;
}

StationOptions CLineView::MakeOptions(const LineStationSettings& s) const {
    const SessionServices& services = ctx_.session.services;
    StationOptions o;
    o.files = CheckedPaths(*release_->list());
    o.programFolder = ctx_.programFolder();
    o.deviceRoot = services.scope.deviceRoot;
    o.count = s.count;
    o.timeoutSeconds = s.timeoutSeconds;
    o.recordsPath = s.recordsPath;
    o.logDir = s.logDir;
    o.lineSettings = services.lineSettings;
    o.replyMode = ReadReplyMode(o.programFolder);
    // The box can turn fast replies on but not off: when it is clear, the mode read from the
    // program's folder stands.
    if (s.fastReplies) o.replyMode.fast = true;
    o.verifyAfterWrite = s.verifyAfterWrite;
    o.unitLinesToOut = false;
    return o;
}

bool CLineView::PrepareFolders(const LineStationSettings& s) {
    namespace fs = std::filesystem;
    std::vector<fs::path> folders;
    if (!s.logDir.empty()) folders.push_back(fs::u8path(s.logDir));
    // For the records it is the file's folder that has to exist: "line/records.jsonl" needs
    // "line". A bare file name has an empty parent, which the loop skips.
    if (!s.recordsPath.empty()) folders.push_back(fs::u8path(s.recordsPath).parent_path());
    for (const fs::path& folder : folders) {
        std::error_code error;
        if (folder.empty() || fs::is_directory(folder, error)) continue;
        if (!fs::create_directories(folder, error)) {
            ctx_.reporter().ShowMessage(
                MsgF(msg::kCreateFailed, folder.string().c_str(), error.message().c_str()),
                MessageIcon::Error);
            return false;
        }
    }
    return true;
}

bool CLineView::Running() const {
    return run_ != nullptr;
}

bool CLineView::IsCommandEnabled(int commandId) const {
    // A start needs a checked file and a session that is idle or already asked to stop. Commands
    // other than start and stop belong to the release list and are blocked during a run.
    switch (commandId) {
        case kStart:
            return !Running() && (ctx_.session.Idle() || ctx_.session.StopRequested()) &&
                   release_->CheckedRowCount() > 0;
        case kStop:
            return Running();
        default:
            return !Running() && release_->IsCommandEnabled(commandId);
    }
}

void CLineView::OnCommand(int commandId) {
    if (!IsCommandEnabled(commandId)) return;
    switch (commandId) {
        case kStart:
            StartLine();
            break;
        case kStop:
            StopLine();
            break;
        default:
            release_->OnCommand(commandId);
            break;
    }
}

bool CLineView::StartLine() {
    if (Running()) return false;
    if (release_->CheckedRowCount() == 0) {
        ctx_.reporter().ShowMessage(Msg(msg::kLineNoFiles), MessageIcon::Warning);
        return false;
    }
    LineStationSettings settings = SettingsFromForm();
    settings.namedSlots = namedSlots_;
    if (!SaveLineSettings(ctx_.programFolder(), settings)) {
        const std::string path = ConfigFilePath(ctx_.programFolder(), kSettingsFile);
        // A failed save is logged and the start goes on, because the run takes its options from
        // the settings in memory and not from the file.
        ctx_.reporter().Log(MsgF(msg::kLineSlotsSaveFailed, path.c_str()));
    }
    if (!PrepareFolders(settings)) return false;

    auto run = std::make_shared<LineRun>();
    run->view = this;
    // The station gets a plain pointer to the run as its display. The run owns the station and the
    // thread's body owns a share of the run, so the pointer stays valid while the station works.
    run->station = std::make_unique<Station>(MakeOptions(settings), ctx_.reporter(), run.get());
    const int count = settings.count;
    // Captures the run and the count but not the view, which may be destroyed while this body is
    // still running.
    auto body = [run, count](DeviceSession& session) -> Status {
        // The desktop's stops (the program closing, a switch of account) open the gate.
        std::atomic<bool> over{false};
        // Run blocks this thread until the station is done, so a second thread listens for the
        // session's stop request. It wakes every 100 milliseconds to see whether the run is over,
        // which bounds how long the join below can take.
        std::thread watch([&] {
            while (!over.load()) {
                if (session.services.events.AwaitStopRequest(std::chrono::milliseconds(100))) {
                    run->station->Stop();
                    return;
                }
            }
        });
        const StationSummary summary = run->station->Run();
        // Must be set before the join, or the watcher would keep waiting for a stop request that
        // may never come.
        over = true;
        watch.join();
        // Queued after Run has returned, so the reports queued during the run are handled first
        // and the view still counts as running while they arrive.
        run->Post([](LineRun& r) {
            if (r.view) r.view->ApplyFinished();
        });
        EndSessionThread(session.services);
        return LineOutcome(summary, count);
    };
    board_.Reset();
    runStart_ = std::chrono::steady_clock::now();
    runLength_ = {};
    run_ = run;
    if (!StartSession(ctx_.session, task_mode::kNone, thread_, std::move(body))) {
        // A refused start gives up the run at once. No body will ever run to post ApplyFinished,
        // and Running would otherwise stay true.
        run_.reset();
        return false;
    }
    Refresh();
    return true;
}

void CLineView::StopLine() {
    // This asks the station to stop and does not wait. The view counts as running, and start stays
    // disabled, until ApplyFinished arrives.
    if (run_) run_->station->Stop();
}

// The board is updated first, then tiles are made for ports seen for the first time, and Refresh
// finally fills old and new tiles alike from the board.
void CLineView::ApplyActive(const std::vector<UnitStatus>& units) {
    board_.Show(units);
    for (const UnitStatus& unit : units) EnsureTile(unit.port);
    LayOutTiles();
    Refresh();
}

void CLineView::ApplyEnded(const UnitStatus& unit) {
    board_.Ended(unit);
    EnsureTile(unit.port);
    LayOutTiles();
    Refresh();
}

void CLineView::ApplyFreed(const std::string& port) {
    board_.Freed(port);
    Refresh();
}

void CLineView::ApplyFinished() {
    // Freezes the run's length, which Refresh shows once run_ is empty. Without it the counters
    // would fall back to the zero set at the start.
    runLength_ = std::chrono::steady_clock::now() - runStart_;
    run_.reset();
    Refresh();
}

CLineTile* CLineView::EnsureTile(const std::string& port) {
    const QString key = FromUtf8(port);
    // The map yields a null pointer for an unknown port, so a tile is created once per port and
    // its signals are connected once.
    if (CLineTile* tile = tiles_.value(key)) return tile;
    auto* tile = new CLineTile(key, tileArea_);
    for (const auto& [slotPort, name] : namedSlots_) {
        if (slotPort == port) tile->SetSlotName(FromUtf8(name));
    }
    connect(tile, &CLineTile::openLogRequested, this, [this](const QString& p) { OpenUnitLog(p); });
    connect(tile, &CLineTile::nameRequested, this, [this](const QString& p) { AskSlotName(p); });
    connect(tile, &CLineTile::forgetRequested, this,
            [this](const QString& p) { NameSlot(p, QString()); });
    tiles_.insert(key, tile);
    return tile;
}

void CLineView::LayOutTiles() {
    // The map keeps the tiles in port order, which is the board's order too.
    const int n = static_cast<int>(tiles_.size());
    // Finds the smallest square that holds the tiles, up to four columns. Five tiles give 3
    // columns, as 2 by 2 is too small, and 2 rows; 17 stop at 4 columns and take 5 rows.
    int columns = 1;
    while (columns < kMaxTileColumns && columns * columns < n) ++columns;
    int i = 0;
    for (CLineTile* tile : tiles_) {
        // A new port can sort in before existing ones and shift their cells, so each tile is taken
        // out and placed again.
        grid_->removeWidget(tile);
        grid_->addWidget(tile, i / columns, i % columns);
        tile->show();
        ++i;
    }
    for (int c = 0; c < kMaxTileColumns; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
    const int rows = (n + columns - 1) / std::max(columns, 1);
    // A grid layout does not give back rows it has once used, so those beyond the current count
    // get stretch 0 and take no share of the height.
    for (int r = 0; r < grid_->rowCount(); ++r) grid_->setRowStretch(r, r < rows ? 1 : 0);
}

void CLineView::Refresh() {
    const auto now = std::chrono::system_clock::now();
    for (const UnitStatus& unit : board_.Units()) {
        if (CLineTile* tile = tiles_.value(FromUtf8(unit.port)))
            tile->ShowStatus(unit, board_.IsFree(unit.port), now);
    }
    // The run is timed with the steady clock, so setting the computer's clock does not disturb it.
    // The tiles get the system clock's time instead.
    const auto elapsed = Running() ? std::chrono::steady_clock::now() - runStart_ : runLength_;
    counters_->setText(FromUtf8(CountersText(board_.Counters(), elapsed)));
}

CLineTile* CLineView::Tile(const QString& port) const {
    return tiles_.value(port);
}

QList<CLineTile*> CLineView::Tiles() const {
    return tiles_.values();
}

void CLineView::AskSlotName(const QString& port) {
    QString current = ProposedSlotName(port);
    for (const auto& [slotPort, name] : namedSlots_) {
        if (FromUtf8(slotPort) == port) current = FromUtf8(name);
    }
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, Text(msg::kLineSlotName),
                              FromUtf8(MsgF(msg::kLineSlotNamePrompt, ToUtf8(port).c_str())),
                              QLineEdit::Normal, current, &ok);
    // Cancel changes nothing, but confirming an empty or blank name removes the slot's name, just
    // as the forget command does.
    if (ok) NameSlot(port, name.trimmed());
}

void CLineView::NameSlot(const QString& port, const QString& name) {
    const std::string key = ToUtf8(port);
    // The old entry goes first, so a port has at most one name. With an empty name nothing is
    // added back, yet the tile stays and shows its port alone.
    std::erase_if(namedSlots_, [&](const auto& slot) { return slot.first == key; });
    if (!name.isEmpty()) namedSlots_.emplace_back(key, ToUtf8(name));
    board_.AddSlot(key);
    EnsureTile(key)->SetSlotName(name);
    LayOutTiles();
    // Saving writes the whole settings file, so edits made in the form since the last save are
    // stored along with the name.
    LineStationSettings settings = SettingsFromForm();
    settings.namedSlots = namedSlots_;
    if (!SaveLineSettings(ctx_.programFolder(), settings)) {
        const std::string path = ConfigFilePath(ctx_.programFolder(), kSettingsFile);
        ctx_.reporter().ShowMessage(MsgF(msg::kLineSlotsSaveFailed, path.c_str()),
                                    MessageIcon::Error);
    }
    Refresh();
}

bool CLineView::OpenUnitLog(const QString& port) {
    const UnitStatus* unit = board_.Find(ToUtf8(port));
    // A port may be absent from the board or have no log yet. Both get the same message, and the
    // pointer is tested before it is used.
    if (unit == nullptr || unit->logFile.empty()) {
        ctx_.reporter().ShowMessage(MsgF(msg::kLineNoLogFile, ToUtf8(port).c_str()));
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(FromUtf8(unit->logFile)));
}

}  // namespace vz::ui
