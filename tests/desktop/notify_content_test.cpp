// What the desktop's notification server is shown for a stored notification: the body's
// subtitle line and markup escaping, the sender's desktop entry, and the sound hints.

#include <gtest/gtest.h>

#include "desktop/notify_content.hpp"

namespace wrenly {
namespace {

// Every notification built here has the same sender and, unless a test gives one, no sound. A text
// left as nullopt is unset, which the body treats differently from an empty one.
UserNotification notification(std::optional<std::string> title, std::optional<std::string> subtitle,
                              std::optional<std::string> message, std::optional<std::string> sound = std::nullopt) {
    UserNotification built;
    built.title = std::move(title);
    built.subtitle = std::move(subtitle);
    built.informativeText = std::move(message);
    built.soundName = std::move(sound);
    built.sender = "org.example.Sender";
    return built;
}

TEST(NotifyContentTest, BodyKeepsEveryTextAsText) {
    struct Case {
        const char* name;
        UserNotification notification;
        BodyMarkup markup;
        const char* summary;
        const char* body;
    };
    // The summary keeps "T <x>" as it is even where the body is escaped. A message that already
    // reads "x&amp;y" is escaped once more, to "x&amp;amp;y", so that the user sees the characters
    // that were sent. The literal "a\xfe" "b" is split because a hex escape takes every hex digit
    // after it, and would swallow the b.
    const Case cases[] = {
        {"plain, subtitle first", notification("T", "a <b> & c", "<i>m</i> & n"), BodyMarkup::plain, "T",
         "a <b> & c\n<i>m</i> & n"},
        {"markup, subtitle bold", notification("T <x>", "a <b> & c", "<i>m</i> & n"), BodyMarkup::escaped, "T <x>",
         "<b>a &lt;b&gt; &amp; c</b>\n&lt;i&gt;m&lt;/i&gt; &amp; n"},
        {"markup, no subtitle", notification("T", std::nullopt, "x&amp;y"), BodyMarkup::escaped, "T", "x&amp;amp;y"},
        {"empty subtitle keeps its line", notification("T", "", "m"), BodyMarkup::plain, "T", "\nm"},
        {"nothing set", notification(std::nullopt, std::nullopt, std::nullopt), BodyMarkup::escaped, "", ""},
        {"bytes that are not UTF-8 become U+FFFD", notification("T\xff", std::nullopt, "a\xfe" "b"),
         BodyMarkup::plain, "T\uFFFD", "a\uFFFD" "b"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        NotifyContent content = notifyContent(testCase.notification, std::nullopt, testCase.markup);
        EXPECT_EQ(content.summary, testCase.summary);
        EXPECT_EQ(content.body, testCase.body);
    }
}

TEST(NotifyContentTest, SenderNamesTheApplication) {
    UserNotification shown = notification("T", std::nullopt, "m");

    // Without a desktop entry the sender's identifier serves as the name, the icon is an empty
    // text, and no entry is named at all.
    NotifyContent withoutEntry = notifyContent(shown, std::nullopt, BodyMarkup::plain);
    EXPECT_EQ(withoutEntry.applicationName, "org.example.Sender");
    EXPECT_EQ(withoutEntry.applicationIcon, "");
    EXPECT_EQ(withoutEntry.desktopEntry, std::nullopt);

    // With an entry, its name and icon are used, while the desktop entry passed on is still the
    // sender's identifier and not the name "Example".
    NotifyContent withEntry = notifyContent(shown, SenderEntry{"Example", "example-icon"}, BodyMarkup::plain);
    EXPECT_EQ(withEntry.applicationName, "Example");
    EXPECT_EQ(withEntry.applicationIcon, "example-icon");
    EXPECT_EQ(withEntry.desktopEntry, "org.example.Sender");
}

// One of the two is set at most, and neither without a sound.
TEST(NotifyContentTest, SoundIsANameOrAFile) {
    struct Case {
        std::optional<std::string> sound;
        std::optional<std::string> soundName;
        std::optional<std::string> soundFile;
    };
    // A slash alone does not make a file: "sounds/bell.oga" is passed as a name, and only the
    // absolute path becomes a file.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"message-new-instant", "message-new-instant", std::nullopt},
        {"sounds/bell.oga", "sounds/bell.oga", std::nullopt},
        {"/usr/share/sounds/bell.oga", std::nullopt, "/usr/share/sounds/bell.oga"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.sound.value_or("(none)"));
        NotifyContent content =
            notifyContent(notification("T", std::nullopt, "m", testCase.sound), std::nullopt, BodyMarkup::plain);
        EXPECT_EQ(content.soundName, testCase.soundName);
        EXPECT_EQ(content.soundFile, testCase.soundFile);
    }
}

}  // namespace
}  // namespace wrenly
