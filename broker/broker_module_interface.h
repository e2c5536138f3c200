#pragma once

/* The interface between the tool and its broker module (broker.so), which holds the MQTT client
 * (libmosquitto, and with it libssl and libcrypto) so that only a run that publishes loads it. The
 * rules of the desktop module's interface hold here too: plain structs only, a text is the caller's
 * bytes valid for the call, every function returns normally, and the table begins with its version
 * and size, which the tool checks before it calls anything else.
 *
 * The module drives its client from the caller's GLib main context (the default one): the
 * callbacks run from it, never before the function that starts the work returns. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define WRENLY_BROKER_NOEXCEPT noexcept
extern "C" {
#else
#define WRENLY_BROKER_NOEXCEPT
#endif

/* Raised with every change to a function, a field or a meaning below. */
#define WRENLY_BROKER_MODULE_VERSION 1u
#define WRENLY_BROKER_MODULE_ENTRY_POINT "wrenly_broker_module"

/* Bytes, not terminated. A null `data` is no text at all, which differs from the empty text. */
typedef struct wrenly_broker_text {
    const char* data;
    size_t size;
} wrenly_broker_text;

/* Receives a text that a function gives back: called at most once, during that function. */
typedef struct wrenly_broker_text_sink {
    void (*put)(void* user_data, wrenly_broker_text text) WRENLY_BROKER_NOEXCEPT;
    void* user_data;
} wrenly_broker_text_sink;

/* The broker and this machine's credentials there; a file is no text when not configured. */
typedef struct wrenly_broker_settings {
    wrenly_broker_text host;
    uint16_t port;
    int32_t tls; /* nonzero: TLS, with ca_file (the system's CA store when none) */
    wrenly_broker_text username;
    wrenly_broker_text password;
    wrenly_broker_text ca_file;
    wrenly_broker_text cert_file;
    wrenly_broker_text key_file;
    wrenly_broker_text client_id;
} wrenly_broker_settings;

/* One QoS 1 publication, retain off. With a response topic, the client subscribes to it first,
 * and the publication carries it and the correlation data as MQTT v5 properties. */
typedef struct wrenly_broker_publication {
    wrenly_broker_text topic;
    wrenly_broker_text payload;
    uint32_t expiry_seconds;
    wrenly_broker_text response_topic;   /* no text: none */
    wrenly_broker_text correlation_data; /* with a response topic */
} wrenly_broker_publication;

enum wrenly_broker_status {
    WRENLY_BROKER_ACCEPTED = 0,    /* the broker acknowledged it */
    WRENLY_BROKER_REFUSED = 1,     /* the broker refused the connection, subscription or publication */
    WRENLY_BROKER_UNREACHABLE = 2, /* no connection, or no answer within the limit */
    WRENLY_BROKER_FAILED = 3       /* the client could not do it */
};

/* `reason`: why, unless accepted; a refusal names the broker's reason code. */
typedef void (*wrenly_broker_answered)(void* user_data, int32_t status, wrenly_broker_text reason) WRENLY_BROKER_NOEXCEPT;

/* A message on the response topic with the correlation data; or, with no payload, the reason that
 * none can come any more (the connection ended). */
typedef void (*wrenly_broker_replied)(void* user_data, wrenly_broker_text payload,
                                      wrenly_broker_text reason) WRENLY_BROKER_NOEXCEPT;

typedef struct wrenly_broker_client wrenly_broker_client;

typedef struct wrenly_broker_module_functions {
    uint32_t version; /* WRENLY_BROKER_MODULE_VERSION */
    uint32_t size;    /* sizeof (wrenly_broker_module_functions) */

    /* None, with the reason put into `error`, when the settings cannot be applied. Connects at the
     * first publication, with a clean start and no session. */
    wrenly_broker_client* (*create_client)(const wrenly_broker_settings* settings,
                                           wrenly_broker_text_sink error) WRENLY_BROKER_NOEXCEPT;
    /* Disconnects first when connected. */
    void (*destroy_client)(wrenly_broker_client* client) WRENLY_BROKER_NOEXCEPT;
    /* Connects when not connected, then publishes; `answered` runs once, from the main loop, when
     * the broker acknowledges or refuses, or `limit_seconds` pass without either. One at a time. */
    void (*publish)(wrenly_broker_client* client, const wrenly_broker_publication* publication,
                    uint32_t limit_seconds, wrenly_broker_answered answered,
                    void* user_data) WRENLY_BROKER_NOEXCEPT;
    /* After an accepted publication with a response topic: `replied` runs once, from the main
     * loop, with the first message on that topic that carries its correlation data, or when the
     * connection ends. */
    void (*await_reply)(wrenly_broker_client* client, wrenly_broker_replied replied,
                        void* user_data) WRENLY_BROKER_NOEXCEPT;
} wrenly_broker_module_functions;

/* The type of the exported wrenly_broker_module: the table, which lives as long as the module. */
typedef const wrenly_broker_module_functions* (*wrenly_broker_module_entry_point)(void) WRENLY_BROKER_NOEXCEPT;

#ifdef __cplusplus
}
#endif
