// libmosquitto, loaded with dlopen when the settings first name a broker: a console without [MQTT]
// never maps it, nor the TLS libraries it brings (libssl, libcrypto: about 1.8 MiB resident).
#pragma once

#include <mosquitto.h>

#include <QString>

namespace dcrelay {

// The calls the broker link makes, bound by name.
struct MosquittoLibrary {
    decltype(&::mosquitto_lib_init) mosquitto_lib_init = nullptr;
    decltype(&::mosquitto_new) mosquitto_new = nullptr;
    decltype(&::mosquitto_destroy) mosquitto_destroy = nullptr;
    decltype(&::mosquitto_strerror) mosquitto_strerror = nullptr;
    decltype(&::mosquitto_reason_string) mosquitto_reason_string = nullptr;
    decltype(&::mosquitto_int_option) mosquitto_int_option = nullptr;
    decltype(&::mosquitto_connect_v5_callback_set) mosquitto_connect_v5_callback_set = nullptr;
    decltype(&::mosquitto_disconnect_v5_callback_set) mosquitto_disconnect_v5_callback_set = nullptr;
    decltype(&::mosquitto_publish_v5_callback_set) mosquitto_publish_v5_callback_set = nullptr;
    decltype(&::mosquitto_message_v5_callback_set) mosquitto_message_v5_callback_set = nullptr;
    decltype(&::mosquitto_username_pw_set) mosquitto_username_pw_set = nullptr;
    decltype(&::mosquitto_tls_set) mosquitto_tls_set = nullptr;
    decltype(&::mosquitto_will_set_v5) mosquitto_will_set_v5 = nullptr;
    decltype(&::mosquitto_connect_async) mosquitto_connect_async = nullptr;
    decltype(&::mosquitto_reconnect_async) mosquitto_reconnect_async = nullptr;
    decltype(&::mosquitto_socket) mosquitto_socket = nullptr;
    decltype(&::mosquitto_want_write) mosquitto_want_write = nullptr;
    decltype(&::mosquitto_loop_read) mosquitto_loop_read = nullptr;
    decltype(&::mosquitto_loop_write) mosquitto_loop_write = nullptr;
    decltype(&::mosquitto_loop_misc) mosquitto_loop_misc = nullptr;
    decltype(&::mosquitto_disconnect_v5) mosquitto_disconnect_v5 = nullptr;
    decltype(&::mosquitto_subscribe_v5) mosquitto_subscribe_v5 = nullptr;
    decltype(&::mosquitto_publish_v5) mosquitto_publish_v5 = nullptr;
    decltype(&::mosquitto_property_add_string_pair) mosquitto_property_add_string_pair = nullptr;
    decltype(&::mosquitto_property_add_binary) mosquitto_property_add_binary = nullptr;
    decltype(&::mosquitto_property_read_binary) mosquitto_property_read_binary = nullptr;
    decltype(&::mosquitto_property_free_all) mosquitto_property_free_all = nullptr;
};

// The library the package depends on (libmosquitto1).
constexpr const char *kMosquittoFile = "libmosquitto.so.1";

// Loads `file` and binds every call, once per process for kMosquittoFile (never closed: the link's
// thread may still be ending at exit). Null on failure, with `error` naming the missing file or call,
// as in "libmosquitto.so.1: cannot open shared object file: No such file or directory".
const MosquittoLibrary *loadMosquitto(QString *error, const char *file = kMosquittoFile);

} // namespace dcrelay
