#include "agent/remote_posts.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/remote_sender.hpp"
#include "store/group_selection.hpp"
#include "system/log.hpp"
#include "system/percent_escape.hpp"

namespace wrenly {
namespace {

// Outcomes waited for at most at once; beyond it the oldest waiter is dropped.
constexpr std::size_t kMostWaiting = 4096;
// Posts presented at once; the others wait in line.
constexpr int kMostPresenting = 4;

// What ends a notification for whoever waits for it; its name is the outcome's.
bool endsNotification(CentreEvent::Kind kind) {
    return kind != CentreEvent::Kind::delivered && kind != CentreEvent::Kind::shown;
}

Notification remoteNotification(const std::string& machine, const RemoteRequest& request) {
    Notification notification;
    notification.title = request.title;
    notification.subtitle = request.subtitle;
    notification.message = request.message;
    notification.soundName = request.soundName;
    notification.displaySeconds = request.displaySeconds;
    notification.urgency = request.urgency;
    notification.icon = request.icon;
    notification.actions = request.actions;
    notification.sender = remoteSender(machine);
    if (request.group) notification.userInfo[kGroupKey] = remoteGroup(machine, *request.group);
    // As -open stores it: a click opens it, with the desktop's browser, and runs nothing else.
    if (request.open) notification.userInfo[kOpenKey] = addingPercentEscapes(*request.open);
    return notification;
}

/// What a withdrawal takes: the machine's notifications of its group, every one without a group
/// or with "ALL", as -remove takes it.
NotificationSelection selectionOf(const std::string& machine, const RemoteRequest& request) {
    NotificationSelection selection{remoteSender(machine), std::nullopt};
    if (request.group && groupSelection(*request.group)) selection.group = remoteGroup(machine, *request.group);
    return selection;
}

NotificationSelection groupOf(const Notification& notification) {
    std::optional<std::string> group = userInfoValue(notification, kGroupKey);
    return {notification.sender, group};
}

}  // namespace

RemotePosts::RemotePosts(SqliteNotificationStore& store, AgentService::Handler& agent)
    : m_store(store), m_agent(agent) {}

RemotePosts::~RemotePosts() {
    if (m_queued.empty()) return;
    std::size_t kept = 0;
    for (const Queued& queued : m_queued) {
        std::string error;
        if (!queued.posted) {
            // The ending agent shows nothing more; the next one takes off the screen what left.
            if (!m_store.removeNotifications(selectionOf(queued.machine, queued.request),
                                             [](const RemovedNotification&) {}, error)) {
                logFailure("Cannot withdraw the notifications of %s: %s", {queued.machine, error});
            }
            continue;
        }
        Notification notification = remoteNotification(queued.machine, queued.request);
        bool grouped = notification.userInfo.contains(kGroupKey);
        // As a run of the tool without a desktop stores one: its group's earlier ones leave in the
        // same step; what the screen still shows of them the next agent takes off.
        bool stored = m_store.beginImmediate(error) &&
                      (!grouped || m_store.removeNotifications(groupOf(notification), [](const RemovedNotification&) {},
                                                               error)) &&
                      m_store.insertNotification(notification, error) && m_store.commit(error);
        if (!stored) {
            m_store.rollback();
            logFailure("Cannot keep a notification from %s in the centre: %s", {queued.machine, error});
            continue;
        }
        ++kept;
    }
    if (kept > 0) {
        logNotice("The agent ends before it showed %s notifications from other machines; they are kept in the centre.",
                  {std::to_string(kept)});
    }
}

void RemotePosts::post(const std::string& machine, const RemoteRequest& request, PostDone done) {
    carryOut({machine, request, std::move(done), nullptr});
}

void RemotePosts::withdraw(const std::string& machine, const RemoteRequest& request, WithdrawDone done) {
    carryOut({machine, request, nullptr, std::move(done)});
}

void RemotePosts::carryOut(Queued queued) {
    m_queued.push_back(std::move(queued));
    takeNext();
}

void RemotePosts::takeNext() {
    // Whatever the calls below run before they return (a post's answer, a new request) finds the
    // line as it is: each request leaves it before it is carried out.
    while (m_presenting < kMostPresenting && !m_queued.empty()) {
        Queued next = std::move(m_queued.front());
        m_queued.pop_front();
        if (next.posted) {
            present(next.machine, next.request, std::move(next.posted));
        } else {
            withdrawNow(next.machine, next.request, next.withdrawn);
        }
    }
}

void RemotePosts::withdrawNow(const std::string& machine, const RemoteRequest& request, const WithdrawDone& done) {
    std::vector<std::int64_t> shown;
    std::string error;
    bool removed = m_store.removeNotifications(
        selectionOf(machine, request),
        [&](const RemovedNotification& gone) {
            if (gone.serverCopy) shown.push_back(gone.identifier);
        },
        error);
    if (!removed) {
        logFailure("Cannot withdraw the notifications of %s: %s", {machine, error});
        done("the desktop cannot withdraw them: " + error);
        return;
    }
    if (!shown.empty()) m_agent.withdraw(shown, [](const std::string&) {});
    done("");
}

void RemotePosts::presented() {
    --m_presenting;
    takeNext();
}

void RemotePosts::present(const std::string& machine, const RemoteRequest& request, PostDone done) {
    Notification notification = remoteNotification(machine, request);
    bool grouped = notification.userInfo.contains(kGroupKey);
    std::vector<RemovedNotification> groupBefore;
    std::string error;
    // Under way until shown, as a run of the tool delivers: its group stays as it is until then.
    bool stored = m_store.beginImmediate(error) && m_store.removeAbandonedDeliveries(error) &&
                  (!grouped || m_store.readShown(groupOf(notification), groupBefore, error)) &&
                  m_store.insertPendingNotification(notification, error) && m_store.commit(error);
    if (!stored) {
        m_store.rollback();
        logFailure("Cannot keep a notification from %s in the centre: %s", {machine, error});
        done({std::nullopt, "the desktop cannot keep it in its centre: " + error});
        return;
    }
    std::int64_t identifier = notification.identifier.value_or(0);
    ++m_presenting;
    std::vector<std::int64_t> replaced;
    for (const RemovedNotification& before : groupBefore) replaced.push_back(before.identifier);
    if (replaced.size() > kMostNotificationsPerCall) replaced.resize(kMostNotificationsPerCall);
    m_agent.present(identifier, replaced,
                    [this, notification, groupBefore, done = std::move(done)](const PresentResult& result) {
        // Kept in the centre, as a run of the tool keeps one, where nothing can show it now: no
        // server, or an agent that is ending (a post through the broker is the desktop's from
        // the moment it arrived: the broker holds it no more).
        bool kept = result.serverIdentifier || result.failure == PresentFailure::noNotificationServer ||
                    result.failure == PresentFailure::ending;
        std::string error = result.error;
        std::vector<std::int64_t> left;
        auto published = [&](StoreResult<RowOutcome> outcome) {
            if (!outcome) error = outcome.error();
            return outcome.has_value();
        };
        if (kept) {
            // The group as it is now, and the new one delivered, in one step.
            std::vector<RemovedNotification> removed;
            kept = m_store.beginImmediate(error) &&
                   (!notification.userInfo.contains(kGroupKey) ||
                    m_store.removeNotifications(
                        groupOf(notification), [&](const RemovedNotification& gone) { removed.push_back(gone); },
                        error)) &&
                   published(m_store.publishNotification(*notification.identifier)) && m_store.commit(error);
            if (!kept) m_store.rollback();
            for (const RemovedNotification& gone : removed) {
                bool replacedHere = std::any_of(groupBefore.begin(), groupBefore.end(),
                                                [&](const auto& before) { return before.identifier == gone.identifier; });
                if (gone.serverCopy || replacedHere) left.push_back(gone.identifier);
            }
        }
        if (!kept) {
            std::string ignored;
            m_store.removeNotification(*notification.identifier, ignored);
            left.push_back(*notification.identifier);
        }
        if (!left.empty()) m_agent.withdraw(left, [](const std::string&) {});
        if (kept) {
            done({*notification.identifier, ""});
        } else {
            done({std::nullopt, "the desktop cannot show it: " + error});
        }
        presented();
    });
}

void RemotePosts::awaitOutcome(std::int64_t identifier, OutcomeWaiter waiter) {
    m_waiting.insert_or_assign(identifier, Waiting{m_store.identity(), std::move(waiter)});
    while (m_waiting.size() > kMostWaiting) m_waiting.erase(m_waiting.begin());
}

void RemotePosts::centreEvent(const CentreEvent& event) {
    if (!endsNotification(event.kind)) return;
    auto waiting = m_waiting.find(event.identifier);
    if (waiting == m_waiting.end()) return;
    const std::string& store = event.store.empty() ? m_store.identity() : event.store;
    if (waiting->second.store != store) return;
    OutcomeWaiter waiter = std::move(waiting->second.waiter);
    m_waiting.erase(waiting);
    waiter(remoteOutcome(event.identifier, centreEventName(event.kind), event.action));
}

}  // namespace wrenly
