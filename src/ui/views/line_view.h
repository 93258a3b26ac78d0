#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <thread>

#include "jobs/station.h"
#include "jobs/station_board.h"
#include "ui/view_context.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QSpinBox;

namespace vz::ui {

class BrowseEdit;
class CDownloadView;
class CLineTile;
struct LineRun;

// The station's options as the view keeps them in config/LineStation.ini, with the slots the
// operator named (port path to name).
struct LineStationSettings {
    int count = 0;
    int timeoutSeconds = 60;
    bool fastReplies = false;
    bool verifyAfterWrite = false;
    std::string recordsPath;
    std::string logDir;
    std::vector<std::pair<std::string, std::string>> namedSlots;
};
LineStationSettings LoadLineSettings(const std::string& programFolder);
bool SaveLineSettings(const std::string& programFolder, const LineStationSettings& settings);
// The name a slot is offered: "Hub 1 / Port 3" for port 1-1.3, else the port path.
QString ProposedSlotName(const QString& port);

// The production line: the release (a download list kept in LineFileInfo.ini), the station's
// options, and a tile per slot while the station flashes every board that appears.
class CLineView : public OperationView {
    Q_OBJECT
  public:
    static constexpr int kAdd = 32790;
    static constexpr int kDelete = 32791;
    static constexpr int kClear = 32809;
    static constexpr int kSelectAll = 32808;
    static constexpr int kProperties = 32825;
    static constexpr int kStart = 32874;
    static constexpr int kStop = 32875;

    CLineView(ViewContext& ctx, QWidget* parent = nullptr);
    // Stops a running station; its units end and write their records on their own threads.
    ~CLineView() override;

    void OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) const override;

    // True when the station was started.
    bool StartLine();
    void StopLine();
    bool Running() const;
    bool IsBusy() const override { return Running(); }
    void StopWork() override { StopLine(); }

    CDownloadView* release() const { return release_; }
    QSpinBox* countBox() const { return count_; }
    QSpinBox* timeoutBox() const { return timeout_; }
    QCheckBox* fastBox() const { return fast_; }
    QCheckBox* verifyBox() const { return verify_; }
    BrowseEdit* recordsEdit() const { return records_; }
    BrowseEdit* logDirEdit() const { return logDir_; }
    QLabel* countersLabel() const { return counters_; }
    CLineTile* Tile(const QString& port) const;
    QList<CLineTile*> Tiles() const;
    const StationBoard& board() const { return board_; }

    // Names the slot at port (saved at once); an empty name forgets it.
    void NameSlot(const QString& port, const QString& name);
    // What a double-click on a tile opens; false (and a message) when the unit has no log.
    bool OpenUnitLog(const QString& port);

    // Called on this thread with what the station's display was told.
    void ApplyActive(const std::vector<UnitStatus>& units);
    void ApplyEnded(const UnitStatus& unit);
    void ApplyFreed(const std::string& port);
    void ApplyFinished();

  private:
    QWidget* SideScroll(QWidget* panel);
    QWidget* BuildSidePanel();
    QWidget* BuildOptions();
    void LoadSettings();
    LineStationSettings SettingsFromForm() const;
    StationOptions MakeOptions(const LineStationSettings& settings) const;
    bool PrepareFolders(const LineStationSettings& settings);
    void AskSlotName(const QString& port);
    CLineTile* EnsureTile(const std::string& port);
    void LayOutTiles();
    void Refresh();

    ViewContext& ctx_;
    CDownloadView* release_;
    QSpinBox* count_ = nullptr;
    QSpinBox* timeout_ = nullptr;
    QCheckBox* fast_ = nullptr;
    QCheckBox* verify_ = nullptr;
    BrowseEdit* records_ = nullptr;
    BrowseEdit* logDir_ = nullptr;
    QLabel* counters_ = nullptr;
    QWidget* tileArea_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QMap<QString, CLineTile*> tiles_;
    std::vector<std::pair<std::string, std::string>> namedSlots_;
    StationBoard board_;
    QTimer clock_;
    std::chrono::steady_clock::time_point runStart_{};
    std::chrono::steady_clock::duration runLength_{};
    std::shared_ptr<LineRun> run_;
    std::thread thread_;
};

}  // namespace vz::ui
