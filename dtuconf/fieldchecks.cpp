#include "fieldchecks.h"

#include "hexcodec.h"

namespace dtuconf {

QChar filter_field_key(FieldRef f, QChar typed)
{
    if (f.group == Group::Combo1 || f.group == Group::Combo)
        return list_accepts_typing(f) ? typed : QChar();
    if (typed.unicode() > 128)
        return QChar();
    switch (f.group) {
    case Group::Text1:
    case Group::Text2: return filter_digit_key(typed);
    case Group::Text4:
    case Group::Text8: return filter_hex_key(typed);
    default: return typed;
    }
}

bool list_accepts_typing(FieldRef f)
{
    return f.group == Group::Combo && f.index >= 14 && f.index <= 16;
}

QString range_message(FieldRef f, const QString &text)
{
    const int64_t n = leading_number(text);
    if (f.group == Group::Text1)
        return n > 255 ? QStringLiteral("数据内容不符合IP地址规则") : QString();
    if (f.group == Group::Text2)
        return n > 65535 ? QStringLiteral("数据内容不符合端口号地址规则") : QString();
    if (f.group != Group::Text8)
        return {};
    struct Limit {
        int index;
        int limit;
        const char *message;
    };
    static const Limit limits[] = {
        {0, 65535, "心跳时间不能大于 65535"},
        {1, 255, "最大注册次数不能大于 255"},
        {3, 1024, "数据包的最大包长不能大于 1024"},
        {4, 65535, "数据包的最大时间间隔不能大于 65535"},
        {5, 31, "最小信号强度不能大于 31"},
        {7, 65535, "DTU下线的时间不能大于 65535"},
        {8, 65535, "定时检测时间间隔不能大于 65535"},
        {9, 65535, "重连接时间间隔不能大于 65535"},
    };
    for (const Limit &l : limits)
        if (l.index == f.index)
            return n > l.limit ? QString::fromUtf8(l.message) : QString();
    return {};
}

bool needs_pair_separator(const QString &text)
{
    return text.size() % 3 == 2;
}

int max_length(FieldRef f)
{
    switch (f.group) {
    case Group::Text1: return 3;
    case Group::Text2: return 5;
    case Group::Text3: return f.index <= 1 ? 40 : 20;
    case Group::Text4: {
        static const int len[] = {3, 90, 90, 90, 30, 30, 12};
        return len[f.index];
    }
    case Group::Text8: {
        static const int len[] = {5, 3, 11, 4, 5, 2, 11, 5, 5, 5};
        return len[f.index];
    }
    default: return 0;
    }
}

} // namespace dtuconf
