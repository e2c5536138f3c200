#pragma once

#include <cstdint>
#include <map>

#include "desktop-loader/desktop_module_interface.h"
#include "desktop-loader/presenter.hpp"

namespace wrenly {

/// A presenter of the desktop module, reached through its C interface; destroys it with itself.
class ModulePresenter final : public NotificationPresenter {
public:
    /// `presenter` was made by the module whose functions these are, which outlive it.
    ModulePresenter(const wrenly_desktop_module_functions& functions, wrenly_presenter* presenter)
        : m_functions(functions), m_presenter(presenter) {}
    ~ModulePresenter() override;
    ModulePresenter(const ModulePresenter&) = delete;
    ModulePresenter& operator=(const ModulePresenter&) = delete;

    void present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                 std::function<void(const Presentation& presentation)> reply) override;
    bool withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) override;
    void withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) override;
    bool withdrawClicked(const WithdrawnNotification& clicked, const std::optional<std::string>& action,
                         std::string& error) override;
    bool serverAvailable(std::string& error) override;
    void followNotification(std::int64_t identifier, const std::string& store, OutcomeReply ended) override;

private:
    // A presentation under way: the user data of its reply, kept here until the reply runs so that
    // the module holds no allocation of the tool's.
    struct PendingPresentation {
        ModulePresenter* presenter;
        std::uint64_t key;
        std::function<void(const Presentation& presentation)> reply;
    };
    static void presented(void* userData, const wrenly_presentation* presentation) noexcept;
    static void followEnded(void* userData, const wrenly_notification_outcome* outcome) noexcept;

    const wrenly_desktop_module_functions& m_functions;
    wrenly_presenter* m_presenter;  // the module's, destroyed through it
    std::map<std::uint64_t, PendingPresentation> m_presentations;
    std::uint64_t m_nextPresentation = 0;
    OutcomeReply m_followEnded;
};

}  // namespace wrenly
