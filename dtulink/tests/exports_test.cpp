// libdtulink.so exports exactly the interface's names, as nm sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

TEST(Exports, ExactlyTheInterfaceNames)
{
    const std::set<std::string> expected = {
        "start_net_service", "stop_net_service", "SelectProtocol", "SetWorkMode", "SetMaxDtuPerAddress", "SetCustomIP",
        "GetCurrentIP",
        "cancel_read_block", "InvokeLogUI", "InvokeParamUI", "InvokeUpdateUI", "do_read_proc",
        "get_max_user_amount", "get_online_user_amount", "get_user_at", "get_user_info", "get_socket",
        "add_one_user", "delete_one_user", "delete_all_user", "do_send_user_data", "get_phonecard_cost",
        "do_disconnect_ppp_link", "do_stop_send_data", "do_start_send_data", "do_flush_cache_data",
        "do_close_one_user2", "do_close_all_user2", "do_close_one_user", "do_close_all_user", "do_read_param",
        "do_update_param", "ClearParam", "SetParam", "GetParam", "SetFrameTap",
    };
    ASSERT_EQ(expected.size(), 36u);
    const std::string cmd = std::string("nm -D --defined-only '") + DTULINK_SO + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> found;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[256];
        if (sscanf(line, "%63s %7s %255s", addr, type, name) == 3) {
            EXPECT_STREQ(type, "T") << name; // functions, nothing else
            found.insert(name);
        }
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(found, expected);
}
