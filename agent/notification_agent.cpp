#include "agent/notification_agent.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "system/log.hpp"

namespace wrenly {
namespace {

// NotificationClosed reasons.
constexpr std::uint32_t kExpired = 1;
constexpr std::uint32_t kClosedByUser = 2;

// The tool waits 10 s for Present's answer: the agent answers before, so that the tool hears that
// the server is silent rather than a timeout of its own.
constexpr std::chrono::seconds kPresentAnswerLimit{8};
// A copy that a removal left in the store, and that no withdrawal claimed in this time, was left
// by a run that ended before it told the agent (killed, or its delivery abandoned).
constexpr std::chrono::seconds kUnclaimedCopy{30};
// An ending agent waits no longer than this for the server's answers to its own calls.
constexpr std::chrono::seconds kEndingLimit{10};

std::string text(std::int64_t number) { return std::to_string(number); }

// Whether the store recorded the change, `error` filled when not; a notification that is no
// longer there needs none.
bool recordedOrFailure(const StoreResult<RowOutcome>& result, std::string& error) {
    if (!result) error = result.error();
    return result.has_value();
}

GSource* newTimeoutSource(std::chrono::milliseconds interval) {
    using std::chrono::seconds;
    // In whole seconds GLib may wake up for it together with other timers.
    if (interval % seconds(1) == std::chrono::milliseconds(0)) {
        return g_timeout_source_new_seconds(static_cast<guint>(std::chrono::duration_cast<seconds>(interval).count()));
    }
    return g_timeout_source_new(static_cast<guint>(interval.count()));
}

PresentResult failure(PresentFailure kind, std::string error) { return {std::nullopt, kind, std::move(error)}; }

// A timer on the thread-default main context that runs `fire` once, unless dropped before.
GSourcePtr startTimer(std::chrono::milliseconds interval, std::function<void()> fire) {
    using Fire = std::function<void()>;
    GSourcePtr source(newTimeoutSource(interval));
    g_source_set_callback(
        source.get(),
        [](gpointer data) {
            (*static_cast<Fire*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Fire(std::move(fire)), [](gpointer data) { delete static_cast<Fire*>(data); });
    g_source_attach(source.get(), g_main_context_get_thread_default());
    return source;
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
    m_server.setListener(this);
}

NotificationAgent::~NotificationAgent() { m_server.setListener(nullptr); }

void NotificationAgent::showStoredNotifications() {
    std::vector<Notification> shown;
    std::string error;
    if (!m_store.shownNotifications(shown, error)) {
        logFailure("Cannot read the notifications that were shown before: %s", {error});
    }
    for (const Notification& notification : shown) {
        show(notification, notification.serverCopy, notification.identifier, Showing::again, {});
    }
    // After the copies shown again count as in use: only the others leave.
    std::vector<Leaving> leaving;
    takeLeftCopies({}, std::chrono::seconds(0), leaving);
    close(leaving);
    updateIdleTimer();
}

void NotificationAgent::storeFileChanged() { followStoreOrLog(); }

void NotificationAgent::busConnectionClosed() {
    m_connectionClosed = true;
    if (m_state == State::ended) return;
    m_state = State::ended;
    logWarning("The session bus closed the connection; the agent ends.");
    m_endRequest(ExitStatus::failure);
}

void NotificationAgent::stop() { beginEnding(); }

void NotificationAgent::present(std::int64_t identifier, const std::vector<std::int64_t>& replaced,
                                AgentService::PresentReply reply) {
    if (m_state != State::serving) {
        reply(failure(PresentFailure::ending, "the notification agent is ending; the next one shows it"));
        return;
    }
    std::string error;
    StoreResult<std::optional<Notification>> found =
        followStore(error) ? m_store.findNotification(identifier) : StoreFailure(error);
    if (!found) {
        logFailure("Cannot read notification %s from the centre: %s", {text(identifier), found.error()});
        reply(failure(PresentFailure::failed, found.error()));
        return;
    }
    std::optional<Notification>& notification = *found;
    if (!notification) {
        reply(failure(PresentFailure::notInCentre,
                      "notification " + text(identifier) + " is not in the store that the notification agent reads"));
        return;
    }
    std::vector<Leaving> unclaimed;
    takeLeftCopies({}, kUnclaimedCopy, unclaimed);
    close(unclaimed);
    emit(CentreEvent::Kind::delivered, identifier, userInfoValue(*notification, kGroupKey));
    // In place, so that it neither flickers nor moves: its own copy when it is shown already, else
    // the copy of a notification of its group that it replaces.
    std::optional<ServerCopy> replacing;
    std::optional<std::int64_t> whose = identifier;
    if (auto own = findShown(identifier); own != m_shown.end()) {
        replacing = own->second.copy;
    } else if (notification->serverCopy && !copyInUse(*notification->serverCopy, identifier)) {
        replacing = notification->serverCopy;
    }
    for (std::size_t index = 0; !replacing && index < replaced.size(); ++index) {
        replacing = replaceableCopy(*notification, replaced[index]);
        whose = replaced[index];
    }
    show(*notification, replacing, replacing ? whose : std::nullopt, Showing::anew, std::move(reply));
}

std::optional<ServerCopy> NotificationAgent::replaceableCopy(const Notification& notification, std::int64_t replaced) {
    // Only a notification of the same sender and group, as the centre holds it: a caller cannot
    // make it replace another program's notification, nor one of another group.
    std::optional<std::string> group = userInfoValue(notification, kGroupKey);
    if (!group || replaced == notification.identifier) return std::nullopt;
    std::optional<Notification> earlier = m_store.findNotification(replaced).value_or(std::nullopt);
    if (!earlier || earlier->sender != notification.sender || userInfoValue(*earlier, kGroupKey) != group) {
        return std::nullopt;
    }
    auto shown = findShown(replaced);
    std::optional<ServerCopy> copy = shown != m_shown.end() ? std::optional(shown->second.copy) : earlier->serverCopy;
    if (!copy || copyInUse(*copy, replaced)) return std::nullopt;
    return copy;
}

void NotificationAgent::withdraw(const std::vector<std::int64_t>& removed, AgentService::WithdrawReply reply) {
    // Ids of a store that was replaced would name other notifications.
    followStoreOrLog();
    std::vector<std::int64_t> left = leftTheCentre(removed);
    std::vector<Leaving> leaving;
    std::map<std::int64_t, LeftCopy> recorded = takeLeftCopies(left, kUnclaimedCopy, leaving);
    for (std::int64_t identifier : left) {
        auto copy = recorded.find(identifier);
        leftCentre(identifier, copy != recorded.end() ? std::optional(copy->second) : std::nullopt, true, leaving);
    }
    close(leaving, [reply = std::move(reply)] { reply(""); });
}

void NotificationAgent::withdrawClicked(const std::vector<std::int64_t>& clicked,
                                        const std::optional<std::string>& action, AgentService::WithdrawReply reply) {
    followStoreOrLog();
    std::vector<std::int64_t> left = leftTheCentre(clicked);
    std::vector<Leaving> leaving;
    std::map<std::int64_t, LeftCopy> recorded = takeLeftCopies(left, kUnclaimedCopy, leaving);
    std::string refusal;
    for (std::int64_t identifier : left) {
        auto found = recorded.find(identifier);
        std::optional<LeftCopy> copy = found != recorded.end() ? std::optional(found->second) : std::nullopt;
        // A click that the agent started was told when it started; one from elsewhere (wrenly-centre
        // click) is told now, with a button that the notification has, and is no removal either.
        bool told = m_clickedAway.contains(identifier);
        auto shown = findShown(identifier);
        const Shown* known = shown != m_shown.end() ? &shown->second : nullptr;
        const std::vector<std::string>* buttons = known != nullptr ? &known->actions : copy ? &copy->actions : nullptr;
        bool hasButton =
            action && buttons != nullptr && std::find(buttons->begin(), buttons->end(), *action) != buttons->end();
        if (!told && action && !hasButton) {
            logWarning("Refused a click on notification %s with the button \"%s\", which it does not have.",
                       {text(identifier), *action});
            refusal = "notification " + text(identifier) + " has no button \"" + *action + "\"";
            leftCentre(identifier, copy, false, leaving);
            continue;
        }
        if (!told && buttons != nullptr) {
            emit(action ? CentreEvent::Kind::action : CentreEvent::Kind::clicked, identifier,
                 known != nullptr ? known->group : copy->group, action);
            m_clickedAway.insert(identifier);
        }
        leftCentre(identifier, copy, true, leaving);
    }
    close(leaving, [reply = std::move(reply), refusal] { reply(refusal); });
}

std::vector<std::int64_t> NotificationAgent::leftTheCentre(const std::vector<std::int64_t>& identifiers) {
    std::set<std::int64_t> held;
    std::string error;
    if (!m_store.heldNotifications(identifiers, held, error)) {
        logFailure("Cannot read which notifications the centre holds: %s", {error});
        return {};
    }
    std::vector<std::int64_t> left;
    for (std::int64_t identifier : identifiers) {
        if (!held.contains(identifier)) left.push_back(identifier);
    }
    return left;
}

std::map<std::int64_t, LeftCopy> NotificationAgent::takeLeftCopies(const std::vector<std::int64_t>& identifiers,
                                                                   std::optional<std::chrono::seconds> unclaimedFor,
                                                                   std::vector<Leaving>& leaving) {
    std::vector<LeftCopy> taken;
    std::string error;
    if (!m_store.takeLeftCopies(identifiers, unclaimedFor, taken, error)) {
        logFailure("Cannot read the copies of notifications that left the centre: %s", {error});
    }
    std::map<std::int64_t, LeftCopy> named;
    for (LeftCopy& copy : taken) {
        if (std::find(identifiers.begin(), identifiers.end(), copy.identifier) != identifiers.end()) {
            named.emplace(copy.identifier, std::move(copy));
        } else {
            // Left by a run that ended before it told an agent, or while none ran.
            leftCentre(copy.identifier, copy, false, leaving);
        }
    }
    return named;
}

void NotificationAgent::leftCentre(std::int64_t identifier, const std::optional<LeftCopy>& recorded, bool told,
                                   std::vector<Leaving>& leaving) {
    auto shown = findShown(identifier);
    // A notification that took its copy over in place, while its delivery was under way.
    auto successor = std::find_if(m_shown.begin(), m_shown.end(),
                                  [&](const auto& entry) { return entry.second.replaced == identifier; });
    bool underWay = false;
    for (NotifyUnderWay& showing : m_showing) {
        if (showing.identifier == identifier) {
            showing.removedMeanwhile = true;
            underWay = true;
        } else if (showing.replaced == identifier) {
            showing.replacedLeft = true;
            underWay = true;
        }
    }
    if (shown == m_shown.end() && !recorded && successor == m_shown.end() && !underWay) return;

    std::optional<std::string> group;
    if (shown != m_shown.end()) {
        group = shown->second.group;
    } else if (recorded) {
        group = recorded->group;
    } else if (successor != m_shown.end()) {
        group = successor->second.group;
    }
    // A clicked notification leaves by its own click's run, which the click's event told already.
    if (m_clickedAway.erase(identifier) == 0 && told) emit(CentreEvent::Kind::removed, identifier, group);
    if (successor != m_shown.end()) successor->second.replaced.reset();

    std::optional<ServerCopy> copy = recorded ? std::optional(recorded->copy) : std::nullopt;
    std::optional<std::int64_t> replaced;
    bool shownHere = shown != m_shown.end();
    if (shownHere) {
        copy = shown->second.copy;
        replaced = shown->second.replaced;
        m_shown.erase(shown);
    }
    if (copy && !copyInUse(*copy, identifier)) copyLeaves(identifier, *copy, replaced, shownHere, leaving);
}

void NotificationAgent::copyLeaves(std::int64_t identifier, const ServerCopy& copy,
                                   std::optional<std::int64_t> replaced, bool shownHere,
                                   std::vector<Leaving>& leaving) {
    // Its delivery did not end (the tool failed, or was killed): the one it replaced comes back.
    if (replaced) {
        if (std::optional<Notification> earlier = m_store.findNotification(*replaced).value_or(std::nullopt)) {
            show(*earlier, copy, replaced, Showing::again, {});
            return;
        }
    }
    bool listed = std::any_of(leaving.begin(), leaving.end(), [&](const Leaving& other) { return other.copy == copy; });
    if (!listed) leaving.push_back({identifier, copy, shownHere});
}

bool NotificationAgent::copyInUse(const ServerCopy& copy, std::int64_t apartFrom) const {
    return std::any_of(
               m_shown.begin(), m_shown.end(),
               [&](const auto& entry) { return entry.second.copy == copy && entry.second.identifier != apartFrom; }) ||
           std::any_of(m_showing.begin(), m_showing.end(), [&](const NotifyUnderWay& showing) {
               return showing.replacing == copy && showing.identifier != apartFrom;
           });
}

std::map<std::uint32_t, NotificationAgent::Shown>::iterator NotificationAgent::findShown(std::int64_t identifier) {
    return std::find_if(m_shown.begin(), m_shown.end(),
                        [&](const auto& entry) { return entry.second.identifier == identifier; });
}

void NotificationAgent::notificationActivationToken(std::uint32_t serverIdentifier, const std::string& token) {
    auto shown = m_shown.find(serverIdentifier);
    if (shown != m_shown.end()) shown->second.activationToken = token;
}

void NotificationAgent::notificationActionInvoked(std::uint32_t serverIdentifier, const std::string& actionKey) {
    // A click on a notification of a store that was replaced must not run the command of the
    // notification with its id in the new one.
    followStoreOrLog();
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
    std::int64_t identifier = shown->second.identifier;
    // A click's tool removes the notification itself; the server's close that may follow is no dismissal.
    bool clicked = shown->second.clicked;
    bool dismissed = reason == kClosedByUser && !clicked;
    if (!clicked) {
        emit(reason == kExpired ? CentreEvent::Kind::expired : CentreEvent::Kind::dismissed, identifier,
             shown->second.group);
    }
    m_shown.erase(shown);
    std::string error;
    std::vector<LeftCopy> closedAlready;
    // The store keeps the copy of a notification that leaves; this one is gone from the screen already.
    bool recorded = dismissed ? m_store.removeNotification(identifier, error) &&
                                    m_store.takeLeftCopies({identifier}, std::nullopt, closedAlready, error)
                              : recordedOrFailure(m_store.setServerCopy(identifier, std::nullopt), error);
    if (!recorded) logFailure("Cannot record that notification %s was closed: %s", {text(identifier), error});
    updateIdleTimer();
}

void NotificationAgent::notificationServerVanished() {
    // Our own connection closing ends the watch of the server as well; the server may still show
    // everything, for the next agent to take over.
    if (m_connectionClosed || m_shown.empty()) return;
    logWarning("The notification server left the session bus; %s notifications are no longer shown.",
               {text(static_cast<std::int64_t>(m_shown.size()))});
    std::map<std::uint32_t, Shown> gone = std::exchange(m_shown, {});
    for (const auto& [serverIdentifier, shown] : gone) recordNotShown(shown.identifier);
    updateIdleTimer();
}

void NotificationAgent::show(const Notification& notification, std::optional<ServerCopy> replacing,
                             std::optional<std::int64_t> replaced, Showing showing, AgentService::PresentReply reply) {
    std::int64_t identifier = notification.identifier.value_or(0);
    ++m_pendingCalls;
    auto underWay = m_showing.insert(m_showing.end(), NotifyUnderWay{identifier, replacing, replaced, false, false,
                                                                     std::move(reply), nullptr, m_storeGeneration});
    if (underWay->reply) {
        // The tool waits for the answer no longer than this; the Notify goes on, so that the copy
        // that the server shows at last is known, and leaves the screen.
        underWay->answerLimit = startTimer(kPresentAnswerLimit, [underWay] {
            underWay->removedMeanwhile = true;
            std::exchange(underWay->reply,
                          nullptr)(failure(PresentFailure::failed, "the notification server did not answer within " +
                                                                       text(kPresentAnswerLimit.count()) + " s"));
        });
    }
    updateIdleTimer();
    m_server.notify(notification, replacing,
                    [this, notification, underWay, showing](const NotificationServer::NotifyOutcome& outcome) {
                        --m_pendingCalls;
                        NotifyUnderWay answered = std::move(*underWay);
                        m_showing.erase(underWay);
                        answered.answerLimit.reset();
                        notifyAnswered(notification, std::move(answered), showing, outcome);
                        updateIdleTimer();
                    });
}

void NotificationAgent::notifyAnswered(const Notification& notification, NotifyUnderWay showing, Showing kind,
                                       const NotificationServer::NotifyOutcome& outcome) {
    using Outcome = NotificationServer::NotifyOutcome;
    std::int64_t identifier = showing.identifier;
    bool sameStore = showing.storeGeneration == m_storeGeneration;
    bool removed = showing.removedMeanwhile || !sameStore;
    auto answer = [&](const PresentResult& result) {
        if (showing.reply) std::exchange(showing.reply, nullptr)(result);
    };
    if (outcome.kind == Outcome::Kind::replacedCopyGone && kind == Showing::anew && !removed) {
        // The copy went with its server instance: a new copy, from whatever server runs now.
        show(notification, std::nullopt, std::nullopt, kind, std::move(showing.reply));
        return;
    }
    if (outcome.kind != Outcome::Kind::shown) {
        if (outcome.kind != Outcome::Kind::replacedCopyGone) {
            logFailure("The notification server failed to show notification %s: %s", {text(identifier), outcome.error});
        }
        // Nothing changed on the screen: whatever it was to replace stays as it was, unless that
        // left the centre meanwhile; a copy gone with its server instance is forgotten.
        if (outcome.kind == Outcome::Kind::replacedCopyGone) {
            if (sameStore && showing.replaced) recordNotShown(*showing.replaced);
        } else if (showing.replacing && showing.replacedLeft && !copyInUse(*showing.replacing, *showing.replaced)) {
            close({{*showing.replaced, *showing.replacing, true}});
        }
        answer(failure(
            outcome.kind == Outcome::Kind::noServer ? PresentFailure::noNotificationServer : PresentFailure::failed,
            outcome.error));
        return;
    }
    // Recorded before anything else, the answer included: should the agent be killed now,
    // the next one takes this copy over and -remove still reaches it.
    bool held = true;
    if (!removed) {
        StoreResult<RowOutcome> recorded = m_store.setServerCopy(identifier, outcome.copy);
        if (!recorded) logFailure("Cannot record that notification %s is shown: %s", {text(identifier), recorded.error()});
        held = recorded != RowOutcome::notThere;
    }
    std::optional<std::int64_t> replacedInGroup;
    if (showing.replaced != identifier && !showing.replacedLeft) replacedInGroup = showing.replaced;
    // The copy shows this notification now, and no longer what it showed before.
    for (auto entry = m_shown.begin(); entry != m_shown.end();) {
        bool replacedHere = entry->second.copy == outcome.copy || entry->second.copy == showing.replacing ||
                            entry->second.identifier == identifier;
        if (replacedHere && entry->second.identifier == identifier && !replacedInGroup) {
            replacedInGroup = entry->second.replaced;
        }
        entry = replacedHere ? m_shown.erase(entry) : std::next(entry);
    }
    if (removed || !held) {
        answer(failure(PresentFailure::notInCentre,
                       "notification " + text(identifier) + " was removed from the centre while it was shown"));
        // What it replaced comes back where the centre still holds it (its delivery failed).
        std::vector<Leaving> leaving;
        copyLeaves(identifier, outcome.copy, sameStore ? replacedInGroup : std::nullopt, true, leaving);
        close(leaving);
        return;
    }
    std::optional<std::string> group = userInfoValue(notification, kGroupKey);
    m_shown[outcome.copy.identifier] =
        Shown{identifier, outcome.copy, group, notification.actions, false, std::nullopt, replacedInGroup};
    if (outcome.buttonsLeftOut) {
        logWarning(
            "The notification server shows no buttons (it lacks the \"actions\" capability); "
            "notification %s is shown without them.",
            {text(identifier)});
    }
    emit(CentreEvent::Kind::shown, identifier, group);
    answer({outcome.copy.identifier, PresentFailure::failed, ""});
    if (notification.soundName && !outcome.serverPlaysSound && kind == Showing::anew) {
        std::string soundError;
        if (!m_sound.play(*notification.soundName, soundError)) {
            logWarning("Cannot play the sound of notification %s: %s", {text(identifier), soundError});
        }
    }
}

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
            if (!error.empty() && closing.shownHere) {
                logFailure("The notification server failed to take notification %s off the screen: %s",
                           {text(closing.identifier), error});
            }
            if (--*remaining == 0 && *finished) (*finished)();
            updateIdleTimer();
        });
    }
    updateIdleTimer();
}

void NotificationAgent::recordNotShown(std::int64_t identifier) {
    std::string error;
    if (!recordedOrFailure(m_store.setServerCopy(identifier, std::nullopt), error)) {
        logFailure("Cannot record that notification %s was closed: %s", {text(identifier), error});
    }
}

void NotificationAgent::followStoreOrLog() {
    std::string error;
    if (!followStore(error)) logFailure("Cannot read the centre's store: %s", {error});
}

bool NotificationAgent::followStore(std::string& error) {
    std::string previousStore = m_store.identity();
    StoreResult<StoreFile> followed = m_store.followReplacement();
    if (!followed) {
        error = followed.error();
        return false;
    }
    if (*followed == StoreFile::same) return true;
    ++m_storeGeneration;
    m_clickedAway.clear();
    if (m_shown.empty()) return true;
    logNotice("The centre's store was replaced; %s notifications of the one before leave the screen.",
              {text(static_cast<std::int64_t>(m_shown.size()))});
    std::vector<Leaving> leaving;
    for (const auto& [serverIdentifier, shown] : std::exchange(m_shown, {})) {
        // They left the centre with their store; a clicked one was told as clicked already.
        if (!shown.clicked && m_eventSink) {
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
        logFailure("Cannot handle the click on notification %s: %s", {text(shown.identifier), error});
        return;
    }
    shown.clicked = true;
    m_clickedAway.insert(shown.identifier);
    emit(action ? CentreEvent::Kind::action : CentreEvent::Kind::clicked, shown.identifier, shown.group, action);
    ++m_runningClicks;
    updateIdleTimer();
}

void NotificationAgent::beginEnding() {
    if (m_state != State::serving) return;
    m_state = State::ending;
    m_idleTimer.reset();
    // A server that never answers must not keep the agent from ending: what it shows unanswered
    // is lost either way.
    m_endingLimit = startTimer(kEndingLimit, [this] {
        if (m_state != State::ending) return;
        m_state = State::ended;
        m_endRequest(ExitStatus::success);
    });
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
    logReport("Nothing was shown for %s minutes; the agent ends.",
              {text(std::chrono::duration_cast<std::chrono::minutes>(agent->m_idleTime).count())});
    agent->beginEnding();
    return G_SOURCE_REMOVE;
}

}  // namespace wrenly
