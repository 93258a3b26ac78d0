#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "config/program_folders.h"
#include "ui/accounts/login.h"
#include "ui/shell/main_frame.h"

namespace vz {
class CUartComm;
struct DeviceSession;
struct LoadedImages;
struct SessionEvents;
}  // namespace vz

namespace vz::ui {

class CSingleInstance;
class CWorkerReporter;

using LoginFunction =
    std::function<std::optional<LoginResult>(const std::string& programFolder, QWidget* parent)>;
using MessageFunction = std::function<void(QWidget* parent, const QString& text)>;

struct AppOptions {
    std::string programFolder;  // empty: the executable's folder
    QString systemLocale;       // empty: the system's; "en_US" forces English
    QString instanceName;       // empty: string 103 of the active resource set
    LoginFunction login;        // empty: the login dialog
    MessageFunction inform;     // empty: an information box with the caption "Vezodeviru"
    bool show = true;
    // What preparing the per-user folders could not do (set at start when programFolder is
    // empty); the output pane says it once the window is up.
    std::vector<FolderProblem> folderProblems;
};

// Start-up and shut-down of the desktop program, and the process-wide objects behind it.
class CVezodeviruApp : public QObject, public ShellHost {
    Q_OBJECT

  public:
    explicit CVezodeviruApp(AppOptions options = {});
    ~CVezodeviruApp() override;

    // False when the program must end (a second instance, a cancelled login, a resource set
    // that cannot be loaded); the process then ends without its main window.
    bool InitInstance();
    // Writes the language back to CommEnv.ini.
    int ExitInstance();

    CMainFrame* mainFrame() const { return frame_.get(); }
    DeviceSession& session() const { return *session_; }
    CWorkerReporter& reporter() const { return *reporter_; }
    int accountLevel() const { return context_ ? context_->accountLevel : 0; }
    const std::string& programFolder() const { return options_.programFolder; }

    ViewContext& Context() override { return *context_; }
    Language LanguageChoice() const override { return language_; }
    void SwitchLanguage(Language language) override;
    void SwitchAccount() override;
    void Inform(const QString& text) override;

    // What a later instance's request does: restore a minimised window, else say so.
    void BringForward();

  private:
    bool LoadLanguageResources();
    bool AcquireSingleInstance();
    void PlaceMainFrame();
    void ApplyFont();

    AppOptions options_;
    Language language_ = Language::Chinese;
    std::unique_ptr<CSingleInstance> instance_;
    std::unique_ptr<CWorkerReporter> reporter_;
    std::unique_ptr<SessionEvents> events_;
    std::unique_ptr<CUartComm> channel_;
    std::unique_ptr<LoadedImages> images_;
    std::unique_ptr<DeviceSession> session_;
    std::unique_ptr<ViewContext> context_;
    std::unique_ptr<CMainFrame> frame_;
    bool exited_ = false;
};

}  // namespace vz::ui
