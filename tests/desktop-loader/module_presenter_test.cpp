// The tool's side of the desktop module's C interface, over a module that records what reaches it
// and plays back the answers a test sets: every value crosses unchanged, no text and the empty
// text stay apart, and each answer comes back as the one the module gave.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop-loader/desktop_module.hpp"
#include "desktop-loader/module_values.hpp"

namespace wrenly {
namespace {

// What the recording module heard last, and what it answers with.
struct Recording {
    // Replaced whole by each call to present, withdraw and withdraw_clicked, so it shows only what
    // the latest of them passed.
    std::vector<WithdrawnNotification> notifications;
    std::optional<std::string> text;  // the action, the store or the activation token
    // Stays at -1 until create_presenter is called, so a test that reads it sees the mode of its
    // own call.
    int32_t mode = -1;
    bool destroyed = false;

    // The answers are handed over from inside the call that asks for them, so a test sets them
    // before it calls.
    wrenly_presentation presentation{};
    wrenly_notification_outcome outcome{};
    wrenly_shell_command_result shellResult{};
    std::string error;
};
// Global because the table holds plain C function pointers: the lambdas behind them can capture
// nothing, and must find their state here.
Recording recording;

// A handle that is not null and that no function of the recording module follows; they all use the
// global directly.
wrenly_presenter* const kPresenter = reinterpret_cast<wrenly_presenter*>(&recording);

// Braces leave every entry null before the assignments below. Version and size are this build's
// own, unlike those of a module from another build.
constexpr wrenly_desktop_module_functions recordingModule() {
    wrenly_desktop_module_functions functions{};
    functions.version = WRENLY_DESKTOP_MODULE_VERSION;
    functions.size = sizeof functions;
    functions.create_presenter = [](int32_t mode, wrenly_text_sink) noexcept {
        recording.mode = mode;
        return kPresenter;
    };
    functions.destroy_presenter = [](wrenly_presenter*) noexcept { recording.destroyed = true; };
    // Converts the array while the call lasts and replies before returning, which lets a test pass
    // callbacks that refer to its local variables.
    functions.present = [](wrenly_presenter*, int64_t, const wrenly_withdrawn_notification* replaced, size_t count,
                           wrenly_presentation_reply reply, void* userData) noexcept {
        recording.notifications = notificationsFromModule(replaced, count);
        reply(userData, &recording.presentation);
    };
    // Writes the error first and then returns 0, which the tool's side must turn into false with
    // that error.
    functions.withdraw = [](wrenly_presenter*, const wrenly_withdrawn_notification* removed, size_t count,
                            wrenly_text_sink error) noexcept {
        recording.notifications = notificationsFromModule(removed, count);
        putText(error, recording.error);
        return 0;
    };
    // The clicked notification comes as a pointer to a single one, without a count, hence the 1.
    functions.withdraw_clicked = [](wrenly_presenter*, const wrenly_withdrawn_notification* clicked, wrenly_text action,
                                    wrenly_text_sink) noexcept {
        recording.notifications = notificationsFromModule(clicked, 1);
        recording.text = optionalTextFromModule(action);
        return 1;
    };
    functions.follow_notification = [](wrenly_presenter*, int64_t, wrenly_text store, wrenly_outcome_reply ended,
                                       void* userData) noexcept {
        recording.text = optionalTextFromModule(store);
        ended(userData, &recording.outcome);
    };
    // Keeps the token alone and always answers that the application is not installed, whatever
    // identifier is passed.
    functions.activate_application = [](wrenly_text, wrenly_text activationToken, wrenly_text_sink) noexcept {
        recording.text = optionalTextFromModule(activationToken);
        return static_cast<int32_t>(WRENLY_ACTIVATION_NOT_INSTALLED);
    };
    // Runs nothing: it hands back the result the test prepared and returns 1 for success.
    functions.run_shell_command = [](wrenly_text, wrenly_text, wrenly_shell_command_finished finished, void* userData,
                                     wrenly_text_sink) noexcept {
        finished(userData, &recording.shellResult);
        return 1;
    };
    return functions;
}
constexpr wrenly_desktop_module_functions kRecordingModule = recordingModule();

class ModulePresenterTest : public ::testing::Test {
protected:
    // The recording outlives each test, so it is put back to its defaults lest one test read what
    // another left.
    void SetUp() override { recording = Recording(); }

    DesktopModule module{kRecordingModule};
};

TEST_F(ModulePresenterTest, NotificationsAndTextsCrossUnchanged) {
    std::string unavailable;
    std::unique_ptr<NotificationPresenter> presenter = module.makePresenter(PresenterMode::freedesktop, unavailable);
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(recording.mode, WRENLY_PRESENTER_FREEDESKTOP);

    // Three shapes of server copy: none, one with an empty text, and one with a NUL inside. The
    // length 8 is given because a plain literal would end at the NUL, after the 3 bytes of "bus".
    const std::vector<WithdrawnNotification> sent = {
        {1, std::nullopt}, {2, ServerCopy{7, ""}}, {3, ServerCopy{8, std::string("bus\0:1.4", 8)}}};
    recording.error = "the agent left";
    std::string error;
    EXPECT_FALSE(presenter->withdraw(sent, error));
    EXPECT_EQ(error, "the agent left");
    ASSERT_EQ(recording.notifications.size(), sent.size());
    for (std::size_t index = 0; index < sent.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(recording.notifications[index].identifier, sent[index].identifier);
        EXPECT_EQ(recording.notifications[index].serverCopy, sent[index].serverCopy);
    }

    for (const std::optional<std::string>& action :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("Reply")}) {
        SCOPED_TRACE(action.value_or("(none)"));
        // Without this mark the first pass would prove nothing: its expected value, no text, is
        // also what a fresh recording holds, so a call that never reached the module would pass.
        recording.text = "not called";
        EXPECT_TRUE(presenter->withdrawClicked(sent[2], action, error));
        EXPECT_EQ(recording.text, action);
        ASSERT_EQ(recording.notifications.size(), 1u);
        EXPECT_EQ(recording.notifications.front().serverCopy, sent[2].serverCopy);
    }

    // Letting go of the presenter must reach the module's destroy_presenter, since the module made
    // the object behind the handle.
    presenter.reset();
    EXPECT_TRUE(recording.destroyed);
}

TEST_F(ModulePresenterTest, AnswersComeBackAsTheModuleGaveThem) {
    std::string unavailable;
    std::unique_ptr<NotificationPresenter> presenter = module.makePresenter(PresenterMode::automatic, unavailable);
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(recording.mode, WRENLY_PRESENTER_AUTOMATIC);

    struct PresentationCase {
        int32_t given;
        Presentation::Outcome outcome;
    };
    for (const PresentationCase& row : std::vector<PresentationCase>{
             {WRENLY_PRESENTATION_SHOWN, Presentation::Outcome::shown},
             {WRENLY_PRESENTATION_NOT_IN_CENTRE, Presentation::Outcome::notInCentre},
             {WRENLY_PRESENTATION_NO_SERVER, Presentation::Outcome::noServer},
             {WRENLY_PRESENTATION_FAILED, Presentation::Outcome::failed},
         }) {
        SCOPED_TRACE(row.given);
        // A text crosses as a pointer and a length, so the 3 is the length of "why" without its
        // terminating NUL.
        recording.presentation = {row.given, {"why", 3}};
        // Counted because the expectations inside the callback would go unchecked if it never ran;
        // a second reply would be wrong too.
        int replies = 0;
        presenter->present(5, {}, [&](const Presentation& presentation) {
            ++replies;
            EXPECT_EQ(presentation.outcome, row.outcome);
            EXPECT_EQ(presentation.error, "why");
        });
        EXPECT_EQ(replies, 1);
    }

    struct OutcomeCase {
        int32_t given;
        NotificationOutcome::Kind kind;
    };
    for (const OutcomeCase& row : std::vector<OutcomeCase>{
             {WRENLY_OUTCOME_CLICKED, NotificationOutcome::Kind::clicked},
             {WRENLY_OUTCOME_ACTION, NotificationOutcome::Kind::action},
             {WRENLY_OUTCOME_DISMISSED, NotificationOutcome::Kind::dismissed},
             {WRENLY_OUTCOME_EXPIRED, NotificationOutcome::Kind::expired},
             {WRENLY_OUTCOME_REMOVED, NotificationOutcome::Kind::removed},
             {WRENLY_OUTCOME_LOST, NotificationOutcome::Kind::lost},
         }) {
        SCOPED_TRACE(row.given);
        recording.outcome = {row.given, {"", 0}, {"gone", 4}};
        // Empty again for each row, so an outcome heard in an earlier row cannot stand in for a
        // missing one.
        std::optional<NotificationOutcome> heard;
        presenter->followNotification(5, "", [&](const NotificationOutcome& outcome) { heard = outcome; });
        // The empty store must arrive as an empty text, not as no text.
        EXPECT_EQ(recording.text, "");
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->kind, row.kind);
        EXPECT_EQ(heard->error, "gone");
    }

    std::string error;
    // The rows above left an empty text in the recording, so finding no text afterwards shows that
    // this call passed the missing token as missing.
    EXPECT_EQ(module.activateApplication("org.example.App", std::nullopt, error),
              DesktopModule::Activation::notInstalled);
    EXPECT_EQ(recording.text, std::nullopt);

    // 16 bytes: 4 of "line", the NUL, 10 of "with a NUL" and the newline. A conversion that
    // stopped at the NUL would return only 4.
    const std::string output("line\0with a NUL\n", 16);
    // The omitted bytes and the status differ, 12 and 3, so that swapping them would show.
    recording.shellResult = {moduleText(output), 12, 3};
    ShellCommandResult result;
    EXPECT_TRUE(module.runShellCommand("true", "token", result, error));
    EXPECT_EQ(result.output, output);
    EXPECT_EQ(result.omittedBytes, 12u);
    EXPECT_EQ(result.terminationStatus, 3);
}

}  // namespace
}  // namespace wrenly
