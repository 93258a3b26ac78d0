/*
 * Ties menu command numbers to what they open: a constant table of view rows, each with the level,
 * task and factory for its command, and a switch for the commands that run a modal dialog instead.
 * The two sets of numbers do not overlap, so a command found by one lookup gets null from the
 * other. A row's factory pointer builds the view.
 */
#include "ui/shell/view_table.h"

#include <array>

#include "protocol/session_context.h"
#include "ui/views/about_dialog.h"
#include "ui/views/download_view.h"
#include "ui/views/erase_view.h"
#include "ui/views/extract_view.h"
#include "ui/views/gen_partition_view.h"
#include "ui/views/get_info_view.h"
#include "ui/views/line_view.h"
#include "ui/views/merge_view.h"
#include "ui/views/tloader_addr_dialog.h"
#include "ui/views/upload_view.h"

namespace vz::ui {

namespace {

// Gives the views' constructors one plain function signature, so that a row can hold a pointer to
// it; View must derive from OperationView and be constructible from (ctx, parent).
template <typename View>
std::unique_ptr<OperationView> Make(ViewContext& ctx, QWidget* parent) {
    return std::make_unique<View>(ctx, parent);
}

// A view that comes later is one factory in its row.
const std::array<ViewSlot, 8> kSlots{{
    {32776, 315, msg::kVersionDownloadTitle, 0, true, task_mode::kDownload,
     Deactivation::StopOwnSession, &Make<CDownloadView>},
    {32777, 317, msg::kImageUploadTitle, 2, true, task_mode::kUploadJob,
     Deactivation::StopOwnSession, &Make<CUploadView>},
    {32805, 326, msg::kErasePartitionsTitle, 1, true, task_mode::kErase,
     Deactivation::StopOwnSession, &Make<CEraseView>},
    {32799, 323, msg::kCombineImagesTitle, 0, true, task_mode::kMergeSplit, Deactivation::None,
     &Make<CMergeView>},
    {32843, 328, msg::kSplitFileTitle, 0, true, task_mode::kMergeSplit, Deactivation::None,
     &Make<CExtractView>},
    {32864, 329, msg::kGeneratePartitionTitle, 1, true, task_mode::kNone, Deactivation::None,
     &Make<CGenPartitionView>},
    // Handled, but offered by no menu and not opened with the level's views.
    {32806, 327, msg::kGetInfoTitle, 1, false, task_mode::kGetInfo, Deactivation::StopOwnSession,
     &Make<CGetInfoView>},
    // Opened from the menu only: a line runs on a station of its own, not at every login.
    {32870, 332, msg::kLineViewTitle, 1, false, task_mode::kNone, Deactivation::None,
     &Make<CLineView>},
}};

void RunTLoaderDialog(ViewContext& ctx, QWidget* parent) {
    CTLoaderAddrDialog dialog(ctx, parent);
    dialog.exec();
}

void RunAboutDialog(ViewContext&, QWidget* parent) {
    CAboutDialog dialog(parent);
    dialog.exec();
}

}  // namespace

// Row order matters at start: a level 1 login opens 32776, 32805, 32799, 32843 and 32864, passing
// over 32777 (level 2) and the rows with atLogin false.
std::span<const ViewSlot> ViewSlots() {
    return kSlots;
}

// The first match wins, so a command belongs in one row only; the result points into the constant
// table and is not the caller's to free.
const ViewSlot* FindViewSlot(int command) {
    for (const ViewSlot& slot : kSlots) {
        if (slot.command == command) return &slot;
    }
    return nullptr;
}

DialogRunner FindDialogRunner(int command) {
    switch (command) {
        case 32855:
            return &RunTLoaderDialog;
        case 57664:
            return &RunAboutDialog;
        default:
            return nullptr;
    }
}

}  // namespace vz::ui
