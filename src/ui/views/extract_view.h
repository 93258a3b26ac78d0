#pragma once

#include <QString>
#include <memory>
#include <thread>
#include <vector>

#include "formats/combined_image.h"
#include "ui/view_context.h"

namespace vz::ui {

class BrowseEdit;

// The split view: collects a combined image and a target folder, checks them and runs the
// split job on a thread of its own. Controls: "editSource" (1055), "editTarget" (1054).
class CExtractView : public OperationView {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 329;
    static constexpr int kStartCommand = 32842;

    CExtractView(ViewContext& ctx, QWidget* parent = nullptr);
    // A running job is not waited for; it finishes on its own and reports nothing to the view.
    ~CExtractView() override;

    void OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) const override;

    // The start command; false when a check failed or the job could not be started.
    bool Start();

    int busy() const;
    int done() const;
    // The blocks of the last split; only meaningful while no job runs.
    std::vector<CombinedImageEntry> parts() const;

    // True when the folder can take the split's files.
    static bool IsUsableTargetFolder(const std::string& folder);

  signals:
    // The job has ended (after the flags were reset); ok when every part was written.
    void splitFinished(bool ok);

  private:
    struct Job;
    void JobEnded(bool ok);

    ViewContext& ctx_;
    BrowseEdit* source_;
    BrowseEdit* target_;
    std::shared_ptr<Job> job_;
    std::thread thread_;
};

}  // namespace vz::ui
