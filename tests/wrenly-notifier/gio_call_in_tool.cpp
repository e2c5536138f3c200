// A GIO call, compiled as the tool's own sources are (tests/CMakeLists.txt: ToolCannotCallGio):
// it must fail to compile, so that no change to the tool brings GIO into its every run.

#include <gio/gio.h>

int main() {
    GDBusConnection* connection =
        g_dbus_connection_new_sync(nullptr, nullptr, G_DBUS_CONNECTION_FLAGS_NONE, nullptr, nullptr, nullptr);
    return connection == nullptr ? 0 : 1;
}
