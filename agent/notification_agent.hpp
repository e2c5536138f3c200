#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
    struct Shown {
        std::int64_t identifier = 0;  // in the centre
        ServerCopy copy;
        std::optional<std::string> group;
        std::vector<std::string> actions;  // the labels of its buttons
        bool clicked = false;
        std::optional<std::string> activationToken;  // of the click under way
        // The notification of its group whose copy it took over, while its delivery may still fail:
        // the one to show again should it leave the centre while that one is still there.
        std::optional<std::int64_t> replaced;
    };
    /// A copy on the screen that is to leave it.
    struct Leaving {
        std::int64_t identifier = 0;
        ServerCopy copy;
        bool shownHere = false;  // else an earlier agent's, whose close may find it gone
    };
    enum class Showing {
        anew,   // for a Present: a copy that is gone is shown anew
        again,  // an earlier agent's copy at start-up, or one shown again: a copy that is gone is forgotten
    };
    /// A Notify that the server has not answered yet.
    struct NotifyUnderWay {
        std::int64_t identifier = 0;
        std::optional<ServerCopy> replacing;   // the copy that it updates in place
        std::optional<std::int64_t> replaced;  // whose copy that is: this notification's, or one of its group's
        bool removedMeanwhile = false;         // it left the centre since, or the tool was told that it failed
        bool replacedLeft = false;             // the one of its group whose copy it updates left the centre since
        AgentService::PresentReply reply;      // until answered
        GSourcePtr answerLimit;
        unsigned storeGeneration = 0;
    };
    enum class State { serving, ending, ended };

    void show(const Notification& notification, std::optional<ServerCopy> replacing,
              std::optional<std::int64_t> replaced, Showing showing, AgentService::PresentReply reply);
    void notifyAnswered(const Notification& notification, NotifyUnderWay showing, Showing kind,
                        const NotificationServer::NotifyOutcome& outcome);
    /// The copy of a notification of `notification`'s group that it may update in place.
    std::optional<ServerCopy> replaceableCopy(const Notification& notification, std::int64_t replaced);
    /// Of the ids, those that the centre no longer holds; none when the store cannot tell.
    std::vector<std::int64_t> leftTheCentre(const std::vector<std::int64_t>& identifiers);
    /// A notification left the centre: says so (`told`: a removal that a caller named), marks
    /// its Notify under way, and adds its copy to what leaves the screen, or shows again on it
    /// the notification that it replaced when the centre still holds that one. Only what the
    /// agent or the store recorded counts.
    void leftCentre(std::int64_t identifier, const std::optional<LeftCopy>& recorded, bool told,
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
    std::map<std::uint32_t, Shown>::iterator findShown(std::int64_t identifier);
    void close(const std::vector<Leaving>& leaving, std::function<void()> done = {});
    void recordNotShown(std::int64_t identifier);
    /// Reads the store at the centre's path; when it was replaced, what this agent shows from the
    /// one before leaves the screen, and is told as removed. False when the store cannot be read.
    bool followStore(std::string& error);
    void followStoreOrLog();
    void launchToolForClick(Shown& shown, const std::optional<std::string>& action);
    void emit(CentreEvent::Kind kind, std::int64_t identifier, const std::optional<std::string>& group,
              const std::optional<std::string>& action = std::nullopt);
    void beginEnding();
    void updateIdleTimer();
    static gboolean idleTimeReached(gpointer data);

    NotificationStore& m_store;
    NotificationServer& m_server;
    NotificationSound& m_sound;
    ClickLauncher& m_clicks;
    std::chrono::milliseconds m_idleTime;
    NameRelease m_releaseName;
    EndRequest m_endRequest;
    EventSink m_eventSink;
    std::map<std::uint32_t, Shown> m_shown;  // by the server's id: what this agent shows now
    std::list<NotifyUnderWay> m_showing;     // Notify calls not answered yet
    std::set<std::int64_t> m_clickedAway;    // clicked here: their click's run removes them, no one else
    unsigned m_storeGeneration = 0;          // counts the stores followed: ids of an older one are void
    int m_pendingCalls = 0;                  // Notify and CloseNotification calls not yet answered
    int m_runningClicks = 0;
    State m_state = State::serving;
    bool m_nameReleased = false;
    bool m_connectionClosed = false;
    GSourcePtr m_idleTimer;
    GSourcePtr m_endingLimit;
};

}  // namespace wrenly
