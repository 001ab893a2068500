/*
 * Fills the route table with the page's static files, the health probe, the metrics, the JSON
 * documents and the one action, telling a DTU to log off. A reading handler asks
 * StatusSource::fresh() for a snapshot and hands it to one shared Documents cache, which renders a
 * document the first time it is asked for and drops them all when the snapshot changes. Event
 * lines bypass that cache and come straight from the ring, since each client asks from its own
 * position. The action is run through StatusSource::onConsole(), whose reply goes back to the
 * client.
 */
#include "http/statusroutes.h"

#include "http/metrics.h"
#include "http/statusjson.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

namespace dcrelay {

namespace {

HttpReply resource(const char *path, const char *type)
{
    // Opened and read again for each request; nothing is kept between requests.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return HttpReply::error(500, QStringLiteral("resource missing"));
    return {200, type, file.readAll(), {}};
}

// The documents of the last snapshot, each made on first use (HTTP thread only).
struct Documents {
    // Address of the snapshot the documents were made from. hold keeps that snapshot alive, so a
    // newer one cannot be allocated at the same address and be taken for it.
    const StatusSnapshot *of = nullptr;
    std::shared_ptr<const StatusSnapshot> hold;
    // A null array means "not made yet for this snapshot".
    QByteArray metrics, dtus, dtuRows, ports, history;
    QByteArray status[2]; // without and with the take-off-line button

    // Must be called before get(), which reads *hold. References that get() returned earlier end
    // here when the snapshot is a new one.
    const StatusSnapshot &use(std::shared_ptr<const StatusSnapshot> s)
    {
        // fresh() returns the same pointer while its snapshot is young enough, so comparing
        // addresses tells whether the documents still hold. The argument is a shared_ptr of its
        // own, so clearing *this does not release the new snapshot.
        if (s.get() != of) {
            *this = Documents{};
            of = s.get();
            hold = std::move(s);
        }
        return *hold;
    }
    // Renders into the slot at most once per snapshot. The slot must be a member of this object,
    // as only those are cleared by use().
    template <typename Make>
    const QByteArray &get(QByteArray &slot, Make make)
    {
        if (slot.isNull())
            slot = make(*hold);
        return slot;
    }
};

// ?since=N (none: 0); false when it is not a whole number.
bool sinceOf(const HttpRequest &r, uint64_t *since)
{
    // A missing or empty value gives 0, "12" gives 12, and "abc" makes the conversion report
    // failure, which the callers answer with 400.
    const QString text = r.query.queryItemValue(QStringLiteral("since"));
    bool ok = true;
    *since = text.isEmpty() ? 0 : text.toULongLong(&ok);
    return ok;
}

// The ring sets last in the same call that returns the lines, and both go into the JSON.
QByteArray eventsAfter(StatusSource &source, uint64_t since)
{
    uint64_t last = 0;
    const QList<EventRing::Line> lines = source.events().after(since, &last);
    return eventsJson(lines, last);
}

} // namespace

// The handlers keep plain pointers to source and routes, so both must stay in place for as long as
// a handler can run. takeOffline is copied into its handler.
void addStatusRoutes(HttpRoutes &routes, StatusSource &source, TakeOffline takeOffline)
{
    // Shared by the handlers that capture it, so a document made for one route serves the others:
    // /api/ports and /api/all use the same ports text.
    auto docs = std::make_shared<Documents>();
    StatusSource *src = &source;

    routes.add({"GET", QStringLiteral("/"), Access::Open,
                [](const HttpRequest &) { return resource(":/http/index.html", "text/html; charset=utf-8"); }});
    routes.add({"GET", QStringLiteral("/status.js"), Access::Open,
                [](const HttpRequest &) { return resource(":/http/status.js", "text/javascript; charset=utf-8"); }});
    routes.add({"GET", QStringLiteral("/status.css"), Access::Open,
                [](const HttpRequest &) { return resource(":/http/status.css", "text/css; charset=utf-8"); }});

    routes.add({"GET", QStringLiteral("/healthz"), Access::Open, [src](const HttpRequest &) {
                    // Read directly from the snapshot, without the document cache. The answer can
                    // therefore be as old as a snapshot may be.
                    const auto s = src->fresh();
                    if (s->service.running)
                        return HttpReply::text(200, "ok");
                    const QString why = s->service.stoppedReason.isEmpty() ? QStringLiteral("the service is stopped")
                                                                           : s->service.stoppedReason;
                    return HttpReply::text(503, why.toUtf8());
                }});
    routes.add({"GET", QStringLiteral("/metrics"), Access::Read, [src, docs](const HttpRequest &) {
                    docs->use(src->fresh());
                    return HttpReply{200, kMetricsContentType, docs->get(docs->metrics, metricsText), {}};
                }});

    // Asked at request time, not now, so the token's state at each request decides.
    const HttpRoutes *table = &routes;
    routes.add({"GET", QStringLiteral("/api/status"), Access::Read, [src, table, docs](const HttpRequest &r) {
                    // The button is offered only to a page that could use it.
                    const bool actions = table->tokenSet() && table->authorized(r);
                    docs->use(src->fresh());
                    // The flag picks the slot: 0 without the button, 1 with it. With a single
                    // slot, a client that may not act could get the text made for one that may.
                    return HttpReply::json(docs->get(docs->status[actions], [actions](const StatusSnapshot &s) {
                        return statusJson(s, actions);
                    }));
                }});
    routes.add({"GET", QStringLiteral("/api/dtus"), Access::Read, [src, docs](const HttpRequest &) {
                    docs->use(src->fresh());
                    return HttpReply::json(docs->get(docs->dtus, dtusJson));
                }});
    routes.add({"GET", QStringLiteral("/api/ports"), Access::Read, [src, docs](const HttpRequest &) {
                    docs->use(src->fresh());
                    return HttpReply::json(docs->get(docs->ports, portsJson));
                }});
    routes.add({"GET", QStringLiteral("/api/history"), Access::Read, [src, docs](const HttpRequest &) {
                    docs->use(src->fresh());
                    return HttpReply::json(docs->get(docs->history, historyJson));
                }});
    routes.add({"GET", QStringLiteral("/api/events"), Access::Read, [src](const HttpRequest &r) {
                    uint64_t since = 0;
                    if (!sinceOf(r, &since))
                        return HttpReply::error(400, QStringLiteral("since must be a whole number"));
                    // Not cached, because the answer depends on since.
                    return HttpReply::json(eventsAfter(*src, since));
                }});
    // What the page shows each second in one answer (the plot apart): one request in place of four.
    routes.add({"GET", QStringLiteral("/api/all"), Access::Read, [src, table, docs](const HttpRequest &r) {
                    uint64_t since = 0;
                    if (!sinceOf(r, &since))
                        return HttpReply::error(400, QStringLiteral("since must be a whole number"));
                    const bool actions = table->tokenSet() && table->authorized(r);
                    // One call for the whole answer: status, DTUs and ports describe the same
                    // moment. The events are read from the ring afterwards and may be newer.
                    docs->use(src->fresh());
                    // This reference and the two below point into the cache. They stay valid while
                    // body is built because use() is not called again before then.
                    const QByteArray &status = docs->get(docs->status[actions], [actions](const StatusSnapshot &s) {
                        return statusJson(s, actions);
                    });
                    // A slot apart from dtus, since /api/dtus is made by another function.
                    const QByteArray &dtus = docs->get(docs->dtuRows, dtuRowsJson);
                    const QByteArray &ports = docs->get(docs->ports, portsJson);
                    const QByteArray events = eventsAfter(*src, since);
                    QByteArray body;
                    // The fixed text below takes 38 bytes (8 + 10 + 9 + 10 + 1), so 48 covers it
                    // and the body is allocated once.
                    body.reserve(48 + status.size() + dtus.size() + ports.size() + events.size());
                    // Each part is already JSON text and is joined as it is, without parsing it
                    // again.
                    body.append("{\"dtus\":").append(dtus).append(",\"events\":").append(events);
                    body.append(",\"ports\":").append(ports).append(",\"status\":").append(status).append('}');
                    return HttpReply::json(body);
                }});
    routes.add({"POST", QStringLiteral("/api/dtus/"), Access::Action, [src, takeOffline](const HttpRequest &r) {
                    // Exactly two parts are accepted, a non-empty identifier and "offline"; the
                    // size is tested first so that the indexing stays in range.
                    if (r.rest.size() != 2 || r.rest[1] != "offline" || r.rest[0].isEmpty())
                        return HttpReply::error(404, QStringLiteral("no such action"));
                    // Copied, as is the peer, because the task can still be waiting in the
                    // console's queue after this handler has returned and the request is gone.
                    const QByteArray id = r.rest[0];
                    const QHostAddress peer = r.peer;
                    // A 503 for a wait that ran out does not tell whether the DTU was told to log
                    // off: the queued task may still run.
                    return src->onConsole([takeOffline, id, peer] {
                        const bool done = takeOffline(id, peer);
                        const QByteArray body = QJsonDocument(QJsonObject{
                            {QStringLiteral("id"), QString::fromLatin1(id)},
                            {QStringLiteral("result"), done ? QStringLiteral("sent") : QStringLiteral("not on line")}})
                                                    .toJson(QJsonDocument::Compact);
                        // The 404 for a DTU not on line carries the JSON result, unlike the one
                        // for an unknown action.
                        return HttpReply::json(body, done ? 200 : 404);
                    });
                }});
}

} // namespace dcrelay
