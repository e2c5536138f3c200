/*
 * Passes desktop actions on to the C function table of the desktop module and converts between its
 * types and the C++ ones. Strings go out as module texts, failure reasons come back through a sink
 * bound to the caller's string, and status numbers become enum values or bools. A presenter made
 * by the module is wrapped in a ModulePresenter, which works through the same table.
 */
#include "desktop-loader/desktop_module.hpp"

#include "desktop-loader/module_presenter.hpp"
#include "desktop-loader/module_values.hpp"

namespace wrenly {

std::unique_ptr<NotificationPresenter> DesktopModule::makePresenter(PresenterMode mode,
                                                                    std::string& unavailable) const {
    // A mode other than freedesktop asks for the automatic presenter. On null the caller gets no
    // presenter, and `unavailable` is where the module can say why.
    wrenly_presenter* presenter = m_functions.create_presenter(
        mode == PresenterMode::freedesktop ? WRENLY_PRESENTER_FREEDESKTOP : WRENLY_PRESENTER_AUTOMATIC,
        moduleSink(unavailable));
    if (presenter == nullptr) return nullptr;
    return std::make_unique<ModulePresenter>(m_functions, presenter);
}

DesktopModule::Activation DesktopModule::activateApplication(const std::string& desktopEntryId,
                                                             const std::optional<std::string>& activationToken,
                                                             std::string& error) const {
    switch (
        m_functions.activate_application(moduleText(desktopEntryId), moduleText(activationToken), moduleSink(error))) {
        case WRENLY_ACTIVATION_ACTIVATED:
            return Activation::activated;
        case WRENLY_ACTIVATION_NOT_INSTALLED:
            return Activation::notInstalled;
        // A status that is neither of the two above, including one unknown here, counts as a
        // failed launch.
        default:
            return Activation::launchFailed;
    }
}

bool DesktopModule::openUrl(const std::string& url, const std::optional<std::string>& activationToken,
                            std::string& error) const {
    return m_functions.open_url(moduleText(url), moduleText(activationToken), moduleSink(error)) != 0;
}

bool DesktopModule::runShellCommand(const std::string& command, const std::optional<std::string>& activationToken,
                                    ShellCommandResult& result, std::string& error) const {
    // Captures nothing so that it can be passed as a C function pointer; `result` travels as
    // userData instead. The output is copied within the callback, so nothing here relies on the
    // module's memory afterwards. If the module does not call it, `result` keeps its earlier
    // contents.
    auto finished = [](void* userData, const wrenly_shell_command_result* finished) noexcept {
        auto* kept = static_cast<ShellCommandResult*>(userData);
        kept->output = textFromModule(finished->output);
        kept->omittedBytes = finished->omitted_bytes;
        kept->terminationStatus = finished->termination_status;
    };
    return m_functions.run_shell_command(moduleText(command), moduleText(activationToken), finished, &result,
                                         moduleSink(error)) != 0;
}

}  // namespace wrenly
