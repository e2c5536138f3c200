#pragma once

#include <string>

namespace wrenly {

/// The entry point `entryPoint` of the module at `path` (`kind` names it in messages: "desktop
/// module"), loaded for the rest of the process; none when it is missing, when someone other
/// than root and the user could have put it there or could change it (logged once, with the part
/// and why), or when it does not load or has no such entry point, and then `error` says which.
/// `loaded` is the canonical path that was loaded, for messages.
void* trustedModuleEntryPoint(const std::string& path, const std::string& kind, const char* entryPoint,
                              std::string& loaded, std::string& error);

/// The path of the desktop module that the build or the install recorded in this program; the
/// broker module lies beside it.
std::string recordedModulePath();

/// The file `name` in the directory of the recorded desktop module: the broker module, and
/// wrenly-centre-session.
std::string besideRecordedModule(const char* name);

}  // namespace wrenly
