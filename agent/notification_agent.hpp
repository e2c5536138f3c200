#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_service.hpp"
#include "agent/click_launcher.hpp"
#include "agent/notification_server.hpp"
#include "agent/sound.hpp"
#include "store/notification_store.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// Shows the centre's notifications on the desktop's notification server and turns clicks there
/// into launches of the tool. It stays while something is shown (only its connection receives the
/// clicks) or a click runs, and ends after the idle time with nothing of either.
class NotificationAgent final : public AgentService::Handler, public NotificationServer::Listener {
public:
    /// Runs when the agent must end; the owner stops its event loop and exits with the status.
    using EndRequest = std::function<void(ExitStatus status)>;
    /// Gives up the agent's bus name; runs `released` once every call that the bus sent to the
    /// agent before has arrived.
    using NameRelease = std::function<void(std::function<void()> released)>;

    /// Hears what happens to the centre's notifications; the agent's owner passes it on to the bus.
    using EventSink = std::function<void(const CentreEvent& event)>;

    /// Everything given must outlive the agent. Timers run on the thread-default main context.
    NotificationAgent(NotificationStore& store, NotificationServer& server, NotificationSound& sound,
                      ClickLauncher& clicks, std::chrono::milliseconds idleTime, NameRelease releaseName,
                      EndRequest endRequest);
    ~NotificationAgent() override;
    NotificationAgent(const NotificationAgent&) = delete;
    NotificationAgent& operator=(const NotificationAgent&) = delete;

    /// The agent no longer ends after the idle time, for an owner that serves more than the
    /// centre's callers (a subscription to an MQTT broker, whose posts arrive with no call).
    void stayWhenIdle();

    /// Events go nowhere until a sink is set.
    void setEventSink(EventSink sink) { m_eventSink = std::move(sink); }

    /// Shows again what an earlier agent showed, replacing the server's copy in place, so that its
    /// clicks now come here; a copy whose server instance has left is forgotten, not shown anew.
    /// Takes off the screen what an earlier agent left there of notifications that left the centre.
    /// Starts the idle time when there is nothing to show.
    void showStoredNotifications();

    /// The file at the store's path was removed, replaced or made anew: the agent follows it now,
    /// rather than at the next call or click, so that it holds nothing of a removed store.
    void storeFileChanged();

    /// The agent's own connection to the session bus closed: neither calls nor clicks can reach it.
    /// It ends at once, with a failure, and leaves the server's copies to the next agent.
    void busConnectionClosed();

    /// Ends the agent as the idle time does, whatever it shows: it gives up its bus name, answers
    /// the calls that reached it before (a Present with "ending", for the tool to ask the next
    /// agent), waits for the server's answers, and then asks to end. What it shows stays recorded
    /// for the next agent.
    void stop();

    /// A failed Present changes nothing on the screen: what it was to replace stays as it was.
    void present(std::int64_t identifier, const std::vector<std::int64_t>& replaced,
                 AgentService::PresentReply reply) override;
    void withdraw(const std::vector<std::int64_t>& removed, AgentService::WithdrawReply reply) override;
    /// Refuses a label that is none of the notification's buttons as the agent knows them.
    void withdrawClicked(const std::vector<std::int64_t>& clicked, const std::optional<std::string>& action,
                         AgentService::WithdrawReply reply) override;

    void notificationActivationToken(std::uint32_t serverIdentifier, const std::string& token) override;
    void notificationActionInvoked(std::uint32_t serverIdentifier, const std::string& actionKey) override;
    void notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) override;
    void notificationServerVanished() override;

private:
    enum class Showing {
        anew,   // for a Present: a copy that is gone is shown anew
        again,  // an earlier agent's copy at start-up, or one shown again: a copy that is gone is forgotten
    };
    /// Where a notification stands, as this agent knows it.
    enum class Stage {
        asked,      // its Notify is under way; no copy on the screen that this agent knows shows it yet
        shown,      // its copy shows it; a Notify under way may update that copy in place
        clicked,    // clicked here: its click's run takes it out of the centre, and no removal is told; its
                    // copy shows it until the server closes it
        abandoned,  // it left the centre, or its Present was given up, while its Notify was under way: the
                    // copy that the server gives leaves the screen
    };
    /// A Notify that the server has not answered yet.
    struct Asking {
        std::optional<ServerCopy> replacing;   // the copy that it updates in place
        std::optional<std::int64_t> replaced;  // whose copy that is: this notification's, or one of its group's
        bool replacedLeft = false;             // the one of its group whose copy it updates left the centre since
        Showing showing = Showing::again;
        std::vector<AgentService::PresentReply> replies;  // the Presents that wait for it
        GSourcePtr answerLimit;
    };
    /// Names a notification: a store made anew gives the same ids again.
    struct EntryKey {
        unsigned store = 0;  // the generation of the store that holds it
        std::int64_t identifier = 0;  // in the centre
        auto operator<=>(const EntryKey&) const = default;
    };
    /// One notification, from the moment it is to be shown until it has left the screen (and, when
    /// clicked here, until its click's run has taken it out of the centre).
    struct Entry {
        Stage stage = Stage::asked;
        std::optional<ServerCopy> copy;  // shown and clicked: the copy on the screen that shows it
        std::optional<std::string> group;
        std::vector<std::string> actions;  // the labels of its buttons
        std::optional<std::string> activationToken;  // of the click under way
        // The notification of its group whose copy it took over, while its delivery may still fail:
        // the one to show again should it leave the centre while that one is still there.
        std::optional<std::int64_t> replaced;
        std::optional<Asking> asking;  // asked and abandoned always; shown and clicked while updated in place
    };
    using Entries = std::map<EntryKey, Entry>;
    /// A copy on the screen that is to leave it.
    struct Leaving {
        std::int64_t identifier = 0;
        ServerCopy copy;
        bool shownHere = false;  // else an earlier agent's, whose close may find it gone
    };
    /// CloseNotification calls made together, answered together.
    struct Closing;
    /// Whether a notification that leaves the centre is told as removed.
    enum class Tell { removal, nothing };
    enum class State { serving, ending, ended };

    // Transitions of an entry.
    /// Shows the notification, or joins the Notify under way for it: the server shows the same
    /// stored notification either way.
    void ask(const Notification& notification, std::optional<ServerCopy> replacing,
             std::optional<std::int64_t> replaced, Showing showing, AgentService::PresentReply reply);
    /// Answers the Presents that wait for the Notify with a failure, should the server be silent
    /// for longer than the tool waits.
    void limitTheWait(const EntryKey& key);
    void sendNotify(const EntryKey& key, const Notification& notification);
    /// Its copy no longer shows it (closed, gone with its server, or taken over by another).
    void copyLost(Entries::iterator entry);
    /// Its delivery is over while its Notify is under way: the copy that the server gives leaves.
    void abandon(Entry& entry);
    /// An entry with nothing under way and nothing on the screen is forgotten, unless a click of
    /// its own is to take it out of the centre.
    void forgetIfSettled(Entries::iterator entry);
    void launchToolForClick(Entry& entry, std::int64_t identifier, const std::optional<std::string>& action);

    // The server's answers.
    void notifyAnswered(const EntryKey& key, const Notification& notification,
                        const NotificationServer::NotifyOutcome& outcome);
    void notificationShown(Entries::iterator entry, Asking asking, const Notification& notification,
                           const NotificationServer::NotifyOutcome& outcome);
    void replacedCopyGone(Entries::iterator entry, Asking asking, const Notification& notification,
                          const std::string& error);
    void notifyFailed(Entries::iterator entry, Asking asking, const NotificationServer::NotifyOutcome& outcome);
    void answerLimitReached(const EntryKey& key);
    void closeAnswered(const Leaving& closed, Closing& closing, const std::string& error);

    /// The copy of a notification of `notification`'s group that it may update in place.
    std::optional<ServerCopy> replaceableCopy(const Notification& notification, std::int64_t replaced);
    /// Of the ids, those that the centre no longer holds; none when the store cannot tell.
    std::vector<std::int64_t> leftTheCentre(const std::vector<std::int64_t>& identifiers);
    /// A notification left the centre: says so (a removal that a caller named, unless clicked
    /// here), gives up its Notify under way, and adds its copy to what leaves the screen, or shows
    /// again on it the notification that it replaced when the centre still holds that one. Only
    /// what the agent or the store recorded counts.
    void leftCentre(std::int64_t identifier, const std::optional<LeftCopy>& recorded, Tell tell,
                    std::vector<Leaving>& leaving);
    /// The copy showed a notification that left the centre: shows on it again the notification
    /// that it replaced where the centre still holds that one (the delivery that replaced it
    /// failed), or adds it to what leaves the screen.
    void copyLeaves(std::int64_t identifier, const ServerCopy& copy, std::optional<std::int64_t> replaced,
                    bool shownHere, std::vector<Leaving>& leaving);
    /// Takes the copies recorded for notifications that left the centre (those of the ids, and
    /// those unclaimed for long, or every one) and hands back those of the ids by id.
    std::map<std::int64_t, LeftCopy> takeLeftCopies(const std::vector<std::int64_t>& identifiers,
                                                    std::optional<std::chrono::seconds> unclaimedFor,
                                                    std::vector<Leaving>& leaving);
    /// Whether another notification than `apartFrom` shows the copy, or a Notify of another one
    /// under way updates it. Its own (showing it again) does not count: a Notify that follows it on
    /// the same copy comes after it.
    bool copyInUse(const ServerCopy& copy, std::int64_t apartFrom) const;
    /// The entry of the notification in the store followed now.
    Entries::iterator findEntry(std::int64_t identifier);
    /// The entry of the notification when a copy on the screen shows it.
    Entries::iterator findShown(std::int64_t identifier);
    Entries::iterator findByServerIdentifier(std::uint32_t serverIdentifier);
    std::size_t shownCount() const;
    void close(const std::vector<Leaving>& leaving, std::function<void()> done = {});
    void recordNotShown(std::int64_t identifier);
    /// Reads the store at the centre's path; when it was replaced, what this agent shows from the
    /// one before leaves the screen, and is told as removed. False when the store cannot be read.
    bool followStore(std::string& error);
    void followStoreOrLog();
    void emit(CentreEvent::Kind kind, std::int64_t identifier, const std::optional<std::string>& group,
              const std::optional<std::string>& action = std::nullopt);
    void beginEnding();
    void updateIdleTimer();
    void idleTimeReached();

    NotificationStore& m_store;
    NotificationServer& m_server;
    NotificationSound& m_sound;
    ClickLauncher& m_clicks;
    std::chrono::milliseconds m_idleTime;
    NameRelease m_releaseName;
    EndRequest m_endRequest;
    EventSink m_eventSink;
    Entries m_entries;
    unsigned m_storeGeneration = 0;  // counts the stores followed: the entries of an older one are void
    int m_pendingCalls = 0;                  // Notify and CloseNotification calls not yet answered
    int m_runningClicks = 0;
    State m_state = State::serving;
    bool m_nameReleased = false;
    bool m_connectionClosed = false;
    bool m_stayWhenIdle = false;
    GSourcePtr m_idleTimer;
    GSourcePtr m_endingLimit;
};

}  // namespace wrenly
