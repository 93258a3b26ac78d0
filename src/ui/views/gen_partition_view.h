#pragma once

#include "ui/view_context.h"

namespace vz::ui {

class BrowseEdit;

// The partition generator view: turns a partition description INI into a partition table
// file, on the user-interface thread. Controls: "editConfig" (1054), "editOutput" (1055).
class CGenPartitionView : public OperationView {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 365;
    static constexpr int kGenerateCommand = 32844;

    CGenPartitionView(ViewContext& ctx, QWidget* parent = nullptr);

    void OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) const override;

    // The generate command; true when the file was written.
    bool Generate();
    int busy() const { return busy_; }

  signals:
    void generated(bool ok);

  private:
    ViewContext& ctx_;
    BrowseEdit* config_;
    BrowseEdit* output_;
    int busy_ = 0;
};

}  // namespace vz::ui
