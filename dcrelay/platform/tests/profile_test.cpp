// Private-profile reads and writes on real files.
#include "platform/profile.h"

#include "filebytes.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dcrelay;

namespace {

struct ReadCase {
    const char *name;
    QByteArray file;
    const char *section;
    const char *key;
    QString expected;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, SeesTheValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    putFile(path, GetParam().file);
    EXPECT_EQ(readProfileString(path, GetParam().section, GetParam().key, "<none>"), GetParam().expected);
}

const QByteArray kLong = "0123456789012345678901234567890123456789012345678901234567890123456789"; // 70

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"exact", "[Service_Param]\nService_Port=5002\n", "Service_Param", "Service_Port", "5002"},
        ReadCase{"sectionCase", "[SERVICE_PARAM]\nService_Port=1\n", "Service_Param", "Service_Port", "1"},
        ReadCase{"keyCase", "[Service_Param]\nservice_port=2\n", "Service_Param", "Service_Port", "2"},
        ReadCase{"blanks", "[ Service_Param ]\n  Service_Port  =  3  \n", "Service_Param", "Service_Port", "3"},
        ReadCase{"quotes", "[s]\nk=\" 4 \"\n", "s", "k", " 4 "},
        ReadCase{"emptyValue", "[s]\nk=\n", "s", "k", ""},
        ReadCase{"missingKey", "[s]\nother=1\n", "s", "k", "<none>"},
        ReadCase{"missingSection", "[t]\nk=1\n", "s", "k", "<none>"},
        ReadCase{"otherSectionsKey", "[t]\nk=1\n[s]\nj=2\n", "s", "k", "<none>"},
        ReadCase{"firstOfTwo", "[s]\nk=first\nk=second\n", "s", "k", "first"},
        ReadCase{"commentNotKey", "[s]\n;k=no\n#k=no\nk=yes\n", "s", "k", "yes"},
        ReadCase{"crlf", "[s]\r\nk=5\r\n", "s", "k", "5"},
        ReadCase{"bom", "\xEF\xBB\xBF[s]\nk=6\n", "s", "k", "6"},
        ReadCase{"chinese", "[s]\nk=数据中心\n", "s", "k", QStringLiteral("数据中心")},
        ReadCase{"cutTo63", "[s]\nk=" + kLong + "\n", "s", "k", QString::fromLatin1(kLong.left(63))},
        ReadCase{"exactly63", "[s]\nk=" + kLong.left(63) + "\n", "s", "k", QString::fromLatin1(kLong.left(63))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ProfileRead, AbsentFileGivesTheFallback)
{
    QTemporaryDir dir;
    EXPECT_EQ(readProfileString(dir.filePath("none.ini"), "s", "k", "dflt"), "dflt");
    EXPECT_TRUE(readProfileString(dir.filePath("none.ini"), "s", "k").isEmpty());
}

struct WriteCase {
    const char *name;
    QByteArray before; // null: no file
    const char *section;
    const char *key;
    const char *value;
    QByteArray after;
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyThatKey)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    if (!GetParam().before.isNull())
        putFile(path, GetParam().before);
    ASSERT_TRUE(writeProfileString(path, GetParam().section, GetParam().key, QString::fromUtf8(GetParam().value)));
    EXPECT_EQ(fileBytes(path), GetParam().after);
    EXPECT_EQ(readProfileString(path, GetParam().section, GetParam().key), QString::fromUtf8(GetParam().value));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.ini"}); // no temporary left
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    ::testing::Values(
        WriteCase{"newFile", QByteArray(), "Service_Param", "Service_Port", "5002",
                  "[Service_Param]\nService_Port=5002\n"},
        WriteCase{"emptyFile", "", "s", "k", "v", "[s]\nk=v\n"},
        WriteCase{"replaceKeepsSpelling", "[SERVICE_PARAM]\nservice_port = 1\n", "Service_Param", "Service_Port",
                  "2", "[SERVICE_PARAM]\nservice_port=2\n"},
        WriteCase{"othersKept",
                  "; made by hand\n[Other]\nA = 1\n\n; about the port\n[Service_Param]\n; the port\nService_Port=1\n"
                  "X = y\n; trailing\n",
                  "Service_Param", "Service_Port", "9",
                  "; made by hand\n[Other]\nA = 1\n\n; about the port\n[Service_Param]\n; the port\nService_Port=9\n"
                  "X = y\n; trailing\n"},
        WriteCase{"newKeyAfterLastKey", "[s]\na=1\nb=2\n\n[t]\nc=3\n", "s", "k", "v",
                  "[s]\na=1\nb=2\nk=v\n\n[t]\nc=3\n"},
        WriteCase{"newKeyInEmptySection", "[s]\n[t]\nc=3\n", "s", "k", "v", "[s]\nk=v\n[t]\nc=3\n"},
        WriteCase{"newSection", "[t]\nc=3\n", "s", "k", "v", "[t]\nc=3\n[s]\nk=v\n"},
        WriteCase{"noFinalNewline", "[t]\nc=3", "s", "k", "v", "[t]\nc=3\n[s]\nk=v\n"},
        WriteCase{"crlfKept", "[s]\r\na=1\r\n", "s", "k", "v", "[s]\r\na=1\r\nk=v\r\n"},
        WriteCase{"commentedKeyUntouched", "[s]\n;k=old\n", "s", "k", "v", "[s]\nk=v\n;k=old\n"},
        WriteCase{"emptyValue", "[s]\nk=1\n", "s", "k", "", "[s]\nk=\n"},
        WriteCase{"chinese", "[s]\nk=1\n", "s", "k", "中心", "[s]\nk=中心\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ProfileWrite, RefusesWhatWouldBreakTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    putFile(path, "[s]\nk=1\n");
    for (const char *value : {"2\n[x]", "2\r"})
        EXPECT_FALSE(writeProfileString(path, "s", "k", value)) << value;
    EXPECT_FALSE(writeProfileString(path, "s\n", "k", "2"));
    EXPECT_FALSE(writeProfileString(dir.filePath("missing/a.ini"), "s", "k", "2"));
    EXPECT_EQ(fileBytes(path), "[s]\nk=1\n");
}

} // namespace
