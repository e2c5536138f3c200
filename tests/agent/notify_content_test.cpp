// What the desktop's notification server is shown for a stored notification: the body's
// subtitle line and markup escaping, the sender's desktop entry, and the sound hints.

#include "agent/notify_content.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace wrenly {
namespace {

// Each optional keeps unset apart from empty: std::nullopt leaves a field out, while "" is a text
// that is present, and the body cases below expect different results for the two. The sender is
// fixed, so a test that depends on it must replace it afterwards, as shownFor() does.
Notification notification(std::optional<std::string> title, std::optional<std::string> subtitle,
                          std::optional<std::string> message, std::optional<std::string> sound = std::nullopt) {
    Notification built;
    built.title = std::move(title);
    built.subtitle = std::move(subtitle);
    built.message = std::move(message);
    built.soundName = std::move(sound);
    built.sender = "org.example.Sender";
    return built;
}

// What the server is shown for a notification of that sender and icon.
NotifyContent shownFor(const std::string& sender, const std::optional<std::string>& icon,
                       const std::optional<SenderEntry>& entry) {
    // "T" and "m" are fillers, as the tests that call this compare only the application, desktop
    // entry and image fields.
    Notification shown = notification("T", std::nullopt, "m");
    shown.sender = sender;
    shown.icon = icon;
    return notifyContent(shown, entry, BodyMarkup::plain);
}

// The body is the subtitle, a newline, then the message. With BodyMarkup::escaped the subtitle is
// put in <b> and both texts are escaped, while the summary stays as it was: "T <x>" is expected
// unchanged in that mode too. Escaping takes no notice of text that already looks escaped, so
// "x&amp;y" has to come out as "x&amp;amp;y".
TEST(NotifyContentTest, BodyKeepsEveryTextAsText) {
    struct Case {
        const char* name;
        Notification notification;
        BodyMarkup markup;
        const char* summary;
        const char* body;
    };
    // In "a\r\nb" only the carriage return becomes a reference; the newline stays a real one. The
    // literal "a\xfe" "b" is split because a hex escape takes every hex digit that follows, so
    // "\xfeb" would read as one value too large for a char.
    const Case cases[] = {
        {"plain, subtitle first", notification("T", "a <b> & c", "<i>m</i> & n"), BodyMarkup::plain, "T",
         "a <b> & c\n<i>m</i> & n"},
        {"markup, subtitle bold", notification("T <x>", "a <b> & c", "<i>m</i> & n"), BodyMarkup::escaped, "T <x>",
         "<b>a &lt;b&gt; &amp; c</b>\n&lt;i&gt;m&lt;/i&gt; &amp; n"},
        {"markup, no subtitle", notification("T", std::nullopt, "x&amp;y"), BodyMarkup::escaped, "T", "x&amp;amp;y"},
        // A markup parser would read it as a newline.
        {"markup, carriage return as a reference", notification("T", "a\r\nb", "c\rd"), BodyMarkup::escaped, "T",
         "<b>a&#13;\nb</b>\nc&#13;d"},
        {"empty subtitle keeps its line", notification("T", "", "m"), BodyMarkup::plain, "T", "\nm"},
        {"nothing set", notification(std::nullopt, std::nullopt, std::nullopt), BodyMarkup::escaped, "", ""},
        {"bytes that are not UTF-8 become U+FFFD",
         notification("T\xff", std::nullopt,
                      "a\xfe"
                      "b"),
         BodyMarkup::plain, "T\uFFFD",
         "a\uFFFD"
         "b"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // No sender entry is passed, since only the texts are compared here.
        NotifyContent content = notifyContent(testCase.notification, std::nullopt, testCase.markup);
        EXPECT_EQ(content.summary, testCase.summary);
        EXPECT_EQ(content.body, testCase.body);
    }
}

// The name comes from the entry if there is one, else it is the sender's id, except that
// org.wrenly.notifier falls back to "wrenly-notifier". The desktop entry hint is expected only in
// the rows that pass an entry.
TEST(NotifyContentTest, SenderNamesTheApplication) {
    struct Case {
        const char* name;
        std::string sender;
        std::optional<SenderEntry> entry;
        std::string applicationName;
        std::string applicationIcon;
        // Unset means that no hint is given, whereas a missing applicationIcon is an empty string.
        std::optional<std::string> desktopEntry;
    };
    const Case cases[] = {
        {"a sender with an entry", "org.example.Sender", SenderEntry{"Example", "example-icon"}, "Example",
         "example-icon", "org.example.Sender"},
        {"a sender without one: its id", "org.example.Sender", std::nullopt, "org.example.Sender", "", std::nullopt},
        {"the tool, its entry installed", "org.wrenly.notifier", SenderEntry{"Wrenly Notifier", "dialog-information"},
         "Wrenly Notifier", "dialog-information", "org.wrenly.notifier"},
        // A build tree installs no entry: no hint names one that the server cannot find.
        {"the tool without its entry: the program's name", "org.wrenly.notifier", std::nullopt, "wrenly-notifier", "",
         std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Without an icon of the notification's own, applicationIcon can come only from the entry.
        NotifyContent content = shownFor(testCase.sender, std::nullopt, testCase.entry);
        EXPECT_EQ(content.applicationName, testCase.applicationName);
        EXPECT_EQ(content.applicationIcon, testCase.applicationIcon);
        EXPECT_EQ(content.desktopEntry, testCase.desktopEntry);
    }
}

// A leading slash decides: "/usr/share/sounds/bell.oga" is a file, while "sounds/bell.oga" counts
// as a name despite its slash and extension. At most one of the two fields is set.
TEST(NotifyContentTest, SoundIsANameOrAFile) {
    struct Case {
        std::optional<std::string> sound;
        std::optional<std::string> soundName;
        std::optional<std::string> soundFile;
    };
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

TEST(NotifyContentTest, LongTextsAreShownShortenedAndNeverCutInsideACharacterOrAnEscape) {
    struct Case {
        const char* name;
        std::string message;
        BodyMarkup markup;
    };
    // It also serves as title and subtitle in every case, so the summary and the subtitle's line
    // are shortened whichever message is tried.
    const std::string megabytes(8 * 1024 * 1024, 'x');
    // The second message is kShownMessageBytes + 3 bytes long, and its first two-byte character
    // has one byte on each side of the limit. In the third, two of the four "&" fit if unescaped
    // bytes are counted; if escaped bytes are counted, the limit falls inside the first "&amp;".
    const Case cases[] = {
        {"many megabytes", megabytes, BodyMarkup::plain},
        {"a character of two bytes across the limit", std::string(kShownMessageBytes - 1, 'x') + "\u00e9\u00e9",
         BodyMarkup::plain},
        {"escapes across the limit", std::string(kShownMessageBytes - 2, 'x') + "&&&&", BodyMarkup::escaped},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        NotifyContent content =
            notifyContent(notification(megabytes, megabytes, testCase.message), std::nullopt, testCase.markup);

        // A character cut in half would leave a lone lead byte at the cut, which fails validation.
        EXPECT_TRUE(g_utf8_validate(content.body.data(), static_cast<gssize>(content.body.size()), nullptr));
        // The ellipsis U+2026 takes 3 bytes in UTF-8. In the body's bound below, 16 leaves room
        // for "<b></b>" (7), the newline (1) and two ellipses (6), 14 in all.
        EXPECT_LE(content.summary.size(), kShownTextBytes + 3);
        EXPECT_TRUE(content.summary.ends_with("\u2026"));
        // The subtitle's line, then the message shortened: at most five bytes for one with markup.
        EXPECT_LE(content.body.size(), (kShownTextBytes + kShownMessageBytes) * 5 + 16);
        EXPECT_TRUE(content.body.ends_with("\u2026"));
        if (testCase.markup == BodyMarkup::escaped) {
            // Both endings pass, so the test does not settle whether the limit counts bytes before
            // or after escaping. An ending such as "&am" before the ellipsis fails.
            EXPECT_TRUE(content.body.ends_with("&amp;\u2026") || content.body.ends_with("x\u2026"))
                << "an escape was cut";
        }
    }
}

// The limit is inclusive: a message of exactly kShownMessageBytes gets no ellipsis.
TEST(NotifyContentTest, TextsWithinTheLimitAreShownWhole) {
    std::string message(kShownMessageBytes, 'x');
    NotifyContent content = notifyContent(notification("T", std::nullopt, message), std::nullopt, BodyMarkup::plain);
    EXPECT_EQ(content.body, message);
}

TEST(NotifyContentTest, DefaultActionSaysWhatAClickDoes) {
    struct Case {
        const char* name;
        UserInfo userInfo;
        // This is the entry of the application that the click opens, not the sender's. Without it
        // the label shows the id from kDesktopEntryKey.
        std::optional<SenderEntry> activated;
        const char* label;
    };
    const Case cases[] = {
        {"nothing but taking it away", {}, std::nullopt, "Dismiss"},
        {"a command", {{kCommandKey, "make test"}}, std::nullopt, "Run command"},
        {"a web page", {{kOpenKey, "https://example.org/report?id=42"}}, std::nullopt, "Open example.org"},
        {"a file", {{kOpenKey, "file:///tmp/report.txt"}}, std::nullopt, "Open file"},
        {"another scheme", {{kOpenKey, "mailto:someone@example.org"}}, std::nullopt, "Open link"},
        {"an application with an entry",
         {{kDesktopEntryKey, "org.example.Editor"}},
         SenderEntry{"Example Editor", ""},
         "Open Example Editor"},
        {"an application without one", {{kDesktopEntryKey, "org.example.Gone"}}, std::nullopt, "Open org.example.Gone"},
        {"everything, in the order of the click",
         {{kOpenKey, "https://example.org"}, {kCommandKey, "true"}, {kDesktopEntryKey, "org.example.Editor"}},
         SenderEntry{"Example Editor", ""},
         "Open Example Editor, run command, open example.org"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Notification clicked = notification("T", std::nullopt, "m");
        clicked.userInfo = testCase.userInfo;
        EXPECT_EQ(defaultActionLabel(clicked, testCase.activated), testCase.label);
    }
}

// The notification's own icon wins over the entry's. A name such as "dialog-error" sets only
// applicationIcon, while an absolute path is expected in imagePath as well.
TEST(NotifyContentTest, AnIconOfItsOwnTakesTheSendersPlace) {
    struct Case {
        const char* name;
        std::optional<std::string> icon;
        std::optional<SenderEntry> entry;
        std::string applicationIcon;
        std::optional<std::string> imagePath;
    };
    const Case cases[] = {
        {"none: the sender's", std::nullopt, SenderEntry{"Editor", "accessories-text-editor"},
         "accessories-text-editor", std::nullopt},
        {"a theme's icon", "dialog-error", SenderEntry{"Editor", "accessories-text-editor"}, "dialog-error",
         std::nullopt},
        {"a theme's icon, no sender entry", "dialog-error", std::nullopt, "dialog-error", std::nullopt},
        // Servers read one or the other: lxqt-notificationd only the application's icon.
        {"a file is both the application's icon and the image", "/usr/share/pixmaps/build.png",
         SenderEntry{"Editor", "accessories-text-editor"}, "/usr/share/pixmaps/build.png",
         "/usr/share/pixmaps/build.png"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        NotifyContent content = shownFor("org.example.Sender", testCase.icon, testCase.entry);
        EXPECT_EQ(content.applicationIcon, testCase.applicationIcon);
        EXPECT_EQ(content.imagePath, testCase.imagePath);
    }
}

}  // namespace
}  // namespace wrenly
