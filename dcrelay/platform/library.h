// Loads libdtulink.so from a folder with dlopen and binds every export the console calls by name.
#pragma once

#include "dtulink.h"

#include <QString>

namespace dcrelay {

// The exports the console uses, bound by name. All null until load() succeeds.
struct DtuLibrary {
    decltype(&::SelectProtocol) SelectProtocol = nullptr;
    decltype(&::SetWorkMode) SetWorkMode = nullptr;
    decltype(&::SetMaxDtuPerAddress) SetMaxDtuPerAddress = nullptr;
    decltype(&::start_net_service) start_net_service = nullptr;
    decltype(&::stop_net_service) stop_net_service = nullptr;
    decltype(&::do_read_proc) do_read_proc = nullptr;
    decltype(&::get_user_at) get_user_at = nullptr;
    decltype(&::get_max_user_amount) get_max_user_amount = nullptr;
    decltype(&::do_send_user_data) do_send_user_data = nullptr;
    decltype(&::do_close_one_user2) do_close_one_user2 = nullptr;
    decltype(&::do_close_all_user2) do_close_all_user2 = nullptr;
    decltype(&::ClearParam) ClearParam = nullptr;
    decltype(&::SetParam) SetParam = nullptr;
    decltype(&::GetParam) GetParam = nullptr;
    decltype(&::do_read_param) do_read_param = nullptr;
    decltype(&::do_update_param) do_update_param = nullptr;
    // Optional: a library older than the capture has no frame tap; it stays null then and the
    // console runs without capturing DTU frames.
    decltype(&::SetFrameTap) SetFrameTap = nullptr;

    // Loads `folder`/libdtulink.so once and binds every export (the optional ones where present). On
    // failure returns false, leaves every pointer null and sets `error` to a text naming the missing
    // file or export.
    bool load(const QString &folder, QString *error);
    bool isLoaded() const { return handle_ != nullptr; }

private:
    // Never closed: the library's sweep thread may still be ending when the console exits.
    void *handle_ = nullptr;
};

constexpr const char *kDtulinkFile = "libdtulink.so";

} // namespace dcrelay
