#include "ui/shell/vezodeviru_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <chrono>
#include <thread>

#include "config/comm_env.h"
#include "config/program_folders.h"
#include "devicelink/device_discovery.h"
#include "devicelink/uart_comm.h"
#include "formats/loaded_images.h"
#include "platform/legacy_text.h"
#include "platform/program_path.h"
#include "platform/usb_enumeration.h"
#include "protocol/session_worker.h"
#include "ui/packs/language_pack.h"
#include "ui/shell/single_instance.h"
#include "ui/shell/worker_reporter.h"

namespace vz::ui {

namespace {

constexpr int kWindowWidth = 700;
constexpr int kWindowHeight = 570;
// How long shut-down gives a stopped session to notice before its objects are left alone.
constexpr auto kSessionEndWait = std::chrono::seconds(3);

}  // namespace

CVezodeviruApp::CVezodeviruApp(AppOptions options) : options_(std::move(options)) {
    if (options_.programFolder.empty()) {
        // An installed program keeps its settings and work folders in the user's folders.
        ProgramFolders folders = PrepareProgramFolders(platform::ExecutableFolder());
        options_.programFolder = folders.program;
        options_.folderProblems = std::move(folders.problems);
    }
    if (options_.systemLocale.isEmpty()) options_.systemLocale = QLocale::system().name();
    if (!options_.login) options_.login = &RunLogin;
    if (!options_.inform) {
        options_.inform = [](QWidget* parent, const QString& text) {
            QMessageBox box(QMessageBox::Information, QStringLiteral("Vezodeviru"), text,
                            QMessageBox::Ok, parent);
            box.exec();
        };
    }
}

CVezodeviruApp::~CVezodeviruApp() {
    if (reporter_) reporter_->Close();
    frame_.reset();
    if (session_) {
        // Session threads and the views' worker threads (a split) report through these.
        const auto busy = [this] {
            return session_->threadRunning.load() || (context_ && *context_->runningJobs > 0);
        };
        const auto deadline = std::chrono::steady_clock::now() + kSessionEndWait;
        while (busy() && std::chrono::steady_clock::now() < deadline) {
            // A job may wait for a call it handed to this thread (a row colour of a view that
            // is gone); running it lets the job go on to notice the stop.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A thread that is still running keeps using these; the process is ending, so they
        // are left to it rather than freed under it.
        if (busy()) {
            (void)session_.release();
            (void)channel_.release();
            (void)events_.release();
            (void)images_.release();
            (void)reporter_.release();
            (void)context_.release();
        }
    }
    context_.reset();
    session_.reset();
}

void CVezodeviruApp::Inform(const QString& text) {
    options_.inform(frame_.get(), text);
}

bool CVezodeviruApp::LoadLanguageResources() {
    if (options_.systemLocale == QStringLiteral("en_US")) language_ = Language::English;
    if (language_ != Language::English && language_ != Language::Chinese) return true;
    return LoadLanguagePack(language_);
}

void CVezodeviruApp::ApplyFont() {
    // The Chinese texts need a CJK face; its Latin letters serve the English set as well. The
    // first that exists wins: a stock Windows has YaHei (Vista and later) or at least SimSun;
    // WenQuanYi is the Linux package's font and what wine shows from the host.
    QFont font = QApplication::font();
#ifdef Q_OS_WIN
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), font.family()});
#else
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), font.family()});
#endif
    font.setPixelSize(12);
    QApplication::setFont(font);
}

// One program per user: a second start hands over to the first and ends.
bool CVezodeviruApp::AcquireSingleInstance() {
    instance_ = std::make_unique<CSingleInstance>();
    const QString instanceName =
        options_.instanceName.isEmpty() ? Text(msg::kAppTitle) : options_.instanceName;
    switch (instance_->Acquire(instanceName)) {
        case CSingleInstance::Outcome::First:
            break;
        case CSingleInstance::Outcome::OtherNotified:
            return false;
        case CSingleInstance::Outcome::OtherSilent:
            Inform(QStringLiteral("Already Running!"));
            return false;
        case CSingleInstance::Outcome::Failed:
            Inform(QStringLiteral("Cannot create Semaphore. Application quit."));
            return false;
    }
    connect(instance_.get(), &CSingleInstance::activationRequested, this,
            &CVezodeviruApp::BringForward);
    return true;
}

// The saved place of the window, else the first size in the middle of the screen.
void CVezodeviruApp::PlaceMainFrame() {
    if (!frame_->RestoreLayout()) {
        frame_->resize(kWindowWidth, kWindowHeight);
        if (QScreen* screen = frame_->screen()) {
            QRect area = frame_->frameGeometry();
            area.moveCenter(screen->availableGeometry().center());
            frame_->move(area.topLeft());
        }
    }
}

bool CVezodeviruApp::InitInstance() {
    const CommEnvSettings settings = ReadCommEnv(options_.programFolder);
    SetLegacyCodePage(settings.legacyCodePage);
    language_ = settings.language;
    if (!LoadLanguageResources()) return false;

    if (!AcquireSingleInstance()) return false;

    QCoreApplication::setApplicationName(QStringLiteral("Vezodeviru"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QGuiApplication::setDesktopFileName(QStringLiteral("Orvanta.Norvel.Vezodeviru"));
    ApplyFont();

    const std::optional<LoginResult> login = options_.login(options_.programFolder, nullptr);
    if (!login) return false;

    reporter_ = std::make_unique<CWorkerReporter>();
    events_ = std::make_unique<SessionEvents>();
    channel_ = std::make_unique<CUartComm>();
    images_ = std::make_unique<LoadedImages>();
    session_ = std::make_unique<DeviceSession>(SessionServices{
        *reporter_, *channel_, *events_, *images_, options_.programFolder, LineSettings{},
        settings.tloaderAddr, DeviceScope{platform::DeviceRoot(), {}}});
    SessionSettings start = session_->Settings();
    start.replyMode = settings.replyMode;
    // A session that was just made is idle: nothing refuses.
    static_cast<void>(session_->ApplySettings(start));
    context_ = std::make_unique<ViewContext>(ViewContext{*session_, login->level});

    frame_ = std::make_unique<CMainFrame>(*this, *reporter_);
    frame_->propertyPane()->hide();
    for (const ViewSlot& slot : ViewSlots()) {
        if (slot.atLogin && login->level >= slot.minLevel) frame_->OpenView(slot.command);
    }
    PlaceMainFrame();
    if (options_.show) frame_->show();
    frame_->StartStatusTimer();
    // Said at once, so that a missing pack or tool is not first met as a failed download.
    ProgramFolders prepared;
    prepared.problems = options_.folderProblems;
    if (const std::string problem = prepared.Problem(); !problem.empty()) {
        reporter_->Log(MsgF(msg::kDoctorPerUserProblem, problem.c_str()));
    }
    return true;
}

int CVezodeviruApp::ExitInstance() {
    if (!exited_ && context_) {
        exited_ = true;
        WriteLanguage(options_.programFolder, language_);
    }
    return 0;
}

void CVezodeviruApp::SwitchLanguage(Language language) {
    if (language == language_) {
        Inform(language == Language::Chinese ? QStringLiteral("当前已经是中文版本")
                                             : QStringLiteral("English Version now"));
        return;
    }
    language_ = language;
    frame_->CloseAllViews();
    // A set that cannot be loaded leaves the old one in use; the choice is kept all the same.
    LoadLanguageResources();
    frame_->RebuildFromPack();
    frame_->ReopenForLevel();
}

void CVezodeviruApp::SwitchAccount() {
    if (!session_->Idle() && !session_->StopRequested()) return;
    const std::optional<LoginResult> login = options_.login(options_.programFolder, frame_.get());
    if (!login) return;
    context_->accountLevel = login->level;
    frame_->CloseAllViews();
    frame_->ReopenForLevel();
}

void CVezodeviruApp::BringForward() {
    if (!frame_) return;
    if (frame_->isMinimized()) {
        frame_->showNormal();
    } else {
        frame_->raise();
        frame_->activateWindow();
        Inform(QStringLiteral("Already Running!"));
    }
    frame_->raise();
    frame_->activateWindow();
}

}  // namespace vz::ui
