/*
 * Loads the mosquitto client library at run time and fills a table of function pointers from it,
 * so the program can start where the library is not installed. load() either returns a complete,
 * initialised table or null with the reason in error. loadMosquitto() keeps one table for the
 * usual file and shares it among its callers.
 */
#include "mqtt/mosquittolib.h"

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace dcrelay {

namespace {

// F is deduced from the table's field, so the looked-up address gets that field's type. error is
// written only when the name is missing.
template <typename F> bool bind(void *handle, const char *file, F &call, const char *name, QString *error)
{
    call = reinterpret_cast<F>(dlsym(handle, name));
    if (!call)
        *error = QStringLiteral("%1: no %2").arg(QString::fromLocal8Bit(file), QLatin1String(name));
    return call != nullptr;
}

std::unique_ptr<MosquittoLibrary> load(const char *file, QString *error)
{
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's names out of other libraries' lookups.
    void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    auto lib = std::make_unique<MosquittoLibrary>();
#define DCRELAY_BIND(name) bind(handle, file, lib->name, #name, error)
    // The chain stops at the first missing function, so error names that one.
    const bool all = DCRELAY_BIND(mosquitto_lib_init) && DCRELAY_BIND(mosquitto_new) && DCRELAY_BIND(mosquitto_destroy) &&
                     DCRELAY_BIND(mosquitto_strerror) && DCRELAY_BIND(mosquitto_reason_string) &&
                     DCRELAY_BIND(mosquitto_int_option) && DCRELAY_BIND(mosquitto_connect_v5_callback_set) &&
                     DCRELAY_BIND(mosquitto_disconnect_v5_callback_set) && DCRELAY_BIND(mosquitto_publish_v5_callback_set) &&
                     DCRELAY_BIND(mosquitto_message_v5_callback_set) && DCRELAY_BIND(mosquitto_username_pw_set) &&
                     DCRELAY_BIND(mosquitto_tls_set) && DCRELAY_BIND(mosquitto_will_set_v5) &&
                     DCRELAY_BIND(mosquitto_connect_async) && DCRELAY_BIND(mosquitto_reconnect_async) &&
                     DCRELAY_BIND(mosquitto_socket) && DCRELAY_BIND(mosquitto_want_write) &&
                     DCRELAY_BIND(mosquitto_loop_read) && DCRELAY_BIND(mosquitto_loop_write) &&
                     DCRELAY_BIND(mosquitto_loop_misc) && DCRELAY_BIND(mosquitto_disconnect_v5) &&
                     DCRELAY_BIND(mosquitto_subscribe_v5) && DCRELAY_BIND(mosquitto_publish_v5) &&
                     DCRELAY_BIND(mosquitto_property_add_string_pair) && DCRELAY_BIND(mosquitto_property_add_binary) &&
                     DCRELAY_BIND(mosquitto_property_read_binary) && DCRELAY_BIND(mosquitto_property_free_all);
#undef DCRELAY_BIND
    if (!all) {
        dlclose(handle);
        return nullptr;
    }
    // Must come before other calls into the library, so it is done once per load. The handle is
    // not kept: the library stays loaded.
    lib->mosquitto_lib_init();
    return lib;
}

} // namespace

// The table returned is never freed, so callers may keep the pointer but must not delete it.
const MosquittoLibrary *loadMosquitto(QString *error, const char *file)
{
    // Another file (a test's) is loaded on each call and kept.
    if (std::strcmp(file, kMosquittoFile) != 0)
        return load(file, error).release();
    // A failed load is tried again by the next link (the package may have been mended meanwhile).
    static std::mutex mutex;
    static const MosquittoLibrary *loaded = nullptr;
    // Held during the load too, so two links starting together do not load it twice.
    std::lock_guard lock(mutex);
    if (!loaded)
        loaded = load(file, error).release();
    return loaded;
}

} // namespace dcrelay
