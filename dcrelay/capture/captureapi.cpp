/*
 * Answers the HTTP routes that report, start, stop and download captures. The handlers use the
 * Capture object only inside StatusSource::onConsole(). control() turns a JSON body into a
 * CaptureFilter and calls start() or stop(), and stateJson() shapes the answer to these as well as
 * to the plain query. A download asks the console just for the folder, then reads the file itself
 * and cuts it to whole blocks.
 */
#include "capture/captureapi.h"

#include "capture/capture.h"
#include "capture/capturefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

namespace dcrelay {

namespace {

// A download is one reply in memory: files beyond this are refused (File_Size keeps them smaller).
constexpr qint64 kMaxDownload = 256LL << 20;

// The file list is read from disk at each call and is given with or without a running capture.
QJsonObject stateJson(const Capture &capture)
{
    const Capture::Status s = capture.status();
    QJsonArray files;
    for (const QString &name : CaptureFiles::list(s.folder)) {
        const QFileInfo fi(QDir(s.folder).filePath(name));
        files.append(QJsonObject{{QStringLiteral("name"), name},
                                 {QStringLiteral("size"), fi.size()},
                                 {QStringLiteral("modified"), fi.lastModified().toUTC().toString(Qt::ISODate)}});
    }
    QJsonObject o{{QStringLiteral("active"), s.active}, {QStringLiteral("folder"), s.folder}, {QStringLiteral("files"), files}};
    // These values describe a running capture; status() still holds those of the last one after a
    // stop, so they are left out then.
    if (s.active) {
        o.insert(QStringLiteral("dtus"), s.filter.dtusText());
        o.insert(QStringLiteral("ports"), s.filter.portsText());
        o.insert(QStringLiteral("started"), s.started.toUTC().toString(Qt::ISODate));
        o.insert(QStringLiteral("packets"), s.packets);
        o.insert(QStringLiteral("dropped"), s.dropped);
        o.insert(QStringLiteral("lost"), s.lost);
        o.insert(QStringLiteral("dtu_frames"), s.networkTapped);
    }
    return o;
}

// "all", "none" or a list of names, as the settings' text.
bool listText(const QJsonValue &v, QString *text)
{
    // A missing or null value counts as \"all\", so {\"action\":\"start\"} alone captures every
    // DTU and port.
    if (v.isUndefined() || v.isNull()) {
        *text = QStringLiteral("all");
        return true;
    }
    if (v.isString()) {
        *text = v.toString();
        // A single name may come as a plain string, but several must come as an array:
        // \"COM1,COM2\" is refused.
        return !text->contains(u',');
    }
    if (!v.isArray())
        return false;
    QStringList names;
    for (const QJsonValue &e : v.toArray()) {
        // The names are joined with commas below, so a comma inside one would turn it into two.
        // Blank names are refused, and one bad element refuses the whole list.
        if (!e.isString() || e.toString().contains(u',') || e.toString().trimmed().isEmpty())
            return false;
        names << e.toString().trimmed();
    }
    *text = names.isEmpty() ? QStringLiteral("none") : names.join(u',');
    return true;
}

// Bad input gets 400 before start() is reached, so it leaves a running capture alone; 500 means
// that start() itself failed.
HttpReply control(Capture &capture, const QByteArray &body)
{
    QJsonParseError parsed{};
    // object() gives an empty object for valid JSON of another kind, so a body of [] passes the
    // parse check and is refused for its missing action.
    const QJsonObject o = QJsonDocument::fromJson(body, &parsed).object();
    if (parsed.error != QJsonParseError::NoError)
        return HttpReply::error(400, QStringLiteral("the body must be a JSON object"));
    const QString action = o.value(QStringLiteral("action")).toString();
    if (action == u"stop") {
        // With no capture running, stop() returns at once and the reply is just the state.
        capture.stop();
        return HttpReply::json(QJsonDocument(stateJson(capture)).toJson(QJsonDocument::Compact));
    }
    if (action != u"start")
        return HttpReply::error(400, QStringLiteral("action must be \"start\" or \"stop\""));
    CaptureFilter filter;
    QString dtus, ports, error;
    if (!listText(o.value(QStringLiteral("dtus")), &dtus) || !listText(o.value(QStringLiteral("ports")), &ports))
        return HttpReply::error(400, QStringLiteral("dtus and ports are \"all\", \"none\" or a list of names"));
    // Both parsers fill the same filter, and error holds the reason of whichever failed first.
    if (!parseDtuList(dtus, &filter, &error) || !parsePortList(ports, &filter, &error))
        return HttpReply::error(400, error);
    if (!capture.start(filter, &error))
        return HttpReply::error(500, error);
    return HttpReply::json(QJsonDocument(stateJson(capture)).toJson(QJsonDocument::Compact));
}

// The file's whole blocks: what the writer's thread appends meanwhile is left for the next download.
HttpReply download(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return HttpReply::error(404, QStringLiteral("no such capture file"));
    // Checked before readAll(), since the whole file is then held in memory; 256 MiB is 268435456
    // bytes.
    if (file.size() > kMaxDownload)
        return HttpReply::error(413, QStringLiteral("the file is larger than a download may be (%1 bytes)").arg(kMaxDownload));
    QByteArray bytes = file.readAll();
    // With blocks of 100 and 60 bytes and 40 bytes of an 80-byte block, the 200 bytes are cut to
    // 160.
    bytes.truncate(CaptureFiles::wholeBlocks(bytes.constData(), bytes.size()));
    HttpReply reply{200, "application/octet-stream", bytes, {}};
    reply.headers.append({"Content-Disposition", "attachment; filename=\"" + QFileInfo(path).fileName().toLatin1() + '"'});
    return reply;
}

} // namespace

// The handlers keep plain pointers to the source and the capture, so both must outlive the routes.
void addCaptureRoutes(HttpService &service, Capture &capture)
{
    StatusSource *src = &service.source();
    Capture *cap = &capture;
    service.addRoute({"GET", QStringLiteral("/api/capture"), Access::Action, [src, cap](const HttpRequest &) {
                          return src->onConsole([cap] {
                              return HttpReply::json(QJsonDocument(stateJson(*cap)).toJson(QJsonDocument::Compact));
                          });
                      }});
    service.addRoute({"POST", QStringLiteral("/api/capture"), Access::Action, [src, cap](const HttpRequest &r) {
                          // The body is copied into the closure, which therefore does not depend
                          // on the request.
                          return src->onConsole([cap, body = r.body] { return control(*cap, body); });
                      }});
    service.addRoute({"GET", QStringLiteral("/api/capture/"), Access::Action, [src, cap](const HttpRequest &r) {
                          // Exactly one path part is expected after the prefix; with none or
                          // several the name stays empty and gets the 404 below.
                          const QString name = r.rest.size() == 1 ? QString::fromUtf8(r.rest[0]) : QString();
                          if (!CaptureFiles::isCaptureName(name))
                              return HttpReply::error(404, QStringLiteral("no such capture file"));
                          // The folder is the console's to say; the file is read here, off its thread.
                          auto folder = std::make_shared<QString>();
                          // The folder comes back through the shared string, which lives as long
                          // as either the handler or the closure holds it.
                          const HttpReply asked = src->onConsole([cap, folder] {
                              *folder = cap->folder();
                              // The body is a placeholder: the caller looks only at the status.
                              return HttpReply::json("{}");
                          });
                          // A refusal by onConsole() is passed on as it is, because the folder may
                          // not have been filled in.
                          if (asked.status != 200)
                              return asked;
                          return download(QDir(*folder).filePath(name));
                      }});
}

} // namespace dcrelay
