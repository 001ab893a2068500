#include "assembly.h"

#include "common/settings.h"
#include "systemd/servicenotifier.h"

namespace dcrelay {

Features::~Features() = default;

namespace {

int dtusOnLine(const DtuLibrary &lib)
{
    if (!lib.isLoaded())
        return 0;
    int n = 0;
    for (int32_t slot = 0; slot < DTULINK_MAX_USERS; ++slot) {
        user_info info{};
        n += lib.get_user_at(slot, &info) == 0;
    }
    return n;
}

} // namespace

std::unique_ptr<Features> attachFeatures(Console &console)
{
    auto features = std::make_unique<Features>();
    NotifierContext context;
    context.dtusOnLine = [&console] { return console.running() ? dtusOnLine(console.library()) : 0; };
    context.serviceName = [&console] {
        const ServiceSettings s = readServiceSettings(console.home());
        return QLatin1String(s.useTcp() ? "TCP " : "UDP ") + QString::number(s.validPort());
    };
    if (auto notifier = ServiceNotifier::create(std::move(context))) {
        ServiceNotifier *n = notifier.get();
        QObject::connect(&console, &Console::runningChanged, n, &ServiceNotifier::runningChanged);
        QObject::connect(&console, &Console::portsCreated, n, &ServiceNotifier::portsCreated);
        QObject::connect(&console, &Console::quitStarted, n, &ServiceNotifier::quitStarted);
        QObject::connect(&console, &Console::startFailed, n,
                         [n](StartFailure, const QString &detail) { n->startFailed(detail); });
        features->serviceManager = std::move(notifier);
    }
    return features;
}

} // namespace dcrelay
