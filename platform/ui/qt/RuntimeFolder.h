#pragma once
// Qt makes the folder $XDG_RUNTIME_DIR names as its application starts (mode 0700, wherever
// that is, a relative path in the folder the program was started from): before the program's
// own rules for its folders could refuse it. Every QApplication made here is made after
// `keepRefusedRuntimeFolderFromQt`. Main thread, before Qt starts.

#include <string>

namespace ui::qt {

// When $XDG_RUNTIME_DIR is set to a folder the folder rules refuse
// (`foundation::Paths::folderProblem`: a relative path, a folder another user owns or may
// change), Qt is not given it: the variable then names the session's folder the system made
// (/run/user/<uid>) when that is this user's alone, else it is taken away and Qt takes its own
// default (which it checks is this user's alone). Nothing is made. Returns
// why the value was refused, naming it; empty when it was not (or was not set).
[[nodiscard]] std::string keepRefusedRuntimeFolderFromQt();

}  // namespace ui::qt
