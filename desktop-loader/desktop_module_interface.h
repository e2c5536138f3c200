#pragma once

/* The interface between the tool and its desktop module (desktop.so), in C. The two sides are
 * built with their own copies of the C++ runtime, which share no object, exception or heap
 * allocation: only these plain structs cross. A text is the caller's bytes, valid for the call; a
 * text that a function gives back goes to a sink, a callback that copies it before it returns.
 * Every function returns normally: a failure inside the module is a result, never an exception.
 * The presenter is the module's, reached only through these functions and destroyed by them.
 *
 * The module exports one function, wrenly_desktop_module, which gives its table of functions. The
 * table begins with the interface version and its own size, in every version to come, and a tool
 * checks both before it calls anything else, so that a tool and a module of different builds
 * never meet. (The modules made before this interface export the same name, which gives a C++
 * object: what its first bytes hold is no version and no size, and it is refused as well.) */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define WRENLY_NOEXCEPT noexcept
extern "C" {
#else
#define WRENLY_NOEXCEPT
#endif

/* Raised with every change to a function, a field or a meaning below. */
#define WRENLY_DESKTOP_MODULE_VERSION 2u
#define WRENLY_DESKTOP_MODULE_ENTRY_POINT "wrenly_desktop_module"

/* Bytes, not terminated. A null `data` is no text at all, which differs from the empty text. */
typedef struct wrenly_text {
    const char* data;
    size_t size;
} wrenly_text;

/* Receives a text that a function gives back: called at most once, during that function. */
typedef struct wrenly_text_sink {
    void (*put)(void* user_data, wrenly_text text) WRENLY_NOEXCEPT;
    void* user_data;
} wrenly_text_sink;

/* A notification that left the centre, with the server's copy when the store recorded one
 * (server_instance is no text when there is none). */
typedef struct wrenly_withdrawn_notification {
    int64_t identifier;
    uint32_t server_identifier;
    wrenly_text server_instance;
} wrenly_withdrawn_notification;

enum wrenly_presenter_mode {
    WRENLY_PRESENTER_AUTOMATIC = 0,  /* the delivery finds out whether a server is there */
    WRENLY_PRESENTER_FREEDESKTOP = 1 /* a server is checked for up front */
};

enum wrenly_presentation_outcome {
    WRENLY_PRESENTATION_SHOWN = 0,
    WRENLY_PRESENTATION_NOT_IN_CENTRE = 1,
    WRENLY_PRESENTATION_NO_SERVER = 2,
    WRENLY_PRESENTATION_FAILED = 3
};

typedef struct wrenly_presentation {
    int32_t outcome; /* a wrenly_presentation_outcome */
    wrenly_text error;
} wrenly_presentation;

typedef void (*wrenly_presentation_reply)(void* user_data, const wrenly_presentation* presentation) WRENLY_NOEXCEPT;

enum wrenly_notification_outcome_kind {
    WRENLY_OUTCOME_CLICKED = 0,
    WRENLY_OUTCOME_ACTION = 1,
    WRENLY_OUTCOME_DISMISSED = 2,
    WRENLY_OUTCOME_EXPIRED = 3,
    WRENLY_OUTCOME_REMOVED = 4,
    WRENLY_OUTCOME_LOST = 5
};

typedef struct wrenly_notification_outcome {
    int32_t kind; /* a wrenly_notification_outcome_kind */
    wrenly_text action;
    wrenly_text error;
} wrenly_notification_outcome;

typedef void (*wrenly_outcome_reply)(void* user_data, const wrenly_notification_outcome* outcome) WRENLY_NOEXCEPT;

enum wrenly_activation {
    WRENLY_ACTIVATION_ACTIVATED = 0,
    WRENLY_ACTIVATION_NOT_INSTALLED = 1,
    WRENLY_ACTIVATION_LAUNCH_FAILED = 2
};

typedef struct wrenly_shell_command_result {
    wrenly_text output;
    uint64_t omitted_bytes;
    int32_t termination_status;
} wrenly_shell_command_result;

typedef void (*wrenly_shell_command_finished)(void* user_data,
                                              const wrenly_shell_command_result* result) WRENLY_NOEXCEPT;

typedef struct wrenly_presenter wrenly_presenter;

/* Functions that can fail return nonzero when done, and zero with the reason put into `error`.
 * The callbacks with their user data run as each function says, from the main loop unless said. */
typedef struct wrenly_desktop_module_functions {
    uint32_t version; /* WRENLY_DESKTOP_MODULE_VERSION */
    uint32_t size;    /* sizeof (wrenly_desktop_module_functions) */

    /* None, with the reason put into `unavailable`, when the desktop cannot be reached. */
    wrenly_presenter* (*create_presenter)(int32_t mode, wrenly_text_sink unavailable) WRENLY_NOEXCEPT;
    void (*destroy_presenter)(wrenly_presenter* presenter) WRENLY_NOEXCEPT;
    /* `reply` runs exactly once, possibly before present returns. */
    void (*present)(wrenly_presenter* presenter, int64_t identifier, const wrenly_withdrawn_notification* replaced,
                    size_t replaced_count, wrenly_presentation_reply reply, void* user_data) WRENLY_NOEXCEPT;
    int (*withdraw)(wrenly_presenter* presenter, const wrenly_withdrawn_notification* removed, size_t removed_count,
                    wrenly_text_sink error) WRENLY_NOEXCEPT;
    void (*withdraw_without_answer)(wrenly_presenter* presenter, const wrenly_withdrawn_notification* removed,
                                    size_t removed_count) WRENLY_NOEXCEPT;
    /* `action`: the label of the button clicked, no text for the notification itself. */
    int (*withdraw_clicked)(wrenly_presenter* presenter, const wrenly_withdrawn_notification* clicked,
                            wrenly_text action, wrenly_text_sink error) WRENLY_NOEXCEPT;
    int (*server_available)(wrenly_presenter* presenter, wrenly_text_sink error) WRENLY_NOEXCEPT;
    /* `ended` runs at most once, from the main loop. */
    void (*follow_notification)(wrenly_presenter* presenter, int64_t identifier, wrenly_text store,
                                wrenly_outcome_reply ended, void* user_data) WRENLY_NOEXCEPT;

    /* The activation token is no text when the click has none. Returns a wrenly_activation;
     * `error` is put into for WRENLY_ACTIVATION_LAUNCH_FAILED. */
    int32_t (*activate_application)(wrenly_text desktop_entry_id, wrenly_text activation_token,
                                    wrenly_text_sink error) WRENLY_NOEXCEPT;
    int (*open_url)(wrenly_text url, wrenly_text activation_token, wrenly_text_sink error) WRENLY_NOEXCEPT;
    /* `finished` runs once, before run_shell_command returns, when the command ran. */
    int (*run_shell_command)(wrenly_text command, wrenly_text activation_token, wrenly_shell_command_finished finished,
                             void* user_data, wrenly_text_sink error) WRENLY_NOEXCEPT;

    /* The directory that holds wrenly-notifier and wrenly-centre, which the module starts (the
     * agent, where the bus cannot): the loading program's, which may run from elsewhere
     * (wrenly-notifier-session). The empty text looks them up on PATH. Called once, right after
     * the table is taken, before any other function. */
    void (*use_program_directory)(wrenly_text directory) WRENLY_NOEXCEPT;
} wrenly_desktop_module_functions;

/* The type of the exported wrenly_desktop_module: the table, which lives as long as the module. */
typedef const wrenly_desktop_module_functions* (*wrenly_desktop_module_entry_point)(void) WRENLY_NOEXCEPT;

#ifdef __cplusplus
}
#endif
