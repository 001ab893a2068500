// The capture's files as Wireshark reads them: tshark with the DTU dissector and its own Modbus RTU
// dissector, capinfos for the interfaces and the file's health; rotation, limits, drops and a real
// full disk.
#include "capture/capture.h"
#include "capture/capturefiles.h"
#include "filebytes.h"
#include "smalltmpfs.h"
#include "tshark.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dcrelay;

namespace {

// Builds a frame as start byte, type, length, identifier, payload and end byte. The identifier is
// copied as exactly eleven bytes whatever its content, so id must point to at least that many.
QByteArray dtuFrame(uint8_t type, const char *id, const QByteArray &payload = {})
{
    QByteArray f;
    // The fixed part is 1 + 1 + 2 + 11 + 1 = 16 bytes, and the length field counts the whole
    // frame. It is written high byte first: 1007 bytes of payload give 1023, stored as 03 FF.
    const int length = 16 + int(payload.size());
    f += char(0x7B);
    f += char(type);
    f += char(length >> 8);
    f += char(length);
    f += QByteArray(id, 11);
    f += payload;
    f += char(0x7B);
    return f;
}

// Modbus RTU with its CRC (low byte first).
QByteArray rtu(const QByteArray &pdu)
{
    uint16_t crc = 0xFFFF;
    for (char c : pdu) {
        // Without the cast a byte of 0x80 or more could be sign-extended where char is signed, and
        // would then flip the high half of the CRC too.
        crc ^= uint8_t(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return pdu + char(crc & 0xFF) + char(crc >> 8);
}

// Runs a Capture inside the test process, with a temporary home and callbacks in place of the
// console. The callbacks hold this and refer to the members, so the capture is declared last: it
// is destroyed first, while the members its callbacks use still exist.
struct Rig {
    QTemporaryDir home;
    BridgeTables tables;
    // Read through a callback, so a test can set it after the Rig is built, as long as it does so
    // before start.
    bool tcp = false;
    bool tapAvailable = true;
    // The pointer most recently handed to the tap callback. Null means that no capture is attached
    // to the network side.
    Capture *tapped = nullptr;
    QStringList notices;
    std::unique_ptr<Capture> capture;

    // The text is appended right after the [Capture] header, so it consists of plain key lines,
    // each with its own line ending. Empty text leaves the section without keys.
    explicit Rig(const QByteArray &section = {})
    {
        QFile ini(home.filePath(QStringLiteral("SysConf.ini")));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Service_Param]\r\nService_Port=5002\r\n[Capture]\r\n" + section);
        // Closing flushes the settings to disk before a Capture is created on this home.
        ini.close();
        // The index in this table is the port number that serialBytes takes: 0 stands for COM5
        // with a Modbus device type, 1 for COM6 with another type. Index 2 is left unset, and one
        // test relies on that.
        tables.port_table[0] = port_entry{5, siemens_modbus, 0, 0, 0, 8};
        tables.port_table[1] = port_entry{6, qm4200, 0, 0, 0, 1};
        CaptureContext ctx{home.path(), tables, [this](const QString &t) { notices << t; }, [this] { return tcp; },
                           [] { return uint16_t(5002); },
                           [this](Capture *c) {
                               tapped = c;
                               return tapAvailable;
                           }};
        capture = std::make_unique<Capture>(ctx);
    }
    QString folder() const { return home.filePath(QStringLiteral("capture")); }
    // Fails the test unless there is exactly one file, so a rotation nobody expected shows up
    // here. With no file it returns an empty path and the test carries on.
    QString onlyFile() const
    {
        const QStringList files = CaptureFiles::list(folder());
        EXPECT_EQ(files.size(), 1) << files.join(u' ').toStdString();
        return files.isEmpty() ? QString() : QDir(folder()).filePath(files.first());
    }
    // An ASSERT in a helper returns from the helper alone. If the capture does not start, the
    // failure is recorded but the calling test continues.
    void start(const QString &dtus = QStringLiteral("all"), const QString &ports = QStringLiteral("all"))
    {
        CaptureFilter filter;
        QString error;
        ASSERT_TRUE(parseDtuList(dtus, &filter, &error));
        ASSERT_TRUE(parsePortList(ports, &filter, &error));
        ASSERT_TRUE(capture->start(filter, &error)) << error.toStdString();
    }
    // Lets the queued notices of the writer's thread arrive.
    void settle() { QCoreApplication::processEvents(); }
};

constexpr uint32_t DTU_IP = 0x0A000107;    // 10.0.1.7
constexpr uint32_t LOOP_IP = 0x7F000001;
// Microseconds since 1970: 1767225600 seconds followed by 123456 microseconds. The odd fraction
// shows whether all six digits reach the file.
constexpr int64_t T0 = 1767225600123456;   // 2026-01-01 00:00:00.123456 UTC

} // namespace

TEST(CaptureFile, DtuFramesBothWaysOverUdpWithAddressesTimesDirectionAndIdentifier)
{
    Rig rig;
    // The identifier ending in 2 is left out of the list, so its frame below must not appear in
    // the file.
    rig.start(QStringLiteral("13900000001,13900000003"));
    ASSERT_EQ(rig.tapped, rig.capture.get());
    const QByteArray reg = dtuFrame(0x01, "13900000001", QByteArray::fromHex("0a000005" "1389"));
    const QByteArray ack = dtuFrame(0x81, "13900000001");
    const QByteArray data = dtuFrame(0x09, "13900000001", QByteArray(1007, '\x5A'));
    const QByteArray other = dtuFrame(0x09, "13900000002", "not captured");
    const QByteArray update = dtuFrame(0x8D, "13900000003", QByteArray::fromHex("0704" "1389" "0d06" "c0a80001" "0e0d") + "example.com");
    rig.capture->networkFrame(true, DTU_IP, 6001, T0, reinterpret_cast<const uint8_t *>(reg.constData()), int(reg.size()));
    rig.capture->networkFrame(false, DTU_IP, 6001, T0 + 1, reinterpret_cast<const uint8_t *>(ack.constData()), int(ack.size()));
    // Adding 999999 to a fraction of 123456 carries into the next second, so the expected time is
    // 1767225601.123455.
    rig.capture->networkFrame(true, DTU_IP, 6001, T0 + 999999, reinterpret_cast<const uint8_t *>(data.constData()), int(data.size()));
    rig.capture->networkFrame(true, DTU_IP, 6002, T0 + 2000000, reinterpret_cast<const uint8_t *>(other.constData()), int(other.size()));
    rig.capture->networkFrame(false, LOOP_IP, 40001, T0 + 3000000, reinterpret_cast<const uint8_t *>(update.constData()), int(update.size()));
    // The file is read back after stop, when the writer is done with it.
    rig.capture->stop();
    EXPECT_EQ(rig.tapped, nullptr);

    QString err;
    const QStringList lines = tsharkFields(rig.onlyFile(),
        {"frame.time_epoch", "frame.interface_name", "frame.packet_flags_direction", "frame.comment", "ip.src",
         "udp.srcport", "ip.dst", "udp.dstport", "dtu.type", "dtu.id", "dtu.length", "udp.payload"}, {}, &err);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    // Five frames went in, and the one from the unlisted DTU is missing.
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    // The center's end toward 10.0.1.7 is the machine's own address.
    const QString host = lines[0].split(u'|').value(6);
    EXPECT_FALSE(host.isEmpty() || host == u"10.0.1.7" || host.startsWith(u"127.")) << host.toStdString();
    const QStringList expected{
        "1767225600.123456000|DTU service|0x00000001|DTU 13900000001|10.0.1.7|6001|" + host + "|5002|0x01|13900000001|22|" + reg.toHex(),
        "1767225600.123457000|DTU service|0x00000002|DTU 13900000001|" + host + "|5002|10.0.1.7|6001|0x81|13900000001|16|" + ack.toHex(),
        "1767225601.123455000|DTU service|0x00000001|DTU 13900000001|10.0.1.7|6001|" + host + "|5002|0x09|13900000001|1023|" + data.toHex(),
        "1767225603.123456000|DTU service|0x00000002|DTU 13900000003|127.0.0.1|5002|127.0.0.1|40001|0x8d|13900000003|39|" + update.toHex(),
    };
    EXPECT_EQ(lines, expected);

    // The dissector names the registration's terminal address and each parameter item with its value.
    const QStringList fields = tsharkFields(rig.onlyFile(), {"dtu.terminal_ip", "dtu.terminal_port", "dtu.param.tag",
                                                             "dtu.param.number", "dtu.param.ipv4", "dtu.param.text", "_ws.col.Info"});
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], QStringLiteral("10.0.0.5|5001|||||Registration 13900000001 terminal 10.0.0.5:5001"));
    EXPECT_EQ(fields[1], QStringLiteral("||||||Registration reply 13900000001"));
    EXPECT_EQ(fields[2], QStringLiteral("||||||User data 13900000001 len 1007"));
    EXPECT_EQ(fields[3], QStringLiteral("||7,13,14|5001|192.168.0.1|example.com|Parameter update 13900000003"));
}

TEST(CaptureFile, TcpFramesRunOnInOneStreamPerDtuWithoutGapsWiresharkComplainsOf)
{
    Rig rig;
    // Set before start, so the capture sees TCP from its first frame.
    rig.tcp = true;
    rig.start();
    QList<QByteArray> sent;
    for (int i = 0; i < 3; ++i) {
        // Payloads of 10, 11 and 12 bytes make frames of 26, 27 and 28 bytes, so a sequence number
        // advanced by a wrong length cannot go unnoticed.
        const QByteArray up = dtuFrame(0x09, "13900000001", QByteArray::number(i).repeated(10 + i));
        const QByteArray down = dtuFrame(0x85, "13900000001");
        rig.capture->networkFrame(true, DTU_IP, 7001, T0 + i * 10, reinterpret_cast<const uint8_t *>(up.constData()), int(up.size()));
        rig.capture->networkFrame(false, DTU_IP, 7001, T0 + i * 10 + 5, reinterpret_cast<const uint8_t *>(down.constData()), int(down.size()));
        sent << up << down;
    }
    // A second DTU on its own port must open a stream of its own instead of continuing the first.
    const QByteArray second = dtuFrame(0x03, "13900000002");
    rig.capture->networkFrame(true, DTU_IP, 7002, T0 + 100, reinterpret_cast<const uint8_t *>(second.constData()), int(second.size()));
    sent << second;
    rig.capture->stop();

    QString err;
    const QStringList lines = tsharkFields(rig.onlyFile(), {"tcp.stream", "tcp.srcport", "tcp.dstport", "tcp.seq", "tcp.ack",
                                                            "tcp.analysis.flags", "tcp.checksum.status", "dtu.type", "tcp.payload"},
                                           {}, &err);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    ASSERT_EQ(lines.size(), sent.size()) << lines.join(u'\n').toStdString();
    // Each holds the next sequence number of its side and grows by the length of the frame just
    // checked: up runs 1, 27, 54 and down runs 1, 17, 33. A packet carries its own side's value as
    // seq and the other's as ack.
    qint64 up = 1, down = 1; // relative sequence numbers of each side
    for (int i = 0; i < 6; ++i) {
        const bool fromDtu = i % 2 == 0;
        const QStringList f = lines[i].split(u'|');
        EXPECT_EQ(f[0], "0");
        EXPECT_EQ(f[1], fromDtu ? "7001" : "5002");
        EXPECT_EQ(f[3].toLongLong(), fromDtu ? up : down) << lines[i].toStdString();
        EXPECT_EQ(f[4].toLongLong(), fromDtu ? down : up) << lines[i].toStdString();
        EXPECT_EQ(f[5], "") << "no retransmission, gap or out-of-order segment: " << lines[i].toStdString();
        EXPECT_EQ(f[8], sent[i].toHex());
        (fromDtu ? up : down) += sent[i].size();
    }
    // The second stream starts at relative numbers 1 and 1, untouched by the traffic of the first.
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("1|7002|5002|1|1|")));
}

TEST(CaptureFile, SerialBytesOnTheirPortsInterfacesModbusByWiresharksOwnDissector)
{
    Rig rig;
    rig.start(QStringLiteral("none"), QStringLiteral("COM5,COM6"));
    // Unit 9, function 3, start address 0, four registers. The response carries 8 data bytes,
    // which are the four registers with the values 1 to 4.
    const QByteArray request = rtu(QByteArray::fromHex("0903000000" "04"));
    const QByteArray response = rtu(QByteArray::fromHex("090308" "0001000200030004"));
    // These bytes are for the port whose type is not Modbus. They have to come out as plain data,
    // with no Modbus fields filled in.
    const QByteArray qm = QByteArray::fromHex("02" "41" "30" "03");
    rig.capture->serialBytes(0, true, reinterpret_cast<const uint8_t *>(request.constData()), int(request.size()));
    rig.capture->serialBytes(0, false, reinterpret_cast<const uint8_t *>(response.constData()), int(response.size()));
    rig.capture->serialBytes(1, true, reinterpret_cast<const uint8_t *>(qm.constData()), int(qm.size()));
    rig.capture->serialBytes(2, true, reinterpret_cast<const uint8_t *>(qm.constData()), int(qm.size())); // no such port
    const QByteArray frame = dtuFrame(0x09, "13900000001");
    // The frame is handed over directly, although the capture is not attached to the network side.
    // With DTUs set to none it must still not be recorded, which the packet count of 3 below
    // confirms.
    rig.capture->networkFrame(true, DTU_IP, 1, T0, reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size()));
    rig.capture->stop();
    EXPECT_EQ(rig.tapped, nullptr) << "DTUs=none: the library is not tapped at all";

    QString err;
    const QStringList lines = tsharkFields(rig.onlyFile(), {"frame.interface_name", "frame.packet_flags_direction", "mbrtu.unit_id",
                                                            "modbus.func_code", "modbus.regval_uint16", "data.data"},
                                           {}, &err);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    // The fields are interface, direction, unit, function, registers and raw data. Bytes passed
    // with true come out as direction 1, those passed with false as 2.
    EXPECT_EQ(lines, QStringList({QStringLiteral("COM5|0x00000001|9|3||"), QStringLiteral("COM5|0x00000002|9|3|1,2,3,4|"),
                                  QStringLiteral("COM6|0x00000001||||") + QString::fromLatin1(qm.toHex())}));

    const ToolRun info = runTool(QStringLiteral("capinfos"), {QStringLiteral("-M"), rig.onlyFile()});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
    // The three interfaces are the DTU service and the two ports. The service is described
    // although none of the packets belong to it.
    EXPECT_TRUE(info.out.contains(QStringLiteral("Number of interfaces in file: 3"))) << info.out.toStdString();
    for (const char *name : {"Name = DTU service", "Name = COM5", "Name = COM6", "Number of packets:   3",
                             "Time precision = microseconds (6)"})
        EXPECT_TRUE(info.out.contains(QLatin1String(name))) << name;
}

// The sequence numbers that the test's user data carries, file by file.
QList<int> sequence(const QString &path)
{
    // The data field is the hex of ASCII digits padded with zeros, so decoding it gives text such
    // as "00...042", which toInt reads as 42.
    QList<int> out;
    for (const QString &hex : tsharkFields(path, {"dtu.data"}))
        out << QByteArray::fromHex(hex.toLatin1()).toInt();
    return out;
}

// Sends the numbers from from up to but not including to. The batch boundary depends on the number
// itself: with perBatch 100 a sync follows 99, 199 and so on. Numbers after the last boundary stay
// unsynced, and a perBatch beyond the range means no sync at all.
void feed(Rig &rig, int from, int to, int perBatch)
{
    for (int i = from; i < to; ++i) {
        const QByteArray f = dtuFrame(0x09, "13900000001", QByteArray::number(i).rightJustified(60, '0'));
        rig.capture->networkFrame(true, DTU_IP, 6001, T0 + i, reinterpret_cast<const uint8_t *>(f.constData()), int(f.size()));
        if (i % perBatch == perBatch - 1)
            rig.capture->sync(); // one batch per event-loop pass, as the console makes them
    }
}

TEST(CaptureFile, FilesAreForTheConsolesUserAndGroupAndRotateBySizeKeepingTheNewest)
{
    Rig rig("File_Size=64k\r\nFiles=3\r\n");
    // The umask belongs to the whole process, so it is put back as soon as the capture has
    // started.
    const mode_t umask = ::umask(0); // whatever the umask, the modes are the capture's
    rig.start();
    ::umask(umask);
    const int total = 3000; // about 5 files' worth
    feed(rig, 0, total, 100);
    rig.capture->stop();

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(rig.folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    const QStringList files = CaptureFiles::list(rig.folder());
    ASSERT_EQ(files.size(), 3);
    // Holds the number the next file must begin with, and -1 before the first file. The oldest
    // file left may begin anywhere, because the files before it have been removed.
    int next = -1;
    for (int k = 0; k < files.size(); ++k) {
        const QString path = QDir(rig.folder()).filePath(files[k]);
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << files[k].toStdString();
        EXPECT_LE(st.st_size, 64 << 10) << files[k].toStdString();
        // The third file is the one still being filled when the capture stopped, so the lower size
        // bound applies to the first two.
        if (k < 2) {
            EXPECT_GT(st.st_size, 63 << 10) << "full before the next begins: " << files[k].toStdString();
        }
        const ToolRun info = runTool(QStringLiteral("capinfos"), {QStringLiteral("-cI"), path});
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
        // Each file must describe the interfaces itself, since the first one, where they were
        // described originally, may have been removed by rotation.
        EXPECT_TRUE(info.out.contains(QStringLiteral("Number of interfaces in file: 3"))) << info.out.toStdString();
        const QList<int> seq = sequence(path);
        ASSERT_FALSE(seq.isEmpty());
        if (next >= 0) {
            EXPECT_EQ(seq.first(), next) << "no packet lost between two files";
        }
        for (int i = 1; i < seq.size(); ++i)
            ASSERT_EQ(seq[i], seq[i - 1] + 1);
        next = seq.last() + 1;
    }
    // The last number sent is 2999, so next ends at 3000 if the tail of the run was written.
    EXPECT_EQ(next, total) << "the newest file ends with the last packet";
}

TEST(CaptureFile, WhatGoesBeyondTheBufferIsDroppedCountedAndSaidAndTheRestIsWhole)
{
    Rig rig("Buffer=64k\r\n");
    rig.start();
    // One event-loop pass that takes far more than the buffer holds.
    feed(rig, 0, 2000, 1000000);
    // Read before any sync, so the counts cover just the oversized pass. Each of the 2000 packets
    // must be counted once, as recorded or as dropped.
    const Capture::Status during = rig.capture->status();
    EXPECT_GT(during.dropped, 0);
    EXPECT_EQ(during.packets + during.dropped, 2000);
    rig.capture->sync();
    // With the buffer handed over, this single packet fits again. Recording it ends the dropping
    // and gives the second notice.
    feed(rig, 2000, 2001, 1);
    rig.capture->stop();
    rig.settle();
    // The two filters are joined in a fixed order, so said[1] is the notice about recording again
    // and can be compared with the exact number of dropped packets.
    const QStringList said = rig.notices.filter(QStringLiteral("Capture Dropping")) + rig.notices.filter(QStringLiteral("Again"));
    ASSERT_EQ(said.size(), 2) << rig.notices.join(u'\n').toStdString();
    EXPECT_EQ(said[1], QStringLiteral("Capture Recording Again: %1 packets dropped").arg(during.dropped));
    const QList<int> seq = sequence(rig.onlyFile());
    // The file holds what was recorded before the buffer filled, plus the one packet sent
    // afterwards.
    ASSERT_EQ(seq.size(), during.packets + 1);
    for (int i = 0; i < during.packets; ++i)
        ASSERT_EQ(seq[i], i) << "the packets before the buffer filled, in order";
    EXPECT_EQ(seq.last(), 2000);
}

TEST(CaptureFile, ARealFullDiskPausesTheCaptureWithWholeBlocksAndItGoesOnWhenSpaceReturns)
{
    // A file may grow to 1 MiB on a disk of 512 KiB, so the disk runs out before a rotation is due
    // and everything stays in one file, as onlyFile requires.
    Rig rig("File_Size=1M\r\nFiles=100\r\n");
    // The folder is created beforehand because the small file system is mounted on it, so the
    // capture starts in a folder that already exists.
    ASSERT_TRUE(QDir().mkdir(rig.folder()));
    const SmallTmpfs disk(rig.folder(), "512k");
    if (!disk.mounted)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << disk.error.toStdString();
    rig.start();
    feed(rig, 0, 1000, 100);
    // The counts below depend on packets 0 to 999 being in the file before the filler takes the
    // space.
    rig.capture->sync();
    // Another program takes what the file system has left.
    const QByteArray filler = disk.path + "/filler";
    ASSERT_TRUE(fillDisk(filler));
    feed(rig, 1000, 2000, 100);
    rig.capture->sync();
    // Packets that cannot be written for want of disk space are counted in lost, while dropped
    // counts those that did not fit the buffer.
    const qint64 lost = rig.capture->status().lost;
    EXPECT_EQ(lost, 1000) << "nothing more goes in while the disk is full";
    ASSERT_EQ(::unlink(filler.constData()), 0);
    feed(rig, 2000, 2100, 100);
    rig.capture->stop();
    rig.settle();
    // Ten batches meet the full disk, yet two notices are wanted in total: one when writing stops,
    // worded as paused or failed, and one when it resumes.
    const QStringList said = rig.notices.filter(QRegularExpression(QStringLiteral("Paused|Failed|Again")));
    ASSERT_EQ(said.size(), 2) << rig.notices.join(u'\n').toStdString();
    EXPECT_TRUE(said[1].startsWith(QStringLiteral("Capture Writing Again "))) << said[1].toStdString();

    const ToolRun info = runTool(QStringLiteral("capinfos"), QStringList{QStringLiteral("-c"), rig.onlyFile()});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.err.isEmpty()) << "every block whole: " << info.err.toStdString();
    const QList<int> seq = sequence(rig.onlyFile());
    ASSERT_EQ(seq.size(), 1100);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seq[i], i);
    // The file goes straight from 999 to 2000: the thousand packets sent while the disk was full
    // are missing, and those on either side are complete and in order.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(seq[1000 + i], 2000 + i);
}
