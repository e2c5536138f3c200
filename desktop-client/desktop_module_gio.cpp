// The desktop module itself: the tool's desktop work over GIO, behind the DesktopModule interface.

#include "desktop-client/desktop_application.hpp"
#include "desktop-client/presenter_freedesktop.hpp"
#include "desktop-client/shell_command.hpp"
#include "desktop-client/url.hpp"
#include "desktop-loader/desktop_module.hpp"

namespace wrenly {
namespace {

class GioDesktopModule final : public DesktopModule {
public:
    std::unique_ptr<NotificationPresenter> makePresenter(PresenterMode mode, std::string& unavailable) override {
        return FreedesktopPresenter::create(mode == PresenterMode::freedesktop
                                                ? FreedesktopPresenter::ServerCheck::upFront
                                                : FreedesktopPresenter::ServerCheck::byDelivery,
                                            unavailable);
    }

    Activation activateApplication(const std::string& desktopEntryId, const std::optional<std::string>& activationToken,
                                   std::string& error) override {
        std::optional<DesktopApplication> application = DesktopApplication::find(desktopEntryId);
        if (!application) return Activation::notInstalled;
        return application->activate(activationToken, error) ? Activation::activated : Activation::launchFailed;
    }

    bool openUrl(const std::string& url, const std::optional<std::string>& activationToken,
                 std::string& error) override {
        std::optional<Url> parsed = Url::parse(url);
        if (!parsed) {
            error = "it is not a URL.";
            return false;
        }
        return wrenly::openUrl(*parsed, activationToken, error);
    }

    bool runShellCommand(const std::string& command, const std::optional<std::string>& activationToken,
                         ShellCommandResult& result, std::string& error) override {
        return wrenly::runShellCommand(command, activationToken, result, error);
    }
};

}  // namespace
}  // namespace wrenly

extern "C" __attribute__((visibility("default"))) wrenly::DesktopModule* wrenly_desktop_module() {
    static wrenly::GioDesktopModule module;
    return &module;
}
