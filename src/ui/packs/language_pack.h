#pragma once

#include <QIcon>
#include <QString>
#include <string_view>
#include <vector>

#include "catalogue/message_catalogue.h"

namespace vz::ui {

// The active resource set of the desktop program. Chinese is built into the program; English
// comes from the binary resource file "./lib/LangENG.rcc", relative to the working directory.
// Both sets hold the same keys. User-interface thread only.
//
// Keys of PackText:
//   "dialog.<dialog>.<control>"   a dialog's control text; control 0 is the dialog's caption
//   "menu.<menu>.<command>"       a menu item of menu 103, 106, 107, 322 or 324
//   "menu.<menu>.popup.<name>"    a popup of a menu: for menu 103 the names file, settings,
//                                 language, view, docking, help; the context menus use "main"
//   "toolbar.<toolbar>"           the toolbar's buttons, command numbers separated by commas,
//                                 0 for a separator
//   "version.product", "version.description"
// Text(id) is the string table (the message catalogue).

// Loads the set of the language and makes it active; the core's message catalogue follows it
// (vz::SetLanguage and the set's string table). English fails when the pack file cannot be
// registered or lacks the string table; the previous set then stays active. Chinese never fails.
bool LoadLanguagePack(Language language);
Language ActivePackLanguage();

// A string table entry of the active set; empty when it has none. The number form is for ids
// that arrive at run time (command prompts, layout tables).
QString Text(int id);
inline QString Text(MessageId id) {
    return Text(id.number());
}
// A key above; empty when the set has none.
QString PackText(std::string_view key);
// The toolbar's buttons in order (0 for a separator).
std::vector<int> ToolbarButtons(int toolbarId);
// The icon of an icon group (103, 314, 315, 317, 319, 323, 326, 327, 328) or of a toolbar
// button or menu command; a null icon when the set has none.
QIcon GroupIcon(int groupId);
QIcon CommandIcon(int commandId);

}  // namespace vz::ui
