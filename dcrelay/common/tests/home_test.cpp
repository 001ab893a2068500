// Which home folder the console takes, and the clean-up of what a killed save left there.
#include "common/home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dcrelay;

TEST(Home, OptionThenEnvironmentThenASelfContainedCopyThenXdg)
{
    // Both folders are temporary, so the home fallback resolves inside `user` and not in the real
    // account's data.
    QTemporaryDir program, user;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", user.path().toUtf8());
    qunsetenv("DCRELAY_HOME");
    qunsetenv("XDG_DATA_HOME");
    struct Case {
        QString option;
        QByteArray env, xdg;
        bool copy; // SysConf.ini beside the program
        QString path, source;
    };
    const QString p = program.path(), u = user.path();
    // Rows run from the strongest source to the weakest. The first sets option, environment and
    // copy together and still expects "/srv/a". The last shows that a relative XDG_DATA_HOME is
    // passed over for the folder under HOME.
    const Case cases[] = {
        {"/srv/a", "/srv/b", "", true, "/srv/a", "--home"},
        {QString(), "/srv/b", "", true, "/srv/b", "DCRELAY_HOME"},
        {QString(), "", "", true, p, "program folder"},
        {QString(), "", "", false, u + "/.local/share/dcrelay", "XDG_DATA_HOME"},
        {QString(), "", "/data/x", false, "/data/x/dcrelay", "XDG_DATA_HOME"},
        {QString(), "", "relative", false, u + "/.local/share/dcrelay", "XDG_DATA_HOME"},
    };
    for (const Case &c : cases) {
        // Rows without a value set the variable to empty, not unset, so an empty value has to
        // count as none.
        qputenv("DCRELAY_HOME", c.env);
        qputenv("XDG_DATA_HOME", c.xdg);
        // A copy left by the row before would make the rows with `copy` false resolve to the
        // program folder.
        QFile::remove(QDir(p).filePath("SysConf.ini"));
        if (c.copy) {
            QFile f(QDir(p).filePath("SysConf.ini"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const HomeChoice h = resolveHome(c.option, p);
        EXPECT_EQ(h.path, c.path) << c.source.toStdString();
        EXPECT_EQ(h.source, c.source);
    }
    qunsetenv("DCRELAY_HOME");
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", oldHome);
}
