/*
 * Carries values between the fields and the library's parameter items, in both directions.
 * OnSetParam clears what was staged, then passes each selected field through encode and on to
 * SetParam, ending at the first refusal. OnGetParam fetches each tag into a local buffer and lets
 * place write it into the field. encode and place mirror each other case by case, so a change to
 * one encoding has to be made in both.
 */
#include "remotecfg/staging.h"

#include <cstring>

namespace dcrelay::remote {

namespace {

const QString kTitle = QStringLiteral("提示");

QString text(const char *s) { return QString::fromUtf8(s); }

// The bytes of one field's value, or the message that refuses it.
struct Value {
    uint8_t bytes[kValueBufferSize] = {};
    int32_t n = 0;
    const char *refusal = nullptr;
};

Value encode(const ParamItem &p, const ItemField &field, const RemoteFields &f, const NoticeFn &say)
{
    Value v;
    const QString t = field.text.trimmed();
    // Returns a copy of v with the message set, so a case can leave encode in one statement.
    auto refuse = [&v](const char *message) {
        v.refusal = message;
        return v;
    };
    uint32_t number = 0;
    switch (p.encoding) {
    case Encoding::Text:
        // isSingleByte has to hold before the copy, because the character count then serves as the
        // byte count. An empty text passes and is staged with length 0.
        if (t.size() > kMaxValueLength || !isSingleByte(t))
            return refuse(p.refusedMessage);
        StrToBytes(v.bytes, t);
        v.n = int32_t(t.size());
        break;
    case Encoding::Number16:
    case Encoding::Number8: {
        const bool wide = p.encoding == Encoding::Number16;
        // Tested ahead of the parse so that an empty field gets its own message and not the one
        // for a wrong number.
        if (t.isEmpty())
            return refuse(p.emptyMessage);
        if (!parseNumber(t, wide ? 65535 : 255, &number))
            return refuse(p.refusedMessage);
        if (wide) {
            CStrIntegerToByte(v.bytes, t);
            v.n = 2;
        } else {
            v.bytes[0] = uint8_t(number);
            v.n = 1;
        }
        break;
    }
    case Encoding::Ipv4:
        // IsIPAddr both judges the text and fills in the four octets. An empty address fails here
        // too, hence the invalid message.
        if (!IsIPAddr(t, v.bytes))
            return refuse(p.invalidMessage);
        v.n = 4;
        break;
    case Encoding::Serial: {
        QString serial;
        if (!buildSerialText(f.serial, &serial))
            return refuse(p.refusedMessage);
        say({serial, text(kProgramTitle)});
        StrToBytes(v.bytes, serial);
        v.n = int32_t(serial.size());
        break;
    }
    case Encoding::Choice:
        if (field.index < 0 || field.index > 1)
            return refuse(p.refusedMessage);
        // 24: "协议传输" (entry 0) is 1; 25: "TCP方式" (entry 1) is 1.
        v.bytes[0] = p.tag == 24 ? uint8_t(field.index == 0) : uint8_t(field.index == 1);
        v.n = 1;
        break;
    case Encoding::Hex: {
        QByteArray raw;
        // The length test must come before the memcpy, which copies raw.size() bytes into a fixed
        // array.
        if (!parseHex(t, &raw) || raw.size() > kMaxValueLength)
            return refuse(p.refusedMessage);
        std::memcpy(v.bytes, raw.constData(), size_t(raw.size()));
        v.n = int32_t(raw.size());
        break;
    }
    }
    return v;
}

} // namespace

int32_t OnSetParam(const RemoteFields &f, const DtuLibrary &lib, const NoticeFn &say)
{
    // Without this, items of an earlier call, including one that stopped halfway, would join the
    // new update.
    lib.ClearParam(0);
    for (int tag : kStagingOrder) {
        const int i = itemIndex(tag);
        const ParamItem &p = kItems[i];
        if (!f.item[i].selected)
            continue;
        const Value v = encode(p, f.item[i], f, say);
        // Items staged before the refusal stay in the library, so the caller must not send after
        // -1.
        if (v.refusal) {
            say({text(v.refusal), kTitle});
            return -1;
        }
        int32_t status = 0;
        if (lib.SetParam(p.tag, v.bytes, v.n, &status) != 0) {
            say({text(p.refusedMessage), kTitle});
            return -1;
        }
    }
    return 0;
}

namespace {

// Writes a reply value into the field; false when the value cannot be placed there.
bool place(const ParamItem &p, ItemField &field, RemoteFields &f, const uint8_t *b, int32_t n)
{
    switch (p.encoding) {
    case Encoding::Text:
        // The text ends at the first zero byte or after n bytes, whichever comes first.
        field.text = QString::fromLatin1(reinterpret_cast<const char *>(b), qsizetype(strnlen(reinterpret_cast<const char *>(b), size_t(n))));
        return true;
    case Encoding::Number16:
        // Only a short value is rejected; of a longer one the first two bytes count.
        if (n < 2)
            return false;
        field.text = QString::number(BytesToInteger(b, 2));
        return true;
    case Encoding::Number8:
        if (n < 1)
            return false;
        field.text = QString::number(BytesToInteger(b, 1));
        return true;
    case Encoding::Ipv4:
        if (n < 4)
            return false;
        field.text = QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
        return true;
    case Encoding::Serial: {
        const QString t =
            QString::fromLatin1(reinterpret_cast<const char *>(b), qsizetype(strnlen(reinterpret_cast<const char *>(b), size_t(n))));
        return splitSerialText(t, &f.serial);
    }
    case Encoding::Choice:
        if (n < 1)
            return false;
        // Reverse of encode: for tag 24 the value 1 is entry 0, for tag 25 it is entry 1. Other
        // values select the opposite entry, so 2 under tag 24 gives entry 1.
        field.index = p.tag == 24 ? (b[0] == 1 ? 0 : 1) : (b[0] == 1 ? 1 : 0);
        return true;
    case Encoding::Hex:
        field.text = ByteToHexStr(b, n);
        return true;
    }
    return false;
}

} // namespace

void OnGetParam(RemoteFields &f, const DtuLibrary &lib, const NoticeFn &say)
{
    for (int tag : kApplyOrder) {
        const int i = itemIndex(tag);
        const ParamItem &p = kItems[i];
        uint8_t buffer[kValueBufferSize] = {};
        // Goes in as the buffer's size and comes back as the value's length. A length equal to the
        // size is turned down because buffer[n] still needs room for the zero.
        int32_t n = kValueBufferSize;
        const bool found = lib.GetParam(tag, buffer, &n) == 0 && n >= 0 && n < kValueBufferSize;
        if (found)
            buffer[n] = 0;
        if (!found || !place(p, f.item[i], f, buffer, n))
            say({text(p.missingMessage), kTitle, tag != kApplyOrder[0]});
        // Has to run before the dial-up items are looked up: setDialMode fills those fields with
        // the mode's defaults, and the reply's own values must overwrite them. It also runs when
        // tag 1 was missing, going by the text still shown.
        if (tag == 1)
            setDialMode(f, dialModeOf(f.item[i].text));
    }
}

} // namespace dcrelay::remote
