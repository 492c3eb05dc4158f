// Writes the seed corpus of every fuzz target into <dir>/<target>/: records,
// frames and messages made the way the tests make theirs.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bootfsd/WrappedFile.h"
#include "bootfsd/tests/BootTestSupport.h"
#include "bootfsd/tests/ObexTestSupport.h"
#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/assistance/tests/XeoFileBuilder.h"
#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/chip/tests/MeifPeer.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfFixRecord.h"
#include "engine/requests/LxMsaMeasRecord.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/tracking/lxdsp_corrvec.h"
#include "fuzz/FuzzEngineHost.h"
#include "fuzz/FuzzSeeds.h"
#include "fuzz/NvStoreRun.h"
#include "fuzz/ReplaySession.h"
#include "harlind/CompassNvm.h"
#include "harlind/CompassTypes.h"
#include "harlind/EcsLog.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/IpcMessage.h"
#include "location_service/library/LbsConfig.h"
#include "location_service/library/databases/LbsDownloadedCellDb.h"
#include "location_service/library/databases/LbsDownloadedWlanDb.h"
#include "location_service/library/databases/LbsLearnedCellDb.h"
#include "location_service/library/databases/LbsLearnedWlanDb.h"
#include "obrin_log_serial/tests/ZolTestBytes.h"
#include "platform/PlatformPath.h"
#include "testsupport/TempDir.h"

namespace {

// Gathers in memory what the records write through ToSlog, so that several records of different
// owners can end up in one seed. Text is only ever added, so a second seed needs a second sink, as
// SlogSeeds does with its two.
class TextSink : public LxSlogSink {
  public:
    // Takes exactly length characters, so the text needs no terminator. The newline test looks at
    // the end of the whole buffer: "ab" is stored as "ab\n", "ab\n" stays as it is, and an empty
    // write after a finished line adds nothing. Without it two records could run together on one
    // line.
    void NvStgWrite(uint32_t, const char* text, uint32_t length) override {
        text_.append(text, length);
        if (text_.empty() || text_.back() != '\n') {
            text_ += '\n';
        }
    }
    std::string text_;
};

// Makes the directory on demand, so a seed function need not prepare it. A seed of the same name
// is replaced, which makes repeated runs into one directory harmless, but seeds that have since
// been renamed stay behind. Binary mode keeps bytes such as '\n' and '\0' as they are.
void WriteSeed(const std::filesystem::path& dir, const std::string& name,
               const std::string& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Converts byte by byte with the vector's own length, so zero bytes inside a frame survive; going
// through a C string would cut the seed at the first one.
std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

void SlogSeeds(const std::filesystem::path& dir) {
    TextSink all;
    LxPeIonoMgr iono;
    const int8_t host[8] = {16, -1, -64, 2, 104, -2, 3, -5};
    iono.SetFromHost(host);
    iono.ToSlog(&all, 0);

    LxPeTimeManager time;
    // The UTC manager below keeps company with this object through a pointer, so the time is set
    // before the manager is built, and the declaration order has the manager destroyed first.
    time.InitializeWithGpsTime(1000, 2190, 100000000, 1000);
    LxPeUtcMgr utc(&time);
    LxUtcModelParams params;
    params.A1 = -7;
    params.A0 = 99;
    params.tot = 12;
    params.WNt = 142;
    params.deltaTls = 18;
    params.WNlsf = 137;
    params.DN = 7;
    params.deltaTlsf = 18;
    utc.SetAsstUtc(params, nullptr);
    utc.ToSlog(&all, 0);
    utc.ToSlog(&all, 1);

    LxSettings settings;
    settings.ToSlog(&all, 0);
    // Apart from the satellite number the record keeps its default values, here and in the health
    // and fix records below. The seed is there to show the form of a record; varied field values
    // are left to the mutations.
    LxPeAlmRecord35 almanac;
    almanac.almanac.svId = 5;
    almanac.ToSlog(&all, 0);
    LxPeSvHealthRecord health;
    health.ToSlog(&all, 0);
    LxPeKfFixRecord fix;
    fix.ToSlog(&all, 0);
    WriteSeed(dir, "records", all.text_);

    // The stored records of the ephemerides, positions, requests and
    // measurements, each as its owner writes it.
    TextSink more;
    LxPeEphRecord30 eph;
    eph.packed.Set(LxPeEphField::kSvId, 3);
    eph.ToSlog(&more, 0);
    LxPeGlnEphRecord32 glnEph;
    glnEph.fcn = 1;
    glnEph.ToSlog(&more, 0);
    LxPeGeoEphRecord geoEph;
    // The number comes from the manager's own constant, so the seed follows if the first number is
    // ever changed there.
    geoEph.eph.svId = LxPeWaasMgr::kFirstId;
    geoEph.ToSlog(&more, 0);
    LxPeAsstPosRecord position;
    position.position = {48.1, 11.6, 520.0, 30.0, 40.0};
    position.ToSlog(&more, 0);
    LxPeRtiRecord integrity;
    integrity.ToSlog(&more, 0);
    LxPeCommonReqParms requestParams;
    requestParams.accuracyMaskM = 50;
    requestParams.ToSlog(&more, 0);
    LxMsaMeasRecord measReport;
    // The count covers entries 0 and 1. Entry 0 keeps its defaults and entry 1, the last one
    // counted, gets distinct values, so one record holds both a default and a filled entry.
    measReport.report.count = 2;
    measReport.report.entries[1] = {31, 44, -12345, 1022, 1023, 3, 63, 0};
    measReport.ToSlog(&more, 0);
    LxPeDopplerList dopplers;
    dopplers.ToSlog(&more, 0);
    // The entry is filled in two steps, the three taps first and then the fit, both on entry 0.
    // The taps 100, 400, 120 have their peak in the middle.
    LxMeCorVec corVec(1, 2, 3, 4.0);
    const uint32_t taps[3] = {100, 400, 120};
    corVec.SetEntry(*corVec.Entry(0), 3, 2, 1, 1, 0, 0, taps);
    corVec.SetFit(*corVec.Entry(0), 5.0f, 0.5f, 0.25f, 1);
    corVec.ToSlog(&more, 0);
    // The accumulated vectors' record as a channel of SV 5 writes it, with
    // no vector in it yet.
    SysLogEntry accum;
    // This record is put together by hand instead of by its owner, so the order and widths of the
    // Put calls are the layout itself: 1 + 1 + 4 + 4 + 2 = 12 bytes of fields. A change to what
    // the owner writes has to be repeated here; the type and version follow by themselves through
    // the constants.
    accum.Open(LxDspCorrVecAccum::kType, LxDspCorrVecAccum::kVersion);
    accum.PutU8(5);
    accum.PutU8(1);
    accum.PutU32(1000);
    accum.PutU32(0);
    accum.PutU16(0);
    accum.Write(&more);
    WriteSeed(dir, "more-records", more.text_);
}

void ChipSeeds(const std::filesystem::path& dir) {
    // Every piece is preceded by its size byte (see the target).
    auto pieces = [](const std::vector<uint8_t>& stream) {
        std::string out;
        // Cuts the stream into pieces of at most 32 bytes. A stream of 40 bytes becomes 31, 32
        // bytes, 7, 8 bytes. The target computes 1 + byte % 64, so n - 1 gives back n as long as a
        // piece has no more than 64 bytes; a larger step here would put the size bytes out of
        // place.
        for (size_t at = 0; at < stream.size(); at += 32) {
            size_t n = std::min<size_t>(32, stream.size() - at);
            out.push_back(static_cast<char>(n - 1));
            out.append(stream.begin() + static_cast<long>(at),
                       stream.begin() + static_cast<long>(at + n));
        }
        return out;
    };
    std::vector<uint8_t> start = ChipFrame(0x00, 0x00, 0, {0x12345678});
    std::vector<uint8_t> heartbeat = ChipFrame(0x2F, 0x0B, 1, {1, 2, 3, 4, 5});
    std::vector<uint8_t> track = ChipFrame(0x80, 0x05, 1, {5, 10, 30, 0x102});
    std::vector<uint8_t> m3 = ChipFrame(0x84, 0x00, 2, {0x7FFFFFFF, 10, 30, 0x102});
    WriteSeed(dir, "start-heartbeat", pieces(Concat({start, heartbeat})));
    WriteSeed(dir, "channels", pieces(Concat({start, track, m3, heartbeat})));
    // Inverting a whole byte changes it whatever its value was. The frame keeps its length, and
    // the intact heartbeat sent after it shows whether the receiver finds its way back to a good
    // frame.
    std::vector<uint8_t> corrupt = heartbeat;
    corrupt[corrupt.size() - 2] ^= 0xFF;
    WriteSeed(dir, "corrupt-crc", pieces(Concat({start, corrupt, heartbeat})));
}

// A boot ROM's answers to the bring-up's state request, then its
// acknowledgements, a refusal and the firmware's answer to the burst; the
// first byte is the read size less one (see the target).
void MeifSeeds(const std::filesystem::path& dir) {
    // The same state and config frames open the seeds below at different read sizes: 0x7F gives
    // reads of 128 bytes, 0x06 reads of 7 and 0x03 reads of 4, so frames arrive both together and
    // cut in the middle.
    const std::vector<uint8_t> state = MeifFrame(4, 1, 1, {0, 0, 1, 0});
    const std::vector<uint8_t> config = MeifFrame(8, 2, 1, MeifConfigValues(10, 0x210F000Du));
    const std::vector<uint8_t> ack = MeifFrame(0, 3, 2, {});
    const std::vector<uint8_t> nack = MeifFrame(1, 4, 3, {2, 0});
    // This answer is built by hand, and the order matters: six fixed bytes, four bytes of the
    // little-endian word, then the CRC over those ten, then the closing 0xFC. The CRC is computed
    // before push_back adds it, so it covers neither itself nor the closing byte.
    std::vector<uint8_t> autobaud = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x01};
    PutLe32(autobaud, 0x2012B1F1u);
    autobaud.push_back(BitwiseCrc8(autobaud.data(), autobaud.size()));
    autobaud.push_back(0xFC);
    WriteSeed(dir, "state-config", std::string(1, '\x7f') + Bytes(Concat({state, config})));
    WriteSeed(dir, "acks-in-pieces",
              std::string(1, '\x06') + Bytes(Concat({state, config, ack, nack, ack})));
    WriteSeed(dir, "firmware-answer", std::string(1, '\x03') + Bytes(Concat({state, autobaud})));
}

// Uses the configuration file from the source tree as the seed, so the corpus follows the real
// file. The source path is fixed at compile time, so the tree must still be there when the program
// runs. Without overwrite_existing a second run into the same directory would end in an exception.
void XmlSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(VELMORA_SOURCE_DIR "/gpsd/etc/gps.xml", dir / "gps.xml",
                               std::filesystem::copy_options::overwrite_existing);
}

// The target takes the whole input as the dump, so unlike many other seeds these have no leading
// control byte. The third section's name, "../up.bin", points out of the output directory, which
// is what the target checks for after decoding.
void CrashSeeds(const std::filesystem::path& dir) {
    auto section = [](const std::string& name, const std::string& base64) {
        // The blanks and the tab after the name and the blanks after the Base64 text are
        // deliberate: they are not part of either value, so the decoder has to cope with them. In
        // the first section "AQIDeno=" stands for the five bytes 01 02 03 7A 7A and covers
        // padding; "Zm9vYmFy" is "foobar" without any.
        return "--Obrin debug info boundary\r\nContent-Type: application/octet-stream\r\n"
               "Content-Description: " +
               name + " \t\r\nContent-Transfer-Encoding: x-base64\r\n" + base64 + "  \r\n\r\n";
    };
    WriteSeed(dir, "two-sections",
              "preamble line\r\n" + section("a.bin", "AQIDeno=") + section("b.txt", "Zm9vYmFy") +
                  section("../up.bin", "Zm8="));
}

// Stands in for the socket: messages sent through it are joined in bytes in the order they are
// sent, which is how a stream reader would see them. The same collector serves both directions,
// GpsiSeeds and GpsiClientSeeds.
class CaptureOut : public velmora::IStreamOut {
  public:
    int WriteData(const void* data, size_t length) override {
        bytes.append(static_cast<const char*>(data), length);
        return 0;
    }
    std::string bytes;
};

void GpsiSeeds(const std::filesystem::path& dir) {
    using namespace velmora;
    CaptureOut out;
    auto message = [&out](int32_t server, int32_t id, auto fill) {
        // A fresh message object is made for each call; fill adds the arguments, and Send comes
        // after it so that the message is complete when it goes to the stream. The arguments carry
        // no names, so the order of the writes inside fill is the format.
        IpcOutgoingMessage m(&out, server, id);
        fill(m);
        m.Send();
    };
    message(gpsi::kServerGpsInterface, gpsi::kGpsInit, [](IpcOutgoingMessage&) {});
    message(gpsi::kServerGpsInterface, gpsi::kGpsInjectTime, [](IpcOutgoingMessage& m) {
        // The 64-bit values go through named variables because WriteBytes takes an address and a
        // size; they are written in the byte order of the machine that makes the seeds.
        const int64_t time = 1700000000000;
        const int64_t reference = 12345;
        m.WriteBytes(&time, sizeof(time));
        m.WriteBytes(&reference, sizeof(reference));
        m.WriteInt(250);
    });
    message(gpsi::kServerGpsInterface, gpsi::kGpsInjectLocation, [](IpcOutgoingMessage& m) {
        m.WriteDouble(48.1375);
        m.WriteDouble(11.575);
        m.WriteFloat(30.0f);
    });
    message(gpsi::kServerGpsInterface, gpsi::kGpsXtraInjectXtraData, [](IpcOutgoingMessage& m) {
        m.WriteInt(5);
        m.WriteBytes("xtra!", 5);
    });
    message(gpsi::kServerGpsInterface, gpsi::kAgpsSetServer, [](IpcOutgoingMessage& m) {
        const uint16_t type = 1;
        m.WriteBytes(&type, sizeof(type));
        m.WriteString("supl.example.net");
        m.WriteInt(7275);
    });
    message(gpsi::kServerGpsInterface, gpsi::kAgpsRilNiMessage, [](IpcOutgoingMessage& m) {
        // The length is an argument of its own, written ahead of the block, and nothing here ties
        // the two together. They agree in these messages; the null-read seed further down uses the
        // same messages with the two in disagreement.
        const uint32_t length = 3;
        m.WriteBytes(&length, sizeof(length));
        m.WriteBytes("\x01\x02\x03", 3);
    });
    message(gpsi::kServerGpsInterface, gpsi::kAgpsRilUpdateNetworkState, [](IpcOutgoingMessage& m) {
        m.WriteInt(1);
        m.WriteInt(0);
        m.WriteInt(0);
        m.WriteString("wifi");
    });
    message(gpsi::kServerExtensionIn, 7, [](IpcOutgoingMessage& m) {
        m.WriteInt(2);
        m.WriteInt(9);
        m.WritePtr(nullptr);
        const uint32_t length = 4;
        m.WriteBytes(&length, sizeof(length));
        m.WriteBytes("abcd", 4);
    });
    // Whole messages, then pieces of seven bytes.
    WriteSeed(dir, "messages", std::string(1, '\xff') + out.bytes);
    // The same bytes as the seed before, with another leading byte: 0x06 stands for pieces of 6 +
    // 1 = 7 bytes, so message headers and arguments are split across reads.
    WriteSeed(dir, "messages-in-pieces", std::string(1, '\x06') + out.bytes);
    // The kept input of a null read: blocks left empty where their messages
    // state a length (the extension message, the XTRA data, the NI message).
    CaptureOut empty;
    auto empty_block = [&empty](int32_t server, int32_t id, auto fill) {
        IpcOutgoingMessage m(&empty, server, id);
        fill(m);
        m.Send();
    };
    empty_block(gpsi::kServerExtensionIn, 7, [](IpcOutgoingMessage& m) {
        m.WriteInt(2);
        m.WriteInt(9);
        m.WritePtr(nullptr);
        // States four bytes while the block after it has none. Keep this mismatch: with matching
        // lengths the seed would no longer reach the case it is kept for.
        const uint32_t length = 4;
        m.WriteBytes(&length, sizeof(length));
        m.WriteBytes(nullptr, 0);
    });
    empty_block(gpsi::kServerGpsInterface, gpsi::kGpsXtraInjectXtraData, [](IpcOutgoingMessage& m) {
        m.WriteInt(5);
        m.WriteBytes(nullptr, 0);
    });
    empty_block(gpsi::kServerGpsInterface, gpsi::kAgpsRilNiMessage, [](IpcOutgoingMessage& m) {
        const uint32_t length = 3;
        m.WriteBytes(&length, sizeof(length));
        m.WriteBytes(nullptr, 0);
    });
    WriteSeed(dir, "null-read", std::string(1, '\xff') + empty.bytes);
}

// The target writes data[0] + 1 = 8 bytes at a time, so the first write is exactly "$plxirm," and
// later commands are cut at arbitrary places. The job TTFF is the one the target puts in its
// jobs.xml, while "../x.xml" tries a path upwards and "$gpgga" a line with another prefix. The
// text must stay below the target's limit of 4096 bytes and must not contain "assert", or the
// target rejects it.
void CtrlPipeSeeds(const std::filesystem::path& dir) {
    // The first byte is the size of the writes, less one.
    WriteSeed(dir, "built-in-commands",
              std::string(1, '\x07') +
                  "$plxirm,set_config,HalLogLevel,3\n$plxirm,set_config,acPortName,/dev/null\n"
                  "$plxirm,start_brm,jobs.xml,TTFF\n$plxirm,start_brm,../x.xml,JOB\n"
                  "$plxirm,stop_brm\n$plxirm,asic,skip,read,0x10\n"
                  "$plxirm,asic,damage,write,3\n$plxirm,cold_start\n$gpgga,1\n");
}

// The leading zero byte is made with std::string(1, '\0') because a "\0" literal would be taken as
// an empty string and the image would lose its selector.
void BootImageSeeds(const std::filesystem::path& dir) {
    // The first byte picks the expected file id: 0 the secondary boot image,
    // 7 the device configuration (see the target's table).
    WriteSeed(dir, "bt2", std::string(1, '\0') + bootfsd_test::Bt2Image("66560"));
    bootfsd_test::WrappedSpec spec;
    // Has to be the id the leading byte selects. The target's table has nine entries, so 7 % 9 = 7
    // picks the device configuration; with another id here the file would be checked against the
    // wrong expectation.
    spec.id = velmora::kFileIdDeviceConfig;
    spec.payload = bootfsd_test::PatternBytes(200, 3);
    WriteSeed(dir, "device-config", std::string(1, '\x07') + bootfsd_test::BuildWrapped(spec));
}

// The answers differ in their framing as much as in their content: one begins with the echoed
// command, some lack the blank line before OK, and the last one has a second result line between
// the first and the OK.
void SlotAtSeeds(const std::filesystem::path& dir) {
    WriteSeed(dir, "cpin", "\r\n+CPIN: READY\r\n\r\nOK\r\n");
    WriteSeed(dir, "drap", "AT^DRAP\r\r\n^DRAP: 1,2,3,4\r\n\r\nOK\r\n");
    WriteSeed(dir, "dcid", "\r\n^DCID: \"89860012345678901234\"\r\nOK\r\n");
    WriteSeed(dir, "cfun-dtoc", "\r\n+CFUN: 1\r\n^DTOC: 2\r\nOK\r\n");
}

void LogrelaySeeds(const std::filesystem::path& dir) {
    auto frame = [](const std::string& text) {
        // The prefix is a 16-bit count in the machine's byte order, without the count itself and
        // without a terminator: on a little-endian machine "test" becomes 04 00 74 65 73 74. The
        // text must be shorter than 65536 bytes for the count to be right.
        const uint16_t length = static_cast<uint16_t>(text.size());
        return std::string(reinterpret_cast<const char*>(&length), sizeof(length)) + text;
    };
    WriteSeed(dir, "requests",
              frame("test") + frame("getloginfo /data/logs") + frame("move /data/logs/a /data/b") +
                  frame("a b c d e f g h i j"));
    // A list without frames. It mixes plain numbers with awkward fields: a leading blank, a letter
    // after the digits, an empty field, and 4294967296, which is one more than 32 bits can hold.
    WriteSeed(dir, "clients", "0,1000,2000, 12x,,4294967296");
}

void CompassSeeds(const std::filesystem::path& dir) {
    // The calibration file as the daemon leaves it, then samples around it.
    testsupport::PlatformRootDir root;
    // The directory has to exist before the store is opened below, since the calibration file is
    // created in it.
    root.MakeDirs("data/misc/sensors");
    std::string file;
    {
        harlind::EcsLog log(root.Sub("ecs.log").c_str());
        harlind::CompassNvm nvm(log);
        nvm.Open();
        harlind::StoredCalibration stored;
        stored.centre = {4100, 4090, 4080};
        stored.radius = 300;
        stored.level = 2;
        stored.variance = 40;
        // The file is written by the daemon's own class, so its format and any check values are
        // right without being repeated here. It is read back after Sync and Release, when the
        // store is done with it.
        nvm.WriteCalibration(stored);
        nvm.Sync();
        nvm.Release();
        file = root.ReadFile("data/misc/sensors/ecs_nvm");
    }
    // Gives the file part exactly one block, cutting or zero-filling as needed. The target takes
    // the file's length from the first byte, so the size must also fit in one byte, and the
    // samples must start right after it.
    file.resize(harlind::CompassNvm::kBlockSize);
    std::string samples;
    for (int i = 0; i < 16; ++i) {
        // The second vector turns in steps of 0.4 radians with a constant horizontal length of
        // 0.3. Sixteen steps run from 0 to 6.0, just short of a full turn of about 6.28, so the
        // calibration sees nearly all directions.
        const double t = i * 0.4;
        harlind::Sample sample =
            harlind::MakeSample({0.0, 0.0, 1.0}, {0.3 * std::cos(t), 0.3 * std::sin(t), 0.2});
        // Magnetometer first, then accelerometer, as raw memory: the target copies them back in
        // this order and with these sizes. Sixteen samples stay well under the 64 it reads at
        // most.
        samples.append(reinterpret_cast<const char*>(sample.m.data()), sizeof(sample.m));
        samples.append(reinterpret_cast<const char*>(sample.a.data()), sizeof(sample.a));
    }
    WriteSeed(dir, "stored-calibration",
              std::string(1, static_cast<char>(file.size())) + file + samples);
    // The same samples after the block the class uses as its default, so the two seeds differ in
    // their starting point alone.
    WriteSeed(
        dir, "default-block",
        std::string(1, static_cast<char>(harlind::CompassNvm::kBlockSize)) +
            std::string(reinterpret_cast<const char*>(harlind::CompassNvm::DefaultBlock().data()),
                        harlind::CompassNvm::kBlockSize) +
            samples);
}

// Records of both generations in one stream, with the stray bytes "zz" between the first two, so
// that the reader has to find the next record by itself. The payloads range from empty to 100
// bytes, and the wide values exceed 32 bits, hence the ull suffix.
void ModemLogSeeds(const std::filesystem::path& dir) {
    WriteSeed(dir, "mixed-generations",
              zoltest::Gen1(1, 0, 1, "a") + "zz" +
                  zoltest::Gen2(kZolSync24Qrx1B, 0x3001, 0x0100000002ull, "bb") +
                  zoltest::Gen2(kZolSync24Qrx1B, 0x3002, 0x0200000003ull, "") +
                  zoltest::Gen1(4, 1, 4, "dddd") + zoltest::Gen1(63, 1, 0, std::string(100, 'x')));
}

void LbsDatabaseSeeds(const std::filesystem::path& dir) {
    // The plain image of each database with a few records (first byte: the
    // database, with the top bit asking the target to encipher it; second
    // byte: the buffer's capacity in records, less one).
    auto seed = [&dir](const char* name, uint8_t which, LbsDatabase& db) {
        // Room for the header and eight records, matching the second seed byte: 7 + 1 = 8. Three
        // records are added, so the database is partly filled and the target can still add to it.
        std::vector<uint8_t> buffer(db.HeaderLength() + db.RecordSize() * 8);
        db.SetBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
        for (uint8_t n = 0; n < 3; ++n) {
            LbsRecordRef ref;
            // Add returns null when it gives no record, and then there is nothing to fill.
            // Otherwise the whole record is set to one value, 0x10, 0x11 or 0x12, which makes the
            // records easy to tell apart in the image.
            if (db.Add(ref) != nullptr) {
                std::memset(ref.Record(), 0x10 + n, db.RecordSize());
            }
        }
        // Serialise reports how much of the image it used, and the image is cut to that before it
        // is written; otherwise unused zero bytes would follow the data.
        uint32_t length = 0;
        std::vector<uint8_t> image(buffer.size());
        db.Serialise(image.data(), static_cast<uint32_t>(image.size()), &length);
        image.resize(length);
        // The braces matter: they make a string of two characters, here the selector and 7. With
        // parentheses the same arguments would mean a repeat count and a character. The selector
        // for database 2 is 0x80 | 2 = 0x82.
        WriteSeed(dir, name, std::string{static_cast<char>(0x80 | which), 7} + Bytes(image));
    };
    const LbsDbKey& key = LbsConfig::kDefaultDbKey;
    LbsLearnedCellDb learned_cells(key);
    seed("learned-cells", 0, learned_cells);
    LbsDownloadedCellDb downloaded_cells(key);
    seed("downloaded-cells", 1, downloaded_cells);
    LbsLearnedWlanDb learned_wlan(key);
    seed("learned-wlan", 2, learned_wlan);
    LbsDownloadedWlanDb downloaded_wlan(key);
    seed("downloaded-wlan", 3, downloaded_wlan);
}

void XeoSeeds(const std::filesystem::path& dir) {
    using namespace xeofile;
    // The block tags of the file (the reader's own constants are private to it).
    constexpr uint32_t kTagGen = 0xFFCCFFCC;
    constexpr uint32_t kTagGps = 0x00BBCC00;
    constexpr uint32_t kTagReset = 0xDE100A11;
    // 604800 is the number of seconds in a week, so this is week 1590 plus four days, 961977600 in
    // all, which fits in 32 bits. The other times hang on it: the generation time is an hour
    // earlier, the orbit ten minutes later and the reset five seconds later.
    const uint32_t now = 1590u * 604800u + 345600u;
    std::vector<uint8_t> blocks = Block(kTagGen, U32Content(now - 3600));
    Append(&blocks, Block(kTagGps, OrbitBlock({now + 600}, {OrbitSet({MakeOrbit(4)})})));
    Append(&blocks, Block(kTagReset, ResetCommand(now + 5, 0xFFFF, 0xFFFF)));
    for (uint8_t piece : {uint8_t{0}, uint8_t{127}}) {
        // The braces make a vector with one element of this value; parentheses would make that
        // many zero bytes. The File flag changes along with the byte, so the two seeds differ in
        // both.
        std::vector<uint8_t> seed = {piece};
        Append(&seed, File(blocks, piece == 0));
        WriteSeed(dir, "orbit-" + std::to_string(piece), Bytes(seed));
    }
}

// The answers of a crashed modem to the crash check's commands in the order it
// sends them, as the modem's fake in the crash check's tests scripts them;
// '\x01' separates the reads, an empty read ends an answer.
void ObrinAtSeeds(const std::filesystem::path& dir) {
    auto answers = [](const std::vector<std::vector<std::string>>& list) {
        std::string seed(1, '\x01');
        for (const std::vector<std::string>& answer : list) {
            // Turns each read into its text plus '\x01' and ends the answer with one more, which
            // yields the empty read. The answer {"ab", "c"} becomes ab 01 c 01 01. The pieces
            // themselves must therefore not contain '\x01'.
            for (const std::string& piece : answer) {
                seed += piece + '\x01';
            }
            seed += '\x01';
        }
        return seed;
    };
    // The content is 64 bytes, as the scripted header line states, and uses a value other than the
    // separator. In the crashed seed the header is split over two reads, the second of which
    // already brings 10 bytes of content; the other 54 come with the third, followed by text that
    // does not belong to them.
    const std::string ram(64, '\x05');
    const std::vector<std::string> debug{"\r\n%DEBUG: (0,1,2,3)\r\n\r\nOK\r\n"};
    const std::vector<std::string> loader{"\r\n%MODE: 1\r\n\r\nOK\r\n"};
    WriteSeed(dir, "crashed",
              answers({debug,
                       loader,
                       {"\r\nstart of external ram content, ",
                        "start address=0x0, size in bytes=64:\r\n" + ram.substr(0, 10),
                        ram.substr(10) + "trailing text\r\nOK\r\n"},
                       {std::string(300, 'n')},
                       {"crash log: assert in l1\r\nOK\r\n"}}));
    WriteSeed(dir, "refused-full-dump",
              answers({debug,
                       loader,
                       {"\r\nERROR\r\n"},
                       {std::string(150, 'd')},
                       {std::string(250, 'a')},
                       {"log"}}));
    WriteSeed(dir, "normal-mode",
              answers({{"\r\n%DEBUG: (0,1,2)\r\n\r\nOK\r\n"},
                       {"\r\n%MODE: 0\r\n\r\nOK\r\n"},
                       {std::string(250, 'd')},
                       {"log\r\n"}}));
}

// Sessions of the modem on the boot daemon's file-system channel, made with
// the OBEX helpers of the daemon's tests, over the target's root ("a.txt",
// "dir/b.bin").
void ObexSeeds(const std::filesystem::path& dir) {
    using namespace bootfsd_test;
    // The numbers are OBEX codes: 0x83 is a final GET, 0x02 and 0x82 are PUT without and with the
    // final bit, 0x86 is a final ACTION. A GET with no headers asks for the next part of the
    // object in progress, which is why empty ones follow the named ones.
    const std::string connect = ConnectPacket(8192);
    const std::string disconnect = Packet(0x81, "");
    WriteSeed(
        dir, "get-file-range-md5",
        connect + Packet(0x83, TextHeader(0x01, "a.txt")) + Packet(0x83, "") + Packet(0x83, "") +
            Packet(0x83, TextHeader(0x01, "dir/b.bin") + AppParams(5, 20)) + Packet(0x83, "") +
            Packet(0x83, "") + Packet(0x83, TextHeader(0x01, "a.txt") + BytesHeader(0x42, "md5")) +
            Packet(0x83, "") + disconnect);
    WriteSeed(dir, "get-dir",
              connect + Packet(0x83, TextHeader(0x01, "dir")) + Packet(0x83, "") +
                  Packet(0x83, "") + disconnect);
    // The steps build on each other, so their order must stay. "hello " and "world" make up the
    // announced length of 11, then new.txt is resized, copied to dir/c, and that copy moved to d.
    // The PUT that has a name but no body deletes d. The session then ends and a second one starts
    // with a larger packet size.
    WriteSeed(
        dir, "put-resize-copy-move",
        ConnectPacket(255) +
            Packet(0x02, TextHeader(0x01, "new.txt") + FourHeader(0xC3, 11) +
                             BytesHeader(0x48, "hello ")) +
            Packet(0x82, BytesHeader(0x49, "world")) +
            Packet(0x86,
                   TextHeader(0x01, "new.txt") + ByteHeader(0x94, 128) + FourHeader(0xC3, 9000)) +
            Packet(0x86,
                   TextHeader(0x01, "new.txt") + TextHeader(0x15, "dir/c") + ByteHeader(0x94, 0)) +
            Packet(0x86, TextHeader(0x01, "dir/c") + TextHeader(0x15, "d") + ByteHeader(0x94, 1)) +
            Packet(0x82, TextHeader(0x01, "d")) + disconnect + connect +
            Packet(0x82, TextHeader(0x01, "a.txt") + AppParams(2, 0) + BytesHeader(0x49, "XY")));
}

// The daemon's messages to the module, written as the daemon writes them.
void GpsiClientSeeds(const std::filesystem::path& dir) {
    using namespace velmora;
    CaptureOut out;
    auto message = [&out](int32_t server, int32_t id, auto fill) {
        IpcOutgoingMessage m(&out, server, id);
        fill(m);
        m.Send();
    };
    message(gpsi::kServerCallbacks, gpsi::kLocationCb, [](IpcOutgoingMessage& m) {
        // The empty braces zero the fields that are not set here, so the seed is the same on each
        // run. The structure is sent as raw memory, so its layout is that of the build that makes
        // the seeds.
        GpsLocation location{};
        location.size = sizeof(location);
        location.latitude = 48.1375;
        location.longitude = 11.575;
        m.WriteBytes(&location, sizeof(location));
    });
    message(gpsi::kServerCallbacks, gpsi::kSvStatusCb, [](IpcOutgoingMessage& m) {
        GpsSvStatus status{};
        status.size = sizeof(status);
        status.num_svs = 2;
        m.WriteBytes(&status, sizeof(status));
    });
    message(gpsi::kServerCallbacks, gpsi::kNmeaCb, [](IpcOutgoingMessage& m) {
        const int64_t timestamp = 1700000000000;
        const char sentence[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,*47";
        m.WriteBytes(&timestamp, sizeof(timestamp));
        // The array includes the terminating zero, which is left out of both the count and the
        // block: the sentence has 60 characters and sizeof gives 61. The two expressions must stay
        // equal.
        m.WriteInt(static_cast<int32_t>(sizeof(sentence) - 1));
        m.WriteBytes(sentence, sizeof(sentence) - 1);
    });
    message(gpsi::kServerCallbacks, gpsi::kSetCapabilitiesCb, [](IpcOutgoingMessage& m) {
        const uint32_t capabilities = 0x37;
        m.WriteBytes(&capabilities, sizeof(capabilities));
    });
    message(gpsi::kServerCallbacks, gpsi::kAcquireWakelockCb, [](IpcOutgoingMessage&) {});
    message(gpsi::kServerCallbacks, gpsi::kNiNotifyCb, [](IpcOutgoingMessage& m) {
        GpsNiNotification notification{};
        notification.size = sizeof(notification);
        std::strcpy(notification.text, "network request");
        m.WriteBytes(&notification, sizeof(notification));
    });
    message(gpsi::kServerExtensionOut, 7, [](IpcOutgoingMessage& m) {
        m.WriteInt(gpsi::kNoSlot);
        m.WriteInt(gpsi::kNoSession);
        m.WritePtr(nullptr);
        const uint32_t length = 4;
        m.WriteBytes(&length, sizeof(length));
        m.WriteBytes("abcd", 4);
    });
    WriteSeed(dir, "messages", std::string(1, '\xff') + out.bytes);
    WriteSeed(dir, "messages-in-pieces", std::string(1, '\x06') + out.bytes);
    // Blocks left empty where their messages state a length.
    CaptureOut empty;
    auto empty_block = [&empty](int32_t server, int32_t id, auto fill) {
        IpcOutgoingMessage m(&empty, server, id);
        fill(m);
        m.Send();
    };
    empty_block(gpsi::kServerCallbacks, gpsi::kNmeaCb, [](IpcOutgoingMessage& m) {
        const int64_t timestamp = 1700000000000;
        m.WriteBytes(&timestamp, sizeof(timestamp));
        // Announces six characters, but the block that follows is empty.
        m.WriteInt(6);
        m.WriteBytes(nullptr, 0);
    });
    empty_block(gpsi::kServerExtensionOut, 7, [](IpcOutgoingMessage& m) {
        m.WriteInt(gpsi::kNoSlot);
        m.WriteInt(gpsi::kNoSession);
        m.WritePtr(nullptr);
        const uint32_t length = 4;
        m.WriteBytes(&length, sizeof(length));
        m.WriteBytes(nullptr, 0);
    });
    WriteSeed(dir, "null-read", std::string(1, '\xff') + empty.bytes);
}

// A store the engine wrote with every owner holding something, as the NV
// store's tests fill it; the first byte gives pieces of 128 bytes and a known
// time, or pieces of 7 bytes and none.
void NvStoreSeeds(const std::filesystem::path& dir) {
    // Declared outside the inner block because the bytes in written are used after the run that
    // produced them is gone.
    NvStoreRun::Store store;
    {
        NvStoreRun run(store, true);
        run.hub->GetPosMgr().SetPos({48.1, 11.6, 520.0, 30.0, 40.0}, LxPeAsstPosMgr::FROM_AGPS,
                                    LxPeAsstPosMgr::STATIC, nullptr, nullptr, false);
        run.hub->GetOscMgr().SetOscOff(1.2e-7, 5e-8, 0);
        LxGpsAlmRaw alm;
        alm.prn = 4;
        alm.e = 20000;
        alm.toa = 84;
        alm.sqrtA = 10554000;
        // The almanac and the clock calibration below use the same week constant, so the stored
        // data belong to one consistent time.
        alm.week = broadcast::kWeek;
        run.hub->GetAlmMgr().SetAsstAlmGps(alm);
        const int8_t iono[8] = {16, -1, -64, 2, 104, -2, 3, -5};
        run.hub->GetIonoMgr().SetFromHost(iono);
        LxUtcModelParams utc;
        utc.A0 = 99;
        utc.deltaTls = 18;
        utc.WNt = 142;
        run.hub->GetUtcMgr().SetAsstUtc(utc, nullptr);
        const uint8_t digest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        run.xeo.SetFileDigest(digest);
        run.xeo.SetSvBad(0, 7, 0);
        LxPeClkCalibration cal;
        cal.constellation = 0;
        cal.number = 5;
        cal.tocS = broadcast::kToeS;
        cal.week = broadcast::kWeek;
        cal.af0 = 77;
        run.clk.SetCalibration(cal);
        run.icBias.Update(3, 1, 2.5, 0.25);
        const uint32_t rtiWords[8] = {0x10, 0, 0, 0, 0x10, 0, 0, 0};
        run.rti.SetRti(rtiWords);
        // Has to come after all the setters: the store records what the owners hold at this
        // moment.
        run.nv->Write();
    }
    // The top bit stands for the known time and the low seven bits for the piece size less one:
    // 0xFF gives 127 + 1 = 128, and 0x06 gives 7 with the bit clear.
    WriteSeed(dir, "filled", std::string(1, '\xff') + store.written);
    WriteSeed(dir, "filled-in-pieces", std::string(1, '\x06') + store.written);
}

// A recorded session of a host without a chip, replayed strictly in reads of
// 97 bytes and tolerantly in reads of 7.
void ReplaySeeds(const std::filesystem::path& dir) {
    replay_session::Host host;
    const std::string log = replay_session::Record(host);
    // 0xE0 is the top bit for strict replay plus 0x60 = 96, so reads of 97 bytes; 0x06 leaves the
    // bit clear and gives reads of 7. Both seeds hold the same recording.
    WriteSeed(dir, "session-strict", std::string(1, '\xe0') + log);
    WriteSeed(dir, "session-tolerant", std::string(1, '\x06') + log);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <directory>\n");
        return 2;
    }
    // Built before the first seed function and destroyed after the last, so whatever it sets up
    // holds for all of them.
    FuzzEngine engine;
    std::filesystem::path root = argv[1];
    // The directory names have to match the names of the fuzz targets, since that is how a corpus
    // is paired with its target. A new target needs its own line here or in one of the two
    // functions at the end.
    SlogSeeds(root / "slog_records_fuzz");
    ChipSeeds(root / "chip_link_fuzz");
    MeifSeeds(root / "meif_message_fuzz");
    XmlSeeds(root / "xml_config_fuzz");
    CrashSeeds(root / "crash_decode_fuzz");
    XeoSeeds(root / "xeo_file_fuzz");
    GpsiSeeds(root / "gpsi_message_fuzz");
    CtrlPipeSeeds(root / "ctrl_pipe_fuzz");
    BootImageSeeds(root / "boot_image_fuzz");
    SlotAtSeeds(root / "slot_at_answer_fuzz");
    LogrelaySeeds(root / "logrelay_control_fuzz");
    CompassSeeds(root / "compass_nvm_fuzz");
    ModemLogSeeds(root / "modem_log_record_fuzz");
    LbsDatabaseSeeds(root / "lbs_database_fuzz");
    ObrinAtSeeds(root / "obrin_at_answer_fuzz");
    ObexSeeds(root / "obex_packet_fuzz");
    GpsiClientSeeds(root / "gpsi_client_fuzz");
    NvStoreSeeds(root / "nv_store_fuzz");
    ReplaySeeds(root / "replay_recording_fuzz");
    // This function and the next get the root itself instead of the directory of one target, so
    // choosing the directories below it is up to them.
    velmora::fuzzing::SuplSeeds(root);
    velmora::fuzzing::MoreSeeds(root);
    return 0;
}
