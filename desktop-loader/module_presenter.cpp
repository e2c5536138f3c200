/*
 * Carries presenter calls across the desktop module's C function table. Arguments go over as C
 * values that borrow the caller's strings, and results come back as a return code with a text
 * sink, or later through the two static callbacks. Each callback finds its C++ reply by the user
 * data: a presentation has its own map entry, so several may be under way, while the followed
 * notification has a single slot. Both callbacks take the reply out of its place before they run
 * it.
 */
#include "desktop-loader/module_presenter.hpp"

#include <utility>

#include "desktop-loader/module_values.hpp"

namespace wrenly {

// Runs before the members are destroyed, so a callback made from within this call still finds the
// map and the slot.
ModulePresenter::~ModulePresenter() { m_functions.destroy_presenter(m_presenter); }

void ModulePresenter::present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                              std::function<void(const Presentation& presentation)> reply) {
    const std::uint64_t key = m_nextPresentation++;
    // The module gets this entry's address as user data, which holds because a std::map never
    // moves its elements. The entry is complete before the call below, as the reply may run, and
    // erase it, during that call; `pending` must not be used after it.
    PendingPresentation& pending = m_presentations[key];
    pending = {this, key, std::move(reply)};
    const std::vector<wrenly_withdrawn_notification> values = moduleNotifications(replaced);
    m_functions.present(m_presenter, identifier, values.data(), values.size(), presented, &pending);
}

// Noexcept, as every function that the module calls: should the tool's reply throw, the process
// ends here rather than unwind through the module's frames.
void ModulePresenter::presented(void* userData, const wrenly_presentation* presentation) noexcept {
    auto* pending = static_cast<PendingPresentation*>(userData);
    // Moved out first, as the erase destroys the entry that `pending` points to.
    std::function<void(const Presentation& presentation)> reply = std::move(pending->reply);
    pending->presenter->m_presentations.erase(pending->key);
    Presentation result;
    switch (presentation->outcome) {
        case WRENLY_PRESENTATION_SHOWN:
            result.outcome = Presentation::Outcome::shown;
            break;
        case WRENLY_PRESENTATION_NOT_IN_CENTRE:
            result.outcome = Presentation::Outcome::notInCentre;
            break;
        case WRENLY_PRESENTATION_NO_SERVER:
            result.outcome = Presentation::Outcome::noServer;
            break;
        // A value that this switch does not know counts as a failure.
        default:
            result.outcome = Presentation::Outcome::failed;
            break;
    }
    result.error = textFromModule(presentation->error);
    reply(result);
}

bool ModulePresenter::withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) {
    const std::vector<wrenly_withdrawn_notification> values = moduleNotifications(removed);
    // The sink writes into `error` during the call; a result other than 0 means success.
    return m_functions.withdraw(m_presenter, values.data(), values.size(), moduleSink(error)) != 0;
}

void ModulePresenter::withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) {
    const std::vector<wrenly_withdrawn_notification> values = moduleNotifications(removed);
    m_functions.withdraw_without_answer(m_presenter, values.data(), values.size());
}

bool ModulePresenter::withdrawClicked(const WithdrawnNotification& clicked, const std::optional<std::string>& action,
                                      std::string& error) {
    // The values point into these notifications' strings: they must outlive the call.
    const std::vector<WithdrawnNotification> notifications{clicked};
    const std::vector<wrenly_withdrawn_notification> values = moduleNotifications(notifications);
    // No count is passed, as there is one value. An action of none goes over as null data, which
    // keeps it apart from an empty label.
    return m_functions.withdraw_clicked(m_presenter, values.data(), moduleText(action), moduleSink(error)) != 0;
}

bool ModulePresenter::serverAvailable(std::string& error) {
    return m_functions.server_available(m_presenter, moduleSink(error)) != 0;
}

void ModulePresenter::followNotification(std::int64_t identifier, const std::string& store, OutcomeReply ended) {
    // Stored before the module is asked, so that the callback finds it however early it comes.
    m_followEnded = std::move(ended);
    m_functions.follow_notification(m_presenter, identifier, moduleText(store), followEnded, this);
}

void ModulePresenter::followEnded(void* userData, const wrenly_notification_outcome* outcome) noexcept {
    // Emptying the slot lets the reply run once: a second call finds nothing and returns.
    OutcomeReply ended = std::exchange(static_cast<ModulePresenter*>(userData)->m_followEnded, nullptr);
    if (!ended) return;
    using Kind = NotificationOutcome::Kind;
    NotificationOutcome result;
    switch (outcome->kind) {
        case WRENLY_OUTCOME_CLICKED:
            result.kind = Kind::clicked;
            break;
        case WRENLY_OUTCOME_ACTION:
            result.kind = Kind::action;
            break;
        case WRENLY_OUTCOME_DISMISSED:
            result.kind = Kind::dismissed;
            break;
        case WRENLY_OUTCOME_EXPIRED:
            result.kind = Kind::expired;
            break;
        case WRENLY_OUTCOME_REMOVED:
            result.kind = Kind::removed;
            break;
        default:
            result.kind = Kind::lost;
            break;
    }
    result.action = textFromModule(outcome->action);
    result.error = textFromModule(outcome->error);
    ended(result);
}

}  // namespace wrenly
