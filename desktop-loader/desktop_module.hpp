#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop-loader/desktop_module_interface.h"
#include "desktop-loader/presenter.hpp"
#include "desktop-loader/shell_command_result.hpp"

namespace wrenly {

/// What the tool does on the desktop: present through the agent, and carry out a click. It lives
/// in a module of its own (wrenly-notifier/desktop.so, built over GIO) that the tool loads only in
/// a run that needs it, so that the runs that never reach the desktop (the embedded centre,
/// listings, removals, the help) spare the start-up of GIO, GObject and their libraries.
///
/// The tool's side of the module's C interface (desktop_module_interface.h): it turns the calls
/// into plain values and back, so that no C++ object crosses.
class DesktopModule {
public:
    /// The table must outlive the DesktopModule.
    explicit DesktopModule(const wrenly_desktop_module_functions& functions) : m_functions(functions) {}

    /// As makeNotificationPresenter, for the modes that present.
    std::unique_ptr<NotificationPresenter> makePresenter(PresenterMode mode, std::string& unavailable) const;

    enum class Activation { activated, notInstalled, launchFailed };
    /// Starts the application whose desktop entry is DESKTOP_ENTRY_ID.desktop (DesktopApplication).
    Activation activateApplication(const std::string& desktopEntryId, const std::optional<std::string>& activationToken,
                                   std::string& error) const;

    /// Hands a valid URL to the user's default handler (openUrl).
    bool openUrl(const std::string& url, const std::optional<std::string>& activationToken, std::string& error) const;

    /// As runShellCommand.
    bool runShellCommand(const std::string& command, const std::optional<std::string>& activationToken,
                         ShellCommandResult& result, std::string& error) const;

private:
    const wrenly_desktop_module_functions& m_functions;
};

/// The desktop module installed with the running program, loaded at the first call and kept;
/// none when it cannot be loaded, or is of another build, and then `error` says which file and why.
const DesktopModule* desktopModule(std::string& error);

}  // namespace wrenly
