#pragma once

#include <gio/gdesktopappinfo.h>

#include <optional>
#include <string>

#include "system/glib_handles.hpp"

namespace wrenly {

/// An installed application, known by its desktop entry.
class DesktopApplication {
public:
    /// The application whose desktop entry is DESKTOP_ENTRY_ID.desktop, found by the XDG rules
    /// ($XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS); none when there is no entry.
    static std::optional<DesktopApplication> find(const std::string& desktopEntryId);

    /// Starts the application, or asks a running D-Bus-activatable one to come forward, without
    /// waiting for it, with the click's activation token when there is one. Fills `error` when the
    /// launch itself failed.
    bool activate(const std::optional<std::string>& activationToken, std::string& error);

private:
    explicit DesktopApplication(GObjectPtr<GDesktopAppInfo> info) : m_info(std::move(info)) {}

    GObjectPtr<GDesktopAppInfo> m_info;
};

}  // namespace wrenly
