#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop-loader/presenter.hpp"
#include "desktop-loader/shell_command_result.hpp"

namespace wrenly {

/// What the tool does on the desktop: present through the agent, and carry out a click. It lives
/// in a module of its own (wrenly-notifier/desktop.so, built over GIO) that the tool loads only in
/// a run that needs it, so that the runs that never reach the desktop (the embedded centre,
/// listings, removals, the help) spare the start-up of GIO, GObject and their libraries.
///
/// The module keeps its own copy of the C++ runtime: nothing thrown crosses this interface, and
/// every object it hands out is destroyed through it.
class DesktopModule {
public:
    virtual ~DesktopModule() = default;

    /// As makeNotificationPresenter, for the modes that present.
    virtual std::unique_ptr<NotificationPresenter> makePresenter(PresenterMode mode, std::string& unavailable) = 0;

    enum class Activation { activated, notInstalled, launchFailed };
    /// Starts the application whose desktop entry is DESKTOP_ENTRY_ID.desktop (DesktopApplication).
    virtual Activation activateApplication(const std::string& desktopEntryId,
                                           const std::optional<std::string>& activationToken, std::string& error) = 0;

    /// Hands a valid URL to the user's default handler (openUrl).
    virtual bool openUrl(const std::string& url, const std::optional<std::string>& activationToken,
                         std::string& error) = 0;

    /// As runShellCommand.
    virtual bool runShellCommand(const std::string& command, const std::optional<std::string>& activationToken,
                                 ShellCommandResult& result, std::string& error) = 0;
};

/// The module's one exported function: the module's DesktopModule, which lives as long as the process.
inline constexpr const char* kDesktopModuleEntryPoint = "wrenly_desktop_module";
using DesktopModuleEntryPoint = DesktopModule* (*)();

/// The desktop module installed with the running program, loaded at the first call and kept;
/// none when it cannot be loaded, and then `error` says which file and why.
DesktopModule* desktopModule(std::string& error);

}  // namespace wrenly
