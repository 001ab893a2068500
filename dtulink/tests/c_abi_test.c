/* A C11 program against libdtulink.so: the header compiles as strict C with its layout checks, its
 * version is the project's, and a record filled here reads back field by field through the library. */
#include "dtulink.h"

#include <stdio.h>
#include <string.h>

static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    char number[16];
    snprintf(number, sizeof number, "%d.%d.%d", DTULINK_VERSION_MAJOR, DTULINK_VERSION_MINOR, DTULINK_VERSION_PATCH);
    check(strcmp(DTULINK_VERSION_STRING, PROJECT_VERSION) == 0, "DTULINK_VERSION_STRING is the project version");
    check(strcmp(number, DTULINK_VERSION_STRING) == 0, "the version parts make the version string");
    check(DTULINK_VERSION_NUMBER ==
              DTULINK_VERSION_MAJOR * 10000 + DTULINK_VERSION_MINOR * 100 + DTULINK_VERSION_PATCH,
          "DTULINK_VERSION_NUMBER");

    check(get_max_user_amount(0) == DTULINK_MAX_USERS, "get_max_user_amount");
    SelectProtocol(DTULINK_UDP);
    user_info in;
    memset(&in, 0, sizeof in);
    memcpy(in.dtu_id, "13912345678", 12);
    in.gateway_ip = 0x0A000102;
    in.gateway_port = 5002;
    in.terminal_ip = 0xC0A80001;
    in.terminal_port = 6001;
    in.login_time = 0x5F5E1000;
    in.last_register_time = 0x5F5E1001;
    in.online = 1;
    check(add_one_user(&in) == 0, "add_one_user");
    user_info out;
    memset(&out, 0xAA, sizeof out);
    check(get_user_info("13912345678", &out) == 0, "get_user_info");
    check(memcmp(&in, &out, sizeof in) == 0, "user_info reads back byte for byte");
    dtu_slot slot;
    check(get_socket(0, &slot) == 0 && slot.state == DTU_SLOT_REGISTERED && slot.slot_number == 0 &&
              memcmp(slot.dtu_id, "13912345678", 12) == 0 && slot.last_register_time == in.last_register_time,
          "get_socket");
    check(delete_one_user("13912345678", 0) == 0 && get_online_user_amount(0) == 0, "delete_one_user");
    return failures == 0 ? 0 : 1;
}
