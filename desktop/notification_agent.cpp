/*
 * Keeps the notifications on the screen in step with the centre's store, and ends the process when
 * there is nothing left to do. m_shown maps the server's ids to the centre's: show adds an entry
 * once the server has answered, and withdrawals, closes, a vanished server or a replaced store
 * take entries out. Entry points that act on ids first follow the store, because a replaced store
 * gives the same ids to other notifications. Changes to m_shown and to the counts of pending calls
 * and running clicks are followed by updateIdleTimer, which decides whether to wait, to start the
 * timer or to request the end.
 */
#include "desktop/notification_agent.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "system/log.hpp"

namespace wrenly {
namespace {

// NotificationClosed reasons.
constexpr std::uint32_t kExpired = 1;
constexpr std::uint32_t kClosedByUser = 2;

std::string text(std::int64_t number) { return std::to_string(number); }

// 90000 ms is a whole number of seconds and gives a 90 s timer; 1500 ms leaves a remainder of 500
// and gets the millisecond timer.
GSource* newTimeoutSource(std::chrono::milliseconds interval) {
    using std::chrono::seconds;
    // In whole seconds GLib may wake up for it together with other timers.
    if (interval % seconds(1) == std::chrono::milliseconds(0)) {
        return g_timeout_source_new_seconds(static_cast<guint>(std::chrono::duration_cast<seconds>(interval).count()));
    }
    return g_timeout_source_new(static_cast<guint>(interval.count()));
}

AgentService::PresentResult failure(PresentFailure kind, std::string error) {
    return {std::nullopt, kind, std::move(error)};
}

}  // namespace

NotificationAgent::NotificationAgent(NotificationStore& store, NotificationServer& server, NotificationSound& sound,
                                     ClickLauncher& clicks, std::chrono::milliseconds idleTime, NameRelease releaseName,
                                     EndRequest endRequest)
    : m_store(store),
      m_server(server),
      m_sound(sound),
      m_clicks(clicks),
      m_idleTime(idleTime),
      m_releaseName(std::move(releaseName)),
      m_endRequest(std::move(endRequest)) {
    // From here on the server reports tokens, clicks and closes to this object. The destructor
    // takes the listener away again, so the server must outlive the agent.
    m_server.setListener(this);
}

NotificationAgent::~NotificationAgent() { m_server.setListener(nullptr); }

// Takes over what an earlier agent left on the screen, each with its recorded copy as the one to
// replace. Showing::again means no sound, and no new copy when the recorded one is gone. The final
// updateIdleTimer starts the timer when there was nothing to show.
void NotificationAgent::showStoredNotifications() {
    std::vector<UserNotification> shown;
    std::string error;
    if (!m_store.shownNotifications(shown, error)) {
        logFailure("Cannot read the notifications that were shown before: %@", {error});
    }
    for (const UserNotification& notification : shown) {
        show(notification, notification.serverCopy, Showing::again, {}, [](const AgentService::PresentResult&) {});
    }
    updateIdleTimer();
}

void NotificationAgent::storeFileChanged() { followStoreOrLog(); }

void NotificationAgent::busConnectionClosed() {
    // Set even when the agent has ended already, since notificationServerVanished uses it to tell
    // a lost connection from a lost server. The state changes before the request, so no later
    // updateIdleTimer asks for a second end.
    m_connectionClosed = true;
    if (m_state == State::ended) return;
    m_state = State::ended;
    logWarning("The session bus closed the connection; the agent ends.");
    m_endRequest(ExitStatus::failure);
}

void NotificationAgent::stop() { beginEnding(); }

// Brings the store up to date, works out which copies the replaced notifications leave behind, and
// hands both to show. The early failures close those copies before they reply; only the refusal
// while ending leaves them alone.
void NotificationAgent::present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                                AgentService::PresentReply reply) {
    if (m_state != State::serving) {
        reply(failure(PresentFailure::ending, "the notification agent is ending; the next one shows it"));
        return;
    }
    std::optional<UserNotification> notification;
    std::string error;
    bool read = followStore(error) && m_store.findNotification(identifier, notification, error);
    // The group's notifications left the centre whatever happens to this one.
    std::vector<Leaving> leaving = leavingWith(replaced);
    if (!read) {
        logFailure("Cannot read notification %@ from the centre: %@", {text(identifier), error});
        close(leaving);
        reply(failure(PresentFailure::failed, error));
        return;
    }
    if (!notification) {
        close(leaving);
        reply(failure(PresentFailure::notInCentre,
                      "notification " + text(identifier) + " is not in the store that the notification agent reads"));
        return;
    }
    emit(CentreEvent::Kind::delivered, identifier, userInfoValue(*notification, "groupID"));
    // In place, so that it neither flickers nor moves: its own copy when it is shown already, else
    // the copy of a notification that it replaces in its group.
    std::optional<ServerCopy> replacing = takeShownCopy(identifier);
    if (!replacing) replacing = notification->serverCopy;
    if (!replacing && !leaving.empty()) {
        // With 4 and 5 on the screen and 6 replacing both, 6 is drawn over the copy of 4, which
        // therefore leaves the list. The copy of 5 is closed after the server has answered for 6.
        replacing = leaving.front().copy;
        leaving.erase(leaving.begin());
    }
    show(*notification, replacing, Showing::anew, std::move(leaving), std::move(reply));
}

void NotificationAgent::withdraw(const std::vector<WithdrawnNotification>& removed, AgentService::WithdrawReply reply) {
    // Ids of a store that was replaced would name other notifications.
    followStoreOrLog();
    std::vector<Leaving> leaving = leavingWith(removed);
    close(leaving, std::move(reply));
}

void NotificationAgent::withdrawClicked(const std::vector<WithdrawnNotification>& clicked,
                                        const std::optional<std::string>& action, AgentService::WithdrawReply reply) {
    followStoreOrLog();
    // A click that the agent started was told when it started; one from elsewhere (wrenly-centre
    // click) is told now, and is no removal either.
    for (const WithdrawnNotification& notification : clicked) {
        // The agent's own click put the id here in launchToolForClick, so its event is out
        // already. For other clicks the id is inserted below, which keeps leavingWith from telling
        // a removal as well.
        if (m_clickedAway.contains(notification.identifier)) continue;
        auto shown = std::find_if(m_shown.begin(), m_shown.end(), [&](const auto& entry) {
            return entry.second.identifier == notification.identifier;
        });
        emit(action ? CentreEvent::Kind::action : CentreEvent::Kind::clicked, notification.identifier,
             shown != m_shown.end() ? shown->second.group : std::nullopt, action);
        m_clickedAway.insert(notification.identifier);
    }
    std::vector<Leaving> leaving = leavingWith(clicked);
    close(leaving, std::move(reply));
}

// The token is kept until the click that it belongs to, which the server signals afterwards;
// launchToolForClick then uses it up.
void NotificationAgent::notificationActivationToken(std::uint32_t serverIdentifier, const std::string& token) {
    auto shown = m_shown.find(serverIdentifier);
    if (shown != m_shown.end()) shown->second.activationToken = token;
}

void NotificationAgent::notificationActionInvoked(std::uint32_t serverIdentifier, const std::string& actionKey) {
    // A click on a notification of a store that was replaced must not run the command of the
    // notification with its id in the new one.
    followStoreOrLog();
    // Looked up after following the store, which may have emptied m_shown; an iterator from before
    // would dangle.
    auto shown = m_shown.find(serverIdentifier);
    if (shown == m_shown.end()) return;  // another program's notification, on a server that broadcasts
    // A button's key names its label; any other key is the click on the notification itself.
    std::optional<std::string> action;
    const std::vector<std::string>& labels = shown->second.actions;
    for (std::size_t index = 0; index < labels.size(); ++index) {
        if (actionKey == NotificationServer::actionKey(index)) action = labels[index];
    }
    launchToolForClick(shown->second, action);
}

void NotificationAgent::notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) {
    followStoreOrLog();
    auto shown = m_shown.find(serverIdentifier);
    if (shown == m_shown.end()) return;
    // Copied, like `clicked` below, because the entry is erased before the store is updated.
    std::int64_t identifier = shown->second.identifier;
    // A click's tool removes the notification itself; the server's close that may follow is no dismissal.
    bool clicked = shown->second.clicked;
    // A close by the user takes the notification out of the store. After any other close, expiry
    // included, it stays there and merely loses its server copy. Copies that the agent closes
    // itself do not get this far, as their entries leave m_shown beforehand.
    bool dismissed = reason == kClosedByUser && !clicked;
    if (!clicked) {
        emit(reason == kExpired ? CentreEvent::Kind::expired : CentreEvent::Kind::dismissed, identifier,
             shown->second.group);
    }
    m_shown.erase(shown);
    std::string error;
    bool held = false;
    bool recorded = dismissed ? m_store.removeNotification(identifier, error)
                              : m_store.setServerCopy(identifier, std::nullopt, held, error);
    if (!recorded) logFailure("Cannot record that notification %@ was closed: %@", {text(identifier), error});
    updateIdleTimer();
}

void NotificationAgent::notificationServerVanished() {
    // Our own connection closing ends the watch of the server as well; the server may still show
    // everything, for the next agent to take over.
    if (m_connectionClosed || m_shown.empty()) return;
    logWarning("The notification server left the session bus; %@ notifications are no longer shown.",
               {text(static_cast<std::int64_t>(m_shown.size()))});
    // Emptied first, so that m_shown is already right while the store is updated. The
    // notifications stay in the centre; just their server copies are cleared.
    std::map<std::uint32_t, Shown> gone = std::exchange(m_shown, {});
    for (const auto& [serverIdentifier, shown] : gone) recordNotShown(shown.identifier);
    updateIdleTimer();
}

// Sends one notification to the server and finishes the work in the callback: record the copy,
// enter it in m_shown, tell the event, reply, then close what is left in `leaving`. The call
// counts as pending meanwhile, which holds off both the idle timer and the end of the agent.
void NotificationAgent::show(const UserNotification& notification, std::optional<ServerCopy> replacing, Showing showing,
                             std::vector<Leaving> leaving, AgentService::PresentReply reply) {
    std::int64_t identifier = notification.identifier.value_or(0);
    ++m_pendingCalls;
    m_showing.insert(identifier);
    updateIdleTimer();
    using Outcome = NotificationServer::NotifyOutcome;
    m_server.notify(
        notification, replacing,
        [this, notification, identifier, replacing, showing, leaving = std::move(leaving), reply = std::move(reply),
         generation = m_storeGeneration](const Outcome& outcome) mutable {
            --m_pendingCalls;
            m_showing.erase(m_showing.find(identifier));
            // The store may be replaced while the server works: a call sent at generation 3 and
            // answered at generation 4 must not write its copy into the new store, where the id
            // belongs to another notification.
            bool sameStore = generation == m_storeGeneration;
            // Must come before the mark in m_removedMeanwhile is used up, so that a removal during
            // the first attempt still counts for the second. The second attempt replaces nothing
            // and so does not come back here. With Showing::again there is none: the notification
            // is recorded as not shown.
            if (outcome.kind == Outcome::Kind::replacedCopyGone && showing == Showing::anew && sameStore) {
                // The copy went with its server instance: a new copy, from whatever server runs now.
                show(notification, std::nullopt, showing, std::move(leaving), std::move(reply));
                updateIdleTimer();
                return;
            }
            bool removed = m_removedMeanwhile.erase(identifier) > 0 || !sameStore;
            if (outcome.kind != Outcome::Kind::shown) {
                if (outcome.kind != Outcome::Kind::replacedCopyGone) {
                    logFailure("The notification server failed to show notification %@: %@",
                               {text(identifier), outcome.error});
                }
                if (sameStore) recordNotShown(identifier);
                // Whatever it was to replace leaves the screen with it: the tool takes it out of the centre.
                if (replacing && outcome.kind != Outcome::Kind::replacedCopyGone) {
                    leaving.push_back({identifier, *replacing, false});
                }
                close(leaving);
                PresentFailure kind = outcome.kind == Outcome::Kind::noServer ? PresentFailure::noNotificationServer
                                                                              : PresentFailure::failed;
                reply(failure(kind, outcome.error));
                updateIdleTimer();
                return;
            }
            // Recorded before anything else, the answer included: should the agent be killed now,
            // the next one takes this copy over and -remove still reaches it.
            bool held = true;
            std::string error;
            if (!removed && !m_store.setServerCopy(identifier, outcome.copy, held, error)) {
                logFailure("Cannot record that notification %@ is shown: %@", {text(identifier), error});
            }
            // The centre no longer holds the notification, yet the server has just drawn it. It
            // joins the copies that are closed at the end, and the caller learns that it is gone.
            if (removed || !held) {
                leaving.push_back({identifier, outcome.copy, true});
                reply(failure(PresentFailure::notInCentre,
                              "notification " + text(identifier) + " was removed from the centre while it was shown"));
            } else {
                std::optional<std::string> group = userInfoValue(notification, "groupID");
                // Keyed by the server's id, since the server's signals carry that one. When the
                // server reuses the id of a replaced copy, this overwrites the old entry.
                m_shown[outcome.copy.identifier] =
                    Shown{identifier, outcome.copy, group, notification.actions, false, std::nullopt};
                if (outcome.buttonsLeftOut) {
                    logWarning(
                        "The notification server shows no buttons (it lacks the \"actions\" capability); "
                        "notification %@ is shown without them.",
                        {text(identifier)});
                }
                emit(CentreEvent::Kind::shown, identifier, group);
                // The server's id marks success; the failure kind beside it just fills the field.
                reply({outcome.copy.identifier, PresentFailure::failed, ""});
                // Left out when the server plays the sound itself, and for notifications shown
                // again after a restart. The reply has gone out by now, so a sound that fails
                // costs a warning and not the delivery.
                if (notification.soundName && !outcome.serverPlaysSound && showing == Showing::anew) {
                    std::string soundError;
                    if (!m_sound.play(*notification.soundName, soundError)) {
                        logWarning("Cannot play the sound of notification %@: %@", {text(identifier), soundError});
                    }
                }
            }
            close(leaving);
            updateIdleTimer();
        });
}

// Turns removed notifications into the server copies to close, and on the way takes them out of
// m_shown and tells their removal. The caller has to close the result, because the agent no longer
// tracks these copies.
std::vector<NotificationAgent::Leaving> NotificationAgent::leavingWith(
    const std::vector<WithdrawnNotification>& removed) {
    std::vector<Leaving> leaving;
    for (const WithdrawnNotification& notification : removed) {
        auto shown = std::find_if(m_shown.begin(), m_shown.end(), [&](const auto& entry) {
            return entry.second.identifier == notification.identifier;
        });
        // A clicked notification leaves by its own click's run, which the click's event told already.
        if (m_clickedAway.erase(notification.identifier) == 0) {
            emit(CentreEvent::Kind::removed, notification.identifier,
                 shown != m_shown.end() ? shown->second.group : std::nullopt);
        }
        // The server has not yet answered for this one, so its new copy is unknown here. The mark
        // makes the callback in show close the copy as soon as it arrives.
        if (m_showing.contains(notification.identifier)) m_removedMeanwhile.insert(notification.identifier);
        if (std::optional<ServerCopy> copy = takeShownCopy(notification.identifier)) {
            leaving.push_back({notification.identifier, *copy, true});
        } else if (notification.serverCopy) {
            // Shown by an earlier agent, which left it on the screen.
            leaving.push_back({notification.identifier, *notification.serverCopy, false});
        }
    }
    auto sameCopy = [](const Leaving& first, const Leaving& second) { return first.copy == second.copy; };
    // Two notifications may name the same copy, and each copy is to be closed once: A, B, A
    // becomes A, B. Erasing behind `at` leaves the iterator valid.
    for (auto at = leaving.begin(); at != leaving.end(); ++at) {
        leaving.erase(
            std::remove_if(std::next(at), leaving.end(), [&](const Leaving& other) { return sameCopy(*at, other); }),
            leaving.end());
    }
    return leaving;
}

// Searches by the centre's id, which is not the key of the map, and removes the entry. A later
// close signal from the server then finds nothing and is not taken for a dismissal.
std::optional<ServerCopy> NotificationAgent::takeShownCopy(std::int64_t identifier) {
    auto shown = std::find_if(m_shown.begin(), m_shown.end(),
                              [&](const auto& entry) { return entry.second.identifier == identifier; });
    if (shown == m_shown.end()) return std::nullopt;
    ServerCopy copy = shown->second.copy;
    m_shown.erase(shown);
    return copy;
}

// Closes the copies and runs `done`, which may be empty, after the last answer. With three copies
// the shared counter goes 3, 2, 1, 0, and `done` runs at 0; with none it runs at once.
void NotificationAgent::close(const std::vector<Leaving>& leaving, std::function<void()> done) {
    auto remaining = std::make_shared<std::size_t>(leaving.size());
    auto finished = std::make_shared<std::function<void()>>(std::move(done));
    if (leaving.empty()) {
        if (*finished) (*finished)();
        return;
    }
    // Every call is made before any answer is handled, whenever the server answers.
    for (const Leaving& closing : leaving) {
        ++m_pendingCalls;
        m_server.closeNotification(closing.copy, [this, closing, remaining, finished](const std::string& error) {
            --m_pendingCalls;
            // A failed close still counts as answered, so `done` is not held up. For a copy that
            // an earlier agent showed, failure is not logged.
            if (!error.empty() && closing.shownHere) {
                logFailure("The notification server failed to take notification %@ off the screen: %@",
                           {text(closing.identifier), error});
            }
            // Before updateIdleTimer, which may request the end of an ending agent: the caller's
            // answer has to be on its way by then.
            if (--*remaining == 0 && *finished) (*finished)();
            updateIdleTimer();
        });
    }
    updateIdleTimer();
}

void NotificationAgent::recordNotShown(std::int64_t identifier) {
    std::string error;
    bool held = false;
    if (!m_store.setServerCopy(identifier, std::nullopt, held, error)) {
        logFailure("Cannot record that notification %@ was closed: %@", {text(identifier), error});
    }
}

// For callers that can go on without the store: after a failure they work with what the agent knew
// before.
void NotificationAgent::followStoreOrLog() {
    std::string error;
    if (!followStore(error)) logFailure("Cannot read the centre's store: %@", {error});
}

bool NotificationAgent::followStore(std::string& error) {
    // Read before following, because the store gives its new identity afterwards while the
    // removals below concern the old one.
    std::string previousStore = m_store.identity();
    bool replaced = false;
    if (!m_store.followReplacement(replaced, error)) return false;
    if (!replaced) return true;
    // Invalidates the answers still to come in show. The two id sets are cleared because their ids
    // would name other notifications now; m_showing stays, as each pending call takes out its own
    // entry.
    ++m_storeGeneration;
    m_removedMeanwhile.clear();
    m_clickedAway.clear();
    if (m_shown.empty()) return true;
    logNotice("The centre's store was replaced; %@ notifications of the one before leave the screen.",
              {text(static_cast<std::int64_t>(m_shown.size()))});
    std::vector<Leaving> leaving;
    for (const auto& [serverIdentifier, shown] : std::exchange(m_shown, {})) {
        // They left the centre with their store; a clicked one was told as clicked already.
        if (!shown.clicked && m_eventSink) {
            // Bypasses emit, which would stamp the event with the identity of the new store.
            m_eventSink({CentreEvent::Kind::removed, shown.identifier, shown.group, std::nullopt, previousStore});
        }
        leaving.push_back({shown.identifier, shown.copy, true});
    }
    close(leaving);
    return true;
}

void NotificationAgent::emit(CentreEvent::Kind kind, std::int64_t identifier, const std::optional<std::string>& group,
                             const std::optional<std::string>& action) {
    if (m_eventSink) m_eventSink({kind, identifier, group, action, m_store.identity()});
}

// Starts the tool for a click on a shown notification. The entry stays in m_shown until the server
// closes it or the tool has it withdrawn, and the agent does not count as idle while the tool
// runs.
void NotificationAgent::launchToolForClick(Shown& shown, const std::optional<std::string>& action) {
    std::string error;
    bool started = m_clicks.launchToolForClick(
        shown.identifier, std::exchange(shown.activationToken, std::nullopt), action,
        [this] {
            --m_runningClicks;
            updateIdleTimer();
        },
        error);
    if (!started) {
        // Not marked as clicked: the server's close that follows removes it as a dismissal would,
        // rather than leave it in the centre, neither acted on nor removed.
        logFailure("Cannot handle the click on notification %@: %@", {text(shown.identifier), error});
        return;
    }
    shown.clicked = true;
    // The tool removes the notification from the centre and reports back; this mark keeps that
    // report from being told as a second click or as a removal.
    m_clickedAway.insert(shown.identifier);
    emit(action ? CentreEvent::Kind::action : CentreEvent::Kind::clicked, shown.identifier, shown.group, action);
    ++m_runningClicks;
    updateIdleTimer();
}

void NotificationAgent::beginEnding() {
    if (m_state != State::serving) return;
    // Set before the name is released: calls that still arrive are refused by present, and
    // updateIdleTimer switches from idling to ending. A second call returns above.
    m_state = State::ending;
    m_idleTimer.reset();
    m_releaseName([this] {
        m_nameReleased = true;
        updateIdleTimer();
    });
}

void NotificationAgent::updateIdleTimer() {
    if (m_state == State::ending) {
        // Ends once every call that reached it is answered and the server has answered its own.
        if (m_nameReleased && m_pendingCalls == 0) {
            m_state = State::ended;
            m_endRequest(ExitStatus::success);
        }
        return;
    }
    if (m_state == State::ended) return;
    bool idle = m_shown.empty() && m_pendingCalls == 0 && m_runningClicks == 0;
    // A timer that runs already is left alone, so the time counts from the moment the agent became
    // idle and not from the latest update.
    if (idle && !m_idleTimer) {
        m_idleTimer.reset(newTimeoutSource(m_idleTime));
        g_source_set_callback(m_idleTimer.get(), idleTimeReached, this, nullptr);
        g_source_attach(m_idleTimer.get(), g_main_context_get_thread_default());
    } else if (!idle && m_idleTimer) {
        m_idleTimer.reset();
    }
}

gboolean NotificationAgent::idleTimeReached(gpointer data) {
    auto* agent = static_cast<NotificationAgent*>(data);
    agent->m_idleTimer.reset();
    // The cast drops the part below a minute: an idle time of 150 s is logged as 2.
    logReport("Nothing was shown for %@ minutes; the agent ends.",
              {text(std::chrono::duration_cast<std::chrono::minutes>(agent->m_idleTime).count())});
    agent->beginEnding();
    return G_SOURCE_REMOVE;
}

}  // namespace wrenly
