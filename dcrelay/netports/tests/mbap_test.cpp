// The gateway's framing: MBAP requests, RTU frames and answers, responses. Frames whose CRC comes
// from pymodbus (computeCRC), not from the code under test.
#include "netports/mbap.h"
#include "netports/netconf.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dcrelay;

namespace {

// Feeds literal hex strings to the framing functions and compares their results with literal
// answers, without a socket or a running gateway. Requests go through scanMbap, serial answers
// through rtuAnswerLength and checkRtuAnswer, and rtuFrame, mbapResponse and mbapException are
// checked byte for byte. The last test writes an ini file for each row and reads it back through
// readNetPortSettings. The table tests name the current row with SCOPED_TRACE, so a failed
// expectation can be traced to its input.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }
// The pointer leads into the array's own buffer, so the array must outlive its use and stay
// unchanged meanwhile; the tests therefore keep each input in a named constant.
const uint8_t *bytes(const QByteArray &a) { return reinterpret_cast<const uint8_t *>(a.constData()); }

TEST(Mbap, ScansRequestsAndRefusesBrokenHeaders)
{
    // The length field counts the unit byte and the PDU, so a whole request takes 6 bytes plus
    // that length: 0006 gives 12, even with more bytes behind it. The limit follows from 1 + 253 =
    // 254, which still waits for its PDU, while 255 is refused at once. Size stays 0 unless a
    // whole request is there.
    struct Case {
        const char *what;
        const char *adu;
        MbapScan scan;
        int size;
    } cases[] = {
        {"read holding registers", "000100000006010300000001", MbapScan::Request, 12},
        {"followed by the next request", "00010000000601030000000100020000", MbapScan::Request, 12},
        {"header only", "00010000000601", MbapScan::NeedMore, 0},
        {"header not whole", "000100000006", MbapScan::NeedMore, 0},
        {"PDU not whole", "00010000000601030000", MbapScan::NeedMore, 0},
        {"protocol 1", "000100010006010300000001", MbapScan::Malformed, 0},
        {"length 1: no function code", "00010000000101", MbapScan::Malformed, 0},
        {"length 0", "00010000000001", MbapScan::Malformed, 0},
        {"length 255: a PDU over 253 bytes", "0001000000ff01", MbapScan::Malformed, 0},
        {"length 254: the largest PDU", "0001000000fe01", MbapScan::NeedMore, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray adu = hex(QByteArray(c.adu).replace(' ', "").constData());
        MbapHeader h;
        int size = 0;
        EXPECT_EQ(scanMbap(bytes(adu), int(adu.size()), &h, &size), c.scan);
        EXPECT_EQ(size, c.size);
        // The header must be filled in for NeedMore and Malformed too, once its bytes are there.
        // Each row starts with 0001, hence the one expected transaction; the six-byte row ends
        // before the unit byte and is left out.
        if (adu.size() >= kMbapHeader) {
            EXPECT_EQ(h.transaction, 1);
        }
    }
}

TEST(Mbap, RtuFramesCarryTheirCrcLowByteFirst)
{
    // The CRC of 01 03 00 00 00 01 is 0x0A84, so the frame ends in 84 0a.
    const QByteArray pdu = hex("0300000001");
    EXPECT_EQ(rtuFrame(1, bytes(pdu), int(pdu.size())).toHex(), QByteArray("010300000001840a"));
    const QByteArray ten = hex("030000000a");
    EXPECT_EQ(rtuFrame(1, bytes(ten), int(ten.size())).toHex(), QByteArray("01030000000ac5cd"));
}

TEST(Mbap, ChecksRtuAnswersForTheSlaveAndFunctionAsked)
{
    // Size is the length of the answer itself, not of the input: address, function, byte count 02,
    // two data bytes and two CRC bytes make 7, and the ffff behind them is not counted. In the
    // rows for another slave or function the CRC does not fit either, so these rows also fix that
    // address and function are judged before the CRC. An exception answers with the function plus
    // 0x80, here 83 for 3.
    struct Case {
        const char *what;
        const char *answer;
        uint8_t unit, function;
        RtuAnswer result;
        int size;
    } cases[] = {
        {"two registers", "02030401020304683c", 2, 3, RtuAnswer::Whole, 9},
        {"one register, then noise", "02030201027c15ffff", 2, 3, RtuAnswer::Whole, 7},
        {"first half of it", "02030201", 2, 3, RtuAnswer::Incomplete, 0},
        {"address only", "02", 2, 3, RtuAnswer::Incomplete, 0},
        {"exception 02", "068302" "3130", 6, 3, RtuAnswer::BadCrc, 0},
        {"exception 02, right CRC", "0683027130", 6, 3, RtuAnswer::Whole, 5},
        {"another slave", "03030201027c15", 2, 3, RtuAnswer::WrongSlave, 0},
        {"another function", "02040201027c15", 2, 3, RtuAnswer::WrongFunction, 0},
        {"CRC broken", "02030201027c16", 2, 3, RtuAnswer::BadCrc, 0},
        {"write single register echoed", "010600010003980b", 1, 6, RtuAnswer::Whole, 8},
        {"function without a length rule, CRC not yet there", "012b0e01", 1, 0x2b, RtuAnswer::Incomplete, 0},
        {"function without a length rule: ends where the CRC fits", "012b0e01b470ff", 1, 0x2b, RtuAnswer::Whole, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray a = hex(QByteArray(c.answer).replace(' ', "").constData());
        int size = 0;
        EXPECT_EQ(checkRtuAnswer(bytes(a), int(a.size()), c.unit, c.function, &size), c.result);
        EXPECT_EQ(size, c.size);
    }
}

TEST(Mbap, AnswerLengthsByFunction)
{
    // Length includes address and CRC; 0 means that more bytes are needed to tell, and -1 that the
    // function has no length rule. With a byte count of 02 the sum is 3 + 2 + 2 = 7. Function 0x18
    // has a two-byte count, so one byte of it is not enough, and 0006 gives 4 + 6 + 2 = 12.
    struct Case {
        const char *start;
        int length;
    } cases[] = {
        {"0103", 0},         {"010302", 7},        {"0101 01", 6},   {"0106", 8},   {"0110", 8},
        {"0183", 5},         {"0116", 10},         {"0118 00", 0},   {"0118 0006", 12},
        {"0117 04", 9},      {"0165", -1},         {"01", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        const QByteArray a = hex(QByteArray(c.start).replace(' ', "").constData());
        EXPECT_EQ(rtuAnswerLength(bytes(a), int(a.size())), c.length);
    }
}

TEST(Mbap, ResponsesKeepTheTransactionAndUnit)
{
    // The length field is worked out from the PDU: one unit byte and four PDU bytes give 0005. An
    // exception has 0003, for unit, function plus 0x80 and code, so function 0x10 comes back as
    // 90.
    const QByteArray pdu = hex("03020102");
    EXPECT_EQ(mbapResponse(0xBEEF, 9, bytes(pdu), int(pdu.size())).toHex(), QByteArray("beef000000050903020102"));
    EXPECT_EQ(mbapException(7, 9, 3, kModbusGatewayPathUnavailable).toHex(), QByteArray("00070000000309830a"));
    EXPECT_EQ(mbapException(7, 9, 0x10, kModbusGatewayTargetFailed).toHex(), QByteArray("00070000000309900b"));
}

TEST(NetPortSettings, ReadFromThePortsSection)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("SysConf.ini");
    // A bad value switches off the port it belongs to and leaves a text in that port's error,
    // while the other port keeps working: 70000 does not fit 16 bits, yet Modbus stays at 5502. A
    // refused timeout or address also falls back to its default, 1000 or 127.0.0.1.
    struct Case {
        const char *what;
        const char *section;
        uint16_t raw, modbus;
        int timeout;
        const char *address;
        bool rawError, modbusError;
    } cases[] = {
        {"no section: both off", "", 0, 0, 1000, "127.0.0.1", false, false},
        {"both, default address and timeout", "[COM5]\r\nRaw_TCP_Port=5020\r\nModbus_TCP_Port=5502\r\n", 5020, 5502,
         1000, "127.0.0.1", false, false},
        {"names in any case, every address, a timeout",
         "[com5]\r\nmodbus_tcp_port=502\r\nLISTEN_IP=0.0.0.0\r\nModbus_Timeout=250\r\n", 0, 502, 250, "0.0.0.0", false,
         false},
        {"another port's section", "[COM6]\r\nRaw_TCP_Port=5020\r\n", 0, 0, 1000, "127.0.0.1", false, false},
        {"empty values are off", "[COM5]\r\nRaw_TCP_Port=\r\nModbus_TCP_Port=\r\n", 0, 0, 1000, "127.0.0.1", false,
         false},
        {"port out of range", "[COM5]\r\nRaw_TCP_Port=70000\r\nModbus_TCP_Port=5502\r\n", 0, 5502, 1000, "127.0.0.1",
         true, false},
        {"port not a whole number", "[COM5]\r\nModbus_TCP_Port=50.2\r\n", 0, 0, 1000, "127.0.0.1", false, true},
        {"timeout 0", "[COM5]\r\nModbus_TCP_Port=5502\r\nModbus_Timeout=0\r\n", 0, 0, 1000, "127.0.0.1", false, true},
        {"address that is none", "[COM5]\r\nRaw_TCP_Port=5020\r\nListen_IP=localhost:1\r\n", 0, 0, 1000, "127.0.0.1",
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one path, so Truncate is needed to keep a longer earlier row from leaving
        // its tail behind.
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[Service_Param]\r\nService_Port=5002\r\n") + c.section);
        // QFile buffers its writes; without the close the reader could find an empty file.
        f.close();
        const NetPortSettings s = readNetPortSettings(ini, "COM5");
        EXPECT_EQ(s.rawPort, c.raw);
        EXPECT_EQ(s.modbusPort, c.modbus);
        EXPECT_EQ(s.timeoutMs, c.timeout);
        EXPECT_EQ(s.address.toString().toStdString(), c.address);
        EXPECT_EQ(!s.rawError.isEmpty(), c.rawError) << s.rawError.toStdString();
        EXPECT_EQ(!s.modbusError.isEmpty(), c.modbusError) << s.modbusError.toStdString();
    }
}

} // namespace
