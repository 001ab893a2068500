#include "platform/library.h"

#include <QDir>
#include <dlfcn.h>

namespace dcrelay {

namespace {

template <typename Fn> bool bind(void *handle, const char *name, Fn &slot, QStringList &missing)
{
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!slot)
        missing << QString::fromLatin1(name);
    return slot != nullptr;
}

} // namespace

bool DtuLibrary::load(const QString &folder, QString *error)
{
    if (handle_)
        return true;
    const QString path = QDir(folder).filePath(QString::fromLatin1(kDtulinkFile));
    // By path, never by search: the console uses the library shipped beside it.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = QStringLiteral("无法加载链接库 %1: %2").arg(path, QString::fromLocal8Bit(dlerror()));
        return false;
    }
    QStringList missing;
    bind(handle, "SelectProtocol", SelectProtocol, missing);
    bind(handle, "SetWorkMode", SetWorkMode, missing);
    bind(handle, "SetMaxDtuPerAddress", SetMaxDtuPerAddress, missing);
    bind(handle, "start_net_service", start_net_service, missing);
    bind(handle, "stop_net_service", stop_net_service, missing);
    bind(handle, "do_read_proc", do_read_proc, missing);
    bind(handle, "get_user_at", get_user_at, missing);
    bind(handle, "get_max_user_amount", get_max_user_amount, missing);
    bind(handle, "do_send_user_data", do_send_user_data, missing);
    bind(handle, "do_close_one_user2", do_close_one_user2, missing);
    bind(handle, "do_close_all_user2", do_close_all_user2, missing);
    bind(handle, "ClearParam", ClearParam, missing);
    bind(handle, "SetParam", SetParam, missing);
    bind(handle, "GetParam", GetParam, missing);
    bind(handle, "do_read_param", do_read_param, missing);
    bind(handle, "do_update_param", do_update_param, missing);
    SetFrameTap = reinterpret_cast<decltype(SetFrameTap)>(dlsym(handle, "SetFrameTap"));
    if (!missing.isEmpty()) {
        *this = DtuLibrary();
        dlclose(handle);
        if (error)
            *error = QStringLiteral("链接库 %1 缺少函数: %2").arg(path, missing.join(QStringLiteral(", ")));
        return false;
    }
    handle_ = handle;
    return true;
}

} // namespace dcrelay
