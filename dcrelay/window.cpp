#include "window.h"

#include "assembly.h"
#include "console/ui/mainform.h"
#include "platform/msgbox.h"
#include "platform/quitsignals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <memory>

namespace dcrelay {

namespace {

// Qt's own texts (dialog buttons) in Chinese, for as long as `qtChinese` lives.
void translateQt(QTranslator &qtChinese)
{
    if (qtChinese.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtChinese);
}

} // namespace

void showStartRefusal(const QString &text)
{
    QTranslator qtChinese;
    translateQt(qtChinese);
    QMessageBox::warning(nullptr, QStringLiteral("提示"), text);
}

int runWindow(Console::Options options, const QString &homeLine)
{
    QTranslator qtChinese;
    translateQt(qtChinese);
    QuitSignals quitSignals;
    Console console(std::move(options));
    const std::unique_ptr<Features> features = attachFeatures(console, {.networkAlways = true});
    MainForm form(console, *features->remote);
    setMessageHandler([&form](const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons) {
        return windowMessage(&form, text, title, icon, buttons);
    });
    setPostHandler([&form](const QString &text, const QString &title, MsgIcon icon) {
        windowPostedMessage(&form, text, title, icon);
    });
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &console, [&console] { console.quit(false); });
    QObject::connect(&console, &Console::finished, qApp, &QCoreApplication::quit);
    // A diagnostic for whoever started it; the information box shows only what the console says.
    std::fprintf(stderr, "%s\n", homeLine.toUtf8().constData());
    form.show();
    console.load();
    const int rc = QApplication::exec();
    setPostHandler({});
    setMessageHandler({});
    return rc;
}

} // namespace dcrelay
