/*
 * Compares SHA-256 digests of the set and the presented token, never the tokens themselves.
 */
#include "http/token.h"

#include <QCryptographicHash>

namespace dcrelay {

namespace {

QByteArray digest(QByteArrayView bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

} // namespace

BearerToken::BearerToken(const QByteArray &token)
{
    // An empty token leaves hash_ empty, which means "no token set"; its digest would not be
    // empty.
    if (!token.isEmpty())
        hash_ = digest(token);
}

bool BearerToken::matches(const QByteArray &authorization) const
{
    if (hash_.isEmpty())
        return false;
    const QByteArray value = authorization.trimmed();
    // The scheme's name has no case; one or more blanks after it.
    if (value.size() < 7 || value.left(7).toLower() != "bearer ")
        return false;
    const QByteArray given = digest(value.mid(7).trimmed());
    // Differences are gathered over all 32 bytes instead of stopping at the first.
    unsigned char diff = 0;
    for (int i = 0; i < hash_.size(); ++i)
        diff |= uchar(given[i] ^ hash_[i]);
    return diff == 0;
}

} // namespace dcrelay
