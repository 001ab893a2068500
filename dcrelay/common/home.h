// Where the console keeps SysConf.ini, the two table files and data/: --home, else DCRELAY_HOME,
// else the program's own folder when it holds SysConf.ini (a self-contained copy), else
// $XDG_DATA_HOME/dcrelay (~/.local/share/dcrelay when XDG_DATA_HOME is unset or relative).
#pragma once

#include <QString>
#include <QStringList>

namespace dcrelay {

struct HomeChoice {
    QString path;   // absolute
    QString source; // "--home", "DCRELAY_HOME", "program folder" or "XDG_DATA_HOME"
};

// `option` is the --home value (null when not given); `programDir` the executable's folder.
HomeChoice resolveHome(const QString &option, const QString &programDir);

// Removes what a save killed midway left in `home`: NAME.XXXXXX for each of `files` (SysConf.ini and
// the two table files: the temporaries of a replace-by-rename). Returns how many were removed.
int removeStaleTemporaries(const QString &home, const QStringList &files);

} // namespace dcrelay
