#include "desktop-client/launch_context.hpp"

#include "system/click_environment.hpp"

namespace wrenly {
namespace {

// A launch context that gives GLib the click's token wherever it asks for a startup id.
struct TokenLaunchContext {
    GAppLaunchContext parent;
    gchar* token;
};
struct TokenLaunchContextClass {
    GAppLaunchContextClass parent;
};

G_DEFINE_TYPE(TokenLaunchContext, token_launch_context, G_TYPE_APP_LAUNCH_CONTEXT)

char* tokenForLaunch(GAppLaunchContext* context, GAppInfo*, GList*) {
    return g_strdup(reinterpret_cast<TokenLaunchContext*>(context)->token);
}

void finalizeTokenLaunchContext(GObject* object) {
    g_free(reinterpret_cast<TokenLaunchContext*>(object)->token);
    G_OBJECT_CLASS(token_launch_context_parent_class)->finalize(object);
}

void token_launch_context_class_init(TokenLaunchContextClass* type) {
    G_APP_LAUNCH_CONTEXT_CLASS(type)->get_startup_notify_id = tokenForLaunch;
    G_OBJECT_CLASS(type)->finalize = finalizeTokenLaunchContext;
}

void token_launch_context_init(TokenLaunchContext* context) { context->token = nullptr; }

}  // namespace

GObjectPtr<GAppLaunchContext> clickLaunchContext(const std::optional<std::string>& activationToken) {
    if (!activationToken) return GObjectPtr<GAppLaunchContext>(g_app_launch_context_new());
    auto* context = static_cast<TokenLaunchContext*>(g_object_new(token_launch_context_get_type(), nullptr));
    context->token = g_strdup(activationToken->c_str());
    GObjectPtr<GAppLaunchContext> launch(G_APP_LAUNCH_CONTEXT(context));
    // GLib passes the startup id to a started application only when its entry asks for startup
    // notification; the environment reaches it either way.
    g_app_launch_context_setenv(launch.get(), kActivationTokenVariable, activationToken->c_str());
    g_app_launch_context_setenv(launch.get(), kStartupIdentifierVariable, activationToken->c_str());
    return launch;
}

}  // namespace wrenly
