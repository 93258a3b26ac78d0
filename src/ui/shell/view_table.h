#pragma once

#include <QWidget>
#include <memory>
#include <span>

#include "catalogue/message_id.h"
#include "ui/view_context.h"

namespace vz::ui {

// What a view frame does to a running session when it loses MDI activation.
enum class Deactivation {
    None,
    StopOwnSession,  // the view's stop request (StopRequest::ForView of its task)
};

using ViewFactory = std::unique_ptr<OperationView> (*)(ViewContext&, QWidget*);

struct ViewSlot {
    int command;        // the open-or-activate command
    int frameId;        // frame and toolbar resource
    MessageId titleId;  // the frame's caption
    int minLevel;       // lowest account level whose menu enables it
    bool atLogin;       // opened with the views of the level
    TaskMode taskMode;  // the session it runs while the gate is taken
    Deactivation deactivation;
    ViewFactory create;  // null while the view is not part of the build
};

// Every operation view in the order the views of a level are opened.
std::span<const ViewSlot> ViewSlots();
const ViewSlot* FindViewSlot(int command);

// A menu command served by a modal dialog of the views' library; null while not built.
using DialogRunner = void (*)(ViewContext&, QWidget* parent);
DialogRunner FindDialogRunner(int command);

}  // namespace vz::ui
