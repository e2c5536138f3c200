#include "agent/notification_agent.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "agent/main_loop_call.hpp"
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

PresentResult failure(PresentFailure kind, std::string error) { return {std::nullopt, kind, std::move(error)}; }

void answerEach(std::vector<AgentService::PresentReply>& replies, const PresentResult& result) {
    for (AgentService::PresentReply& reply : std::exchange(replies, {})) reply(result);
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

struct NotificationAgent::Closing {
    std::size_t remaining = 0;  // calls not answered yet
    std::function<void()> done;
};

void NotificationAgent::showStoredNotifications() {
    std::vector<Notification> shown;
    std::string error;
    if (!m_store.shownNotifications(shown, error)) {
        logFailure("Cannot read the notifications that were shown before: %s", {error});
    }
    for (const Notification& notification : shown) {
        ask(notification, notification.serverCopy, notification.identifier, Showing::again, {});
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
    if (auto own = findShown(identifier); own != m_entries.end()) {
        replacing = own->second.copy;
    } else if (notification->serverCopy && !copyInUse(*notification->serverCopy, identifier)) {
        replacing = notification->serverCopy;
    }
    for (std::size_t index = 0; !replacing && index < replaced.size(); ++index) {
        replacing = replaceableCopy(*notification, replaced[index]);
        whose = replaced[index];
    }
    ask(*notification, replacing, replacing ? whose : std::nullopt, Showing::anew, std::move(reply));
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
    std::optional<ServerCopy> copy = shown != m_entries.end() ? shown->second.copy : earlier->serverCopy;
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
        leftCentre(identifier, copy != recorded.end() ? std::optional(copy->second) : std::nullopt, Tell::removal,
                   leaving);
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
        auto entry = findEntry(identifier);
        bool told = entry != m_entries.end() && entry->second.stage == Stage::clicked;
        auto shown = findShown(identifier);
        const Entry* known = shown != m_entries.end() ? &shown->second : nullptr;
        const std::vector<std::string>* buttons = known != nullptr ? &known->actions : copy ? &copy->actions : nullptr;
        bool hasButton =
            action && buttons != nullptr && std::find(buttons->begin(), buttons->end(), *action) != buttons->end();
        if (!told && action && !hasButton) {
            logWarning("Refused a click on notification %s with the button \"%s\", which it does not have.",
                       {text(identifier), *action});
            refusal = "notification " + text(identifier) + " has no button \"" + *action + "\"";
            leftCentre(identifier, copy, Tell::nothing, leaving);
            continue;
        }
        if (!told && buttons != nullptr) {
            emit(action ? CentreEvent::Kind::action : CentreEvent::Kind::clicked, identifier,
                 known != nullptr ? known->group : copy->group, action);
            leftCentre(identifier, copy, Tell::nothing, leaving);
            continue;
        }
        leftCentre(identifier, copy, Tell::removal, leaving);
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
            leftCentre(copy.identifier, copy, Tell::nothing, leaving);
        }
    }
    return named;
}

void NotificationAgent::leftCentre(std::int64_t identifier, const std::optional<LeftCopy>& recorded, Tell tell,
                                   std::vector<Leaving>& leaving) {
    auto entry = findEntry(identifier);
    // A notification that took its copy over in place, while its delivery was under way.
    auto successor = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& other) {
        return other.first.store == m_storeGeneration && other.second.copy && other.second.replaced == identifier;
    });
    bool underWay = entry != m_entries.end() && entry->second.asking;
    for (auto& [key, other] : m_entries) {
        if (key.store == m_storeGeneration && key.identifier != identifier && other.asking &&
            other.asking->replaced == identifier) {
            other.asking->replacedLeft = true;
            underWay = true;
        }
    }
    bool shownHere = entry != m_entries.end() && entry->second.copy;
    bool clickedHere = entry != m_entries.end() && entry->second.stage == Stage::clicked;
    if (!shownHere && !recorded && successor == m_entries.end() && !underWay) {
        // Clicked here and closed by the server already: its click's run took it out, as it was to.
        if (clickedHere) m_entries.erase(entry);
        return;
    }

    std::optional<std::string> group;
    if (shownHere) {
        group = entry->second.group;
    } else if (recorded) {
        group = recorded->group;
    } else if (successor != m_entries.end()) {
        group = successor->second.group;
    }
    // A clicked notification leaves by its own click's run, which the click's event told already.
    if (!clickedHere && tell == Tell::removal) emit(CentreEvent::Kind::removed, identifier, group);
    if (successor != m_entries.end()) successor->second.replaced.reset();

    std::optional<ServerCopy> copy = recorded ? std::optional(recorded->copy) : std::nullopt;
    std::optional<std::int64_t> replaced;
    if (shownHere) {
        copy = entry->second.copy;
        replaced = entry->second.replaced;
    }
    if (entry != m_entries.end()) {
        if (entry->second.asking) {
            abandon(entry->second);
        } else {
            m_entries.erase(entry);
        }
    }
    if (copy && !copyInUse(*copy, identifier)) copyLeaves(identifier, *copy, replaced, shownHere, leaving);
}

void NotificationAgent::copyLeaves(std::int64_t identifier, const ServerCopy& copy,
                                   std::optional<std::int64_t> replaced, bool shownHere,
                                   std::vector<Leaving>& leaving) {
    // Its delivery did not end (the tool failed, or was killed): the one it replaced comes back.
    if (replaced) {
        if (std::optional<Notification> earlier = m_store.findNotification(*replaced).value_or(std::nullopt)) {
            ask(*earlier, copy, replaced, Showing::again, {});
            return;
        }
    }
    bool listed = std::any_of(leaving.begin(), leaving.end(), [&](const Leaving& other) { return other.copy == copy; });
    if (!listed) leaving.push_back({identifier, copy, shownHere});
}

bool NotificationAgent::copyInUse(const ServerCopy& copy, std::int64_t apartFrom) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& other) {
        const auto& [key, entry] = other;
        return key.identifier != apartFrom && (entry.copy == copy || (entry.asking && entry.asking->replacing == copy));
    });
}

NotificationAgent::Entries::iterator NotificationAgent::findEntry(std::int64_t identifier) {
    return m_entries.find({m_storeGeneration, identifier});
}

NotificationAgent::Entries::iterator NotificationAgent::findShown(std::int64_t identifier) {
    auto entry = findEntry(identifier);
    return entry != m_entries.end() && entry->second.copy ? entry : m_entries.end();
}

NotificationAgent::Entries::iterator NotificationAgent::findByServerIdentifier(std::uint32_t serverIdentifier) {
    return std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& other) {
        return other.second.copy && other.second.copy->identifier == serverIdentifier;
    });
}

std::size_t NotificationAgent::shownCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const auto& other) { return other.second.copy; }));
}

void NotificationAgent::notificationActivationToken(std::uint32_t serverIdentifier, const std::string& token) {
    auto shown = findByServerIdentifier(serverIdentifier);
    if (shown != m_entries.end()) shown->second.activationToken = token;
}

void NotificationAgent::notificationActionInvoked(std::uint32_t serverIdentifier, const std::string& actionKey) {
    // A click on a notification of a store that was replaced must not run the command of the
    // notification with its id in the new one.
    followStoreOrLog();
    auto shown = findByServerIdentifier(serverIdentifier);
    if (shown == m_entries.end()) return;  // another program's notification, on a server that broadcasts
    // A button's key names its label; any other key is the click on the notification itself.
    std::optional<std::string> action;
    const std::vector<std::string>& labels = shown->second.actions;
    for (std::size_t index = 0; index < labels.size(); ++index) {
        if (actionKey == NotificationServer::actionKey(index)) action = labels[index];
    }
    launchToolForClick(shown->second, shown->first.identifier, action);
}

void NotificationAgent::notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) {
    followStoreOrLog();
    auto shown = findByServerIdentifier(serverIdentifier);
    if (shown == m_entries.end()) return;
    std::int64_t identifier = shown->first.identifier;
    // A click's tool removes the notification itself; the server's close that may follow is no dismissal.
    bool clicked = shown->second.stage == Stage::clicked;
    bool dismissed = reason == kClosedByUser && !clicked;
    if (!clicked) {
        emit(reason == kExpired ? CentreEvent::Kind::expired : CentreEvent::Kind::dismissed, identifier,
             shown->second.group);
    }
    copyLost(shown);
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
    std::size_t shown = shownCount();
    if (m_connectionClosed || shown == 0) return;
    logWarning("The notification server left the session bus; %s notifications are no longer shown.",
               {text(static_cast<std::int64_t>(shown))});
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        auto next = std::next(entry);
        if (entry->second.copy) {
            recordNotShown(entry->first.identifier);
            copyLost(entry);
        }
        entry = next;
    }
    updateIdleTimer();
}

void NotificationAgent::ask(const Notification& notification, std::optional<ServerCopy> replacing,
                            std::optional<std::int64_t> replaced, Showing showing, AgentService::PresentReply reply) {
    EntryKey key{m_storeGeneration, notification.identifier.value_or(0)};
    Entry& entry = m_entries[key];
    bool underWay = entry.asking.has_value();
    if (!underWay) entry.asking.emplace(Asking{std::move(replacing), replaced, false, showing, {}, nullptr});
    if (showing == Showing::anew) entry.asking->showing = Showing::anew;
    if (reply) entry.asking->replies.push_back(std::move(reply));
    limitTheWait(key);
    if (!underWay) sendNotify(key, notification);
}

void NotificationAgent::limitTheWait(const EntryKey& key) {
    Asking& asking = *m_entries.at(key).asking;
    if (asking.replies.empty() || asking.answerLimit) return;
    // The tool waits for the answer no longer than this; the Notify goes on, so that the copy
    // that the server shows at last is known, and leaves the screen.
    asking.answerLimit = runOnMainLoop([this, key] { answerLimitReached(key); }, kPresentAnswerLimit);
}

void NotificationAgent::sendNotify(const EntryKey& key, const Notification& notification) {
    ++m_pendingCalls;
    updateIdleTimer();
    m_server.notify(notification, m_entries.at(key).asking->replacing,
                    [this, key, notification](const NotificationServer::NotifyOutcome& outcome) {
                        --m_pendingCalls;
                        notifyAnswered(key, notification, outcome);
                        updateIdleTimer();
                    });
}

void NotificationAgent::answerLimitReached(const EntryKey& key) {
    auto entry = m_entries.find(key);
    if (entry == m_entries.end() || !entry->second.asking) return;
    answerEach(entry->second.asking->replies,
               failure(PresentFailure::failed, "the notification server did not answer within " +
                                                   text(kPresentAnswerLimit.count()) + " s"));
    abandon(entry->second);
}

void NotificationAgent::copyLost(Entries::iterator entry) {
    entry->second.copy.reset();
    if (entry->second.stage == Stage::shown && entry->second.asking) entry->second.stage = Stage::asked;
    forgetIfSettled(entry);
}

void NotificationAgent::abandon(Entry& entry) {
    entry.stage = Stage::abandoned;
    entry.copy.reset();
}

void NotificationAgent::forgetIfSettled(Entries::iterator entry) {
    const Entry& settled = entry->second;
    if (settled.asking || settled.copy || settled.stage == Stage::clicked) return;
    m_entries.erase(entry);
}

void NotificationAgent::notifyAnswered(const EntryKey& key, const Notification& notification,
                                       const NotificationServer::NotifyOutcome& outcome) {
    using Outcome = NotificationServer::NotifyOutcome;
    // An entry stays while its Notify is under way.
    auto entry = m_entries.find(key);
    if (entry == m_entries.end() || !entry->second.asking) return;
    Asking asking = std::move(*entry->second.asking);
    entry->second.asking.reset();
    asking.answerLimit.reset();
    switch (outcome.kind) {
        case Outcome::Kind::shown:
            notificationShown(entry, std::move(asking), notification, outcome);
            return;
        case Outcome::Kind::replacedCopyGone:
            replacedCopyGone(entry, std::move(asking), notification, outcome.error);
            return;
        case Outcome::Kind::noServer:
        case Outcome::Kind::failed:
            notifyFailed(entry, std::move(asking), outcome);
            return;
    }
}

void NotificationAgent::replacedCopyGone(Entries::iterator entry, Asking asking, const Notification& notification,
                                         const std::string& error) {
    bool abandoned = entry->second.stage == Stage::abandoned;
    if (asking.showing == Showing::anew && !abandoned) {
        // The copy went with its server instance: a new copy, from whatever server runs now.
        entry->second.asking.emplace(Asking{std::nullopt, std::nullopt, false, Showing::anew,
                                            std::move(asking.replies), nullptr});
        limitTheWait(entry->first);
        sendNotify(entry->first, notification);
        return;
    }
    // Nothing changed on the screen; a copy gone with its server instance is forgotten.
    if (entry->first.store == m_storeGeneration && asking.replaced) recordNotShown(*asking.replaced);
    answerEach(asking.replies, failure(PresentFailure::failed, error));
    forgetIfSettled(entry);
}

void NotificationAgent::notifyFailed(Entries::iterator entry, Asking asking,
                                     const NotificationServer::NotifyOutcome& outcome) {
    using Outcome = NotificationServer::NotifyOutcome;
    logFailure("The notification server failed to show notification %s: %s",
               {text(entry->first.identifier), outcome.error});
    // Nothing changed on the screen: whatever it was to replace stays as it was, unless that left
    // the centre meanwhile.
    if (asking.replacing && asking.replacedLeft && !copyInUse(*asking.replacing, *asking.replaced)) {
        close({{*asking.replaced, *asking.replacing, true}});
    }
    answerEach(asking.replies,
               failure(outcome.kind == Outcome::Kind::noServer ? PresentFailure::noNotificationServer
                                                               : PresentFailure::failed,
                       outcome.error));
    forgetIfSettled(entry);
}

void NotificationAgent::notificationShown(Entries::iterator entry, Asking asking, const Notification& notification,
                                          const NotificationServer::NotifyOutcome& outcome) {
    const ServerCopy& copy = outcome.copy;
    std::int64_t identifier = entry->first.identifier;
    bool sameStore = entry->first.store == m_storeGeneration;
    bool removed = entry->second.stage == Stage::abandoned;
    // Recorded before anything else, the answer included: should the agent be killed now,
    // the next one takes this copy over and -remove still reaches it.
    bool held = true;
    if (!removed) {
        StoreResult<RowOutcome> recorded = m_store.setServerCopy(identifier, copy);
        if (!recorded) logFailure("Cannot record that notification %s is shown: %s", {text(identifier), recorded.error()});
        held = recorded != RowOutcome::notThere;
    }
    std::optional<std::int64_t> replacedInGroup;
    if (asking.replaced != identifier && !asking.replacedLeft) replacedInGroup = asking.replaced;
    if (entry->second.copy && !replacedInGroup) replacedInGroup = entry->second.replaced;
    // The copy shows this notification now, and no longer what it showed before.
    for (auto other = m_entries.begin(); other != m_entries.end();) {
        auto next = std::next(other);
        const std::optional<ServerCopy>& showing = other->second.copy;
        if (other != entry && showing && (showing->identifier == copy.identifier || showing == asking.replacing)) {
            copyLost(other);
        }
        other = next;
    }
    if (removed || !held) {
        answerEach(asking.replies,
                   failure(PresentFailure::notInCentre,
                           "notification " + text(identifier) + " was removed from the centre while it was shown"));
        // A click's run takes it out of the centre on its own: it is told no removal.
        entry->second.copy.reset();
        forgetIfSettled(entry);
        // What it replaced comes back where the centre still holds it (its delivery failed).
        std::vector<Leaving> leaving;
        copyLeaves(identifier, copy, sameStore ? replacedInGroup : std::nullopt, true, leaving);
        close(leaving);
        return;
    }
    Entry& shown = entry->second;
    // A click under way stays one: the server's close that follows is no dismissal.
    if (shown.stage != Stage::clicked) shown.stage = Stage::shown;
    shown.copy = copy;
    shown.group = userInfoValue(notification, kGroupKey);
    shown.actions = notification.actions;
    shown.activationToken.reset();
    shown.replaced = replacedInGroup;
    if (outcome.buttonsLeftOut) {
        logWarning(
            "The notification server shows no buttons (it lacks the \"actions\" capability); "
            "notification %s is shown without them.",
            {text(identifier)});
    }
    emit(CentreEvent::Kind::shown, identifier, shown.group);
    answerEach(asking.replies, {copy.identifier, PresentFailure::failed, ""});
    if (notification.soundName && !outcome.serverPlaysSound && asking.showing == Showing::anew) {
        std::string soundError;
        if (!m_sound.play(*notification.soundName, soundError)) {
            logWarning("Cannot play the sound of notification %s: %s", {text(identifier), soundError});
        }
    }
}

void NotificationAgent::close(const std::vector<Leaving>& leaving, std::function<void()> done) {
    if (leaving.empty()) {
        if (done) done();
        return;
    }
    auto closing = std::make_shared<Closing>(Closing{leaving.size(), std::move(done)});
    // Every call is made before any answer is handled, whenever the server answers.
    for (const Leaving& closed : leaving) {
        ++m_pendingCalls;
        m_server.closeNotification(closed.copy, [this, closed, closing](const std::string& error) {
            closeAnswered(closed, *closing, error);
        });
    }
    updateIdleTimer();
}

void NotificationAgent::closeAnswered(const Leaving& closed, Closing& closing, const std::string& error) {
    --m_pendingCalls;
    if (!error.empty() && closed.shownHere) {
        logFailure("The notification server failed to take notification %s off the screen: %s",
                   {text(closed.identifier), error});
    }
    if (--closing.remaining == 0 && closing.done) closing.done();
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
    unsigned previous = m_storeGeneration++;
    // What the store before holds left the centre with it; a Notify under way for it goes on, so
    // that the copy that the server gives leaves the screen.
    std::vector<Entries::iterator> left;
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        if (entry->first.store == previous) left.push_back(entry);
    }
    std::sort(left.begin(), left.end(), [](Entries::iterator first, Entries::iterator second) {
        std::uint32_t firstCopy = first->second.copy ? first->second.copy->identifier : 0;
        std::uint32_t secondCopy = second->second.copy ? second->second.copy->identifier : 0;
        return firstCopy < secondCopy;
    });
    std::size_t shown = static_cast<std::size_t>(
        std::count_if(left.begin(), left.end(), [](Entries::iterator entry) { return entry->second.copy; }));
    if (shown > 0) {
        logNotice("The centre's store was replaced; %s notifications of the one before leave the screen.",
                  {text(static_cast<std::int64_t>(shown))});
    }
    std::vector<Leaving> leaving;
    for (Entries::iterator entry : left) {
        Entry& old = entry->second;
        if (old.copy) {
            // A clicked one was told as clicked already.
            if (old.stage != Stage::clicked && m_eventSink) {
                m_eventSink({CentreEvent::Kind::removed, entry->first.identifier, old.group, std::nullopt,
                             previousStore});
            }
            leaving.push_back({entry->first.identifier, *old.copy, true});
        }
        if (old.asking) {
            abandon(old);
        } else {
            m_entries.erase(entry);
        }
    }
    close(leaving);
    return true;
}

void NotificationAgent::emit(CentreEvent::Kind kind, std::int64_t identifier, const std::optional<std::string>& group,
                             const std::optional<std::string>& action) {
    if (m_eventSink) m_eventSink({kind, identifier, group, action, m_store.identity()});
}

void NotificationAgent::launchToolForClick(Entry& entry, std::int64_t identifier,
                                           const std::optional<std::string>& action) {
    std::string error;
    bool started = m_clicks.launchToolForClick(
        identifier, std::exchange(entry.activationToken, std::nullopt), action,
        [this] {
            --m_runningClicks;
            updateIdleTimer();
        },
        error);
    if (!started) {
        // Not marked as clicked: the server's close that follows removes it as a dismissal would,
        // rather than leave it in the centre, neither acted on nor removed.
        logFailure("Cannot handle the click on notification %s: %s", {text(identifier), error});
        return;
    }
    entry.stage = Stage::clicked;
    emit(action ? CentreEvent::Kind::action : CentreEvent::Kind::clicked, identifier, entry.group, action);
    ++m_runningClicks;
    updateIdleTimer();
}

void NotificationAgent::beginEnding() {
    if (m_state != State::serving) return;
    m_state = State::ending;
    m_idleTimer.reset();
    // A server that never answers must not keep the agent from ending: what it shows unanswered
    // is lost either way.
    m_endingLimit = runOnMainLoop(
        [this] {
            if (m_state != State::ending) return;
            m_state = State::ended;
            m_endRequest(ExitStatus::success);
        },
        kEndingLimit);
    m_releaseName([this] {
        m_nameReleased = true;
        updateIdleTimer();
    });
}

void NotificationAgent::stayWhenIdle() {
    m_stayWhenIdle = true;
    m_idleTimer.reset();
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
    bool idle = !m_stayWhenIdle && shownCount() == 0 && m_pendingCalls == 0 && m_runningClicks == 0;
    if (idle && !m_idleTimer) {
        m_idleTimer = runOnMainLoop([this] { idleTimeReached(); }, m_idleTime);
    } else if (!idle && m_idleTimer) {
        m_idleTimer.reset();
    }
}

void NotificationAgent::idleTimeReached() {
    m_idleTimer.reset();
    logReport("Nothing was shown for %s minutes; the agent ends.",
              {text(std::chrono::duration_cast<std::chrono::minutes>(m_idleTime).count())});
    beginEnding();
}

}  // namespace wrenly
