// The status page's token: "Authorization: Bearer <token>" checked in constant time. Only a hash of
// the token is kept, so neither its bytes nor its length can be told from how long a check takes.
#pragma once

#include <QByteArray>

namespace dcrelay {

class BearerToken {
public:
    BearerToken() = default;
    explicit BearerToken(const QByteArray &token);

    // A token is set: requests must carry it.
    bool isSet() const { return !hash_.isEmpty(); }
    // `authorization` is the header's value ("Bearer abc..."); false when no token is set.
    bool matches(const QByteArray &authorization) const;

private:
    QByteArray hash_;
};

} // namespace dcrelay
