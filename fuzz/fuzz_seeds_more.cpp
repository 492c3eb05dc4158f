// Seeds of the location-server, integrity, scan, navigation-bit, serial,
// orbit-cache, stamp, parcel and line-ring targets, made the way their
// tests make their fixtures.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/assistance/tests/GlnsFixture.h"
#include "engine/assistance/tests/SbasTestSupport.h"
#include "engine/assistance/tests/XeoFileBuilder.h"
#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/measurement/tests/FrameTestDoubles.h"
#include "engine/measurement/tests/GpsNavEncoder.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSeeds.h"
#include "location_service/library/LbsConfig.h"
#include "location_service/library/protocol/Lbs1Codec.h"
#include "platform/binder/Parcel.h"
#include "slotsvcd/PhoneSlotService.h"

namespace velmora::fuzzing {
namespace {

// ---- the location server

std::vector<uint8_t> ClearFrame(lbs1::LbsPdu& pdu) {
    // Encodes the PDU under the default message key, then passes the whole result through
    // Lbs1CipherBody in place with the same key. The two keys have to agree, so change both
    // together if the context ever gets another one.
    Lbs1Context context(LbsConfig::kDefaultMsgKey);
    Lbs1Codec codec;
    std::vector<uint8_t> buffer(65536);
    const int32_t n = codec.Encode(context, pdu, buffer.data(), static_cast<uint32_t>(buffer.size()));
    // The buffer starts at 65536 bytes and shrinks to what the codec wrote. A result of zero or
    // less gives an empty vector, so the seed would then hold an empty run instead of stale zero
    // bytes.
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    Lbs1CipherBody(buffer.data(), static_cast<uint32_t>(buffer.size()), LbsConfig::kDefaultMsgKey,
                   false);
    return buffer;
}

// Every PDU of the stream seeds starts here, with the codec's own version triple. The caller fills
// in the body that belongs to the message type, and an ack or an end goes out with no body set.
lbs1::LbsPdu Pdu(uint32_t message) {
    lbs1::LbsPdu pdu;
    pdu.version = {Lbs1Codec::kMajorVersion, Lbs1Codec::kMinorVersion, Lbs1Codec::kMicroVersion};
    pdu.message.t = message;
    return pdu;
}

// Builds one answer with time and place and one with orbit data, then strings them together with
// an ack and an end. The frames are encoded once and reused across the seeds, so the files differ
// only in their leading bytes and in which frames follow.
void LbsStreamSeeds(const std::filesystem::path& dir) {
    lbs1::LbsPdu timeAndPlace = Pdu(lbs1::LbsMessage::kLbsAdRsp);
    lbs1::LbsAdRsp& rsp = timeAndPlace.message.lbsAdRsp;
    // The present mask tells which optional parts of the answer count. A part that is filled in
    // below needs its bit here as well.
    rsp.present = lbs1::LbsAdRsp::kReferenceTimePresent | lbs1::LbsAdRsp::kReferenceLocationPresent;
    rsp.more = 1;
    rsp.referenceTime = {2190, 345600000};
    rsp.referenceLocation.latitude = 2241000;
    rsp.referenceLocation.longitude = 539000;
    const std::vector<uint8_t> first = ClearFrame(timeAndPlace);

    // The vector gets its full size at once, because the frames are linked by address further
    // down. Growing it afterwards would move them and leave those pointers dangling.
    std::vector<lbs1::XeoFrame> frames(2);
    frames[0].xeoFrame = 0;
    frames[0].numocts = 64;
    frames[1].xeoFrame = 1;
    frames[1].numocts = 32;
    for (uint32_t i = 0; i < 64; ++i) {
        frames[0].data[i] = static_cast<uint8_t>(i);
        // The second frame holds only 32 octets, so the index wraps: i = 1 and i = 33 both write
        // 0xA1 at place 1. The second half of the loop repeats the same values.
        frames[1].data[i % 32] = static_cast<uint8_t>(0xA0 + i % 32);
    }
    frames[0].next = &frames[1];
    lbs1::LbsPdu orbit = Pdu(lbs1::LbsMessage::kLbsAdRsp);
    orbit.message.lbsAdRsp.present = lbs1::LbsAdRsp::kXeoDataPresent;
    orbit.message.lbsAdRsp.xeoData.xeoTotalFrames = 2;
    // A count and the head of the linked list: two frames, starting at frames[0], which points on
    // to frames[1]. The frames must outlive the encoding in the next line.
    orbit.message.lbsAdRsp.xeoData.xeoFrames = {2, &frames[0]};
    const std::vector<uint8_t> xeo = ClearFrame(orbit);

    lbs1::LbsPdu ack = Pdu(lbs1::LbsMessage::kLbsAck);
    lbs1::LbsPdu end = Pdu(lbs1::LbsMessage::kLbsEnd);
    // The same four frames are written twice, changing only the second byte. The number in the
    // file name is that byte in decimal, so the files are answers-255 and answers-6.
    for (uint8_t piece : {uint8_t{0xFF}, uint8_t{6}}) {
        ScriptWriter w;
        w.Byte(0);
        w.Byte(piece);
        w.Run(first);
        w.Run(xeo);
        w.Run(ClearFrame(ack));
        w.Run(ClearFrame(end));
        WriteSeedFile(dir, "answers-" + std::to_string(piece), w.bytes);
    }
    ScriptWriter databases;
    databases.Byte(1 | 2 | 4);
    databases.Byte(31);
    databases.Run(xeo);
    WriteSeedFile(dir, "orbit-and-databases", databases.bytes);
}

// ---- the integrity-status download

void RtiSeeds(const std::filesystem::path& dir) {
    // The list is uneven on purpose: blanks on either side of a comma, CRLF mixed with bare LF,
    // and a last key with no value. A parser has to cope with each of these to read this one body.
    const std::string body =
        "Version=1\r\nTimestamp=20261226\r\nBadGpsPRNs=3, 7 ,31\nBadSbasPRNs=120,151\n"
        "BadQzssPRNs=193\nBadGlonassOSNs=\r\n";
    // Joins status line, headers, blank line and content. Content-Length is taken from the content
    // itself, so it agrees with the body whenever it is sent; without it, an HTTP/1.0 reader finds
    // the end of the body when the connection closes.
    auto response = [](const std::string& status, const std::string& content, bool length) {
        std::string out = "HTTP/1.0 " + status + "\r\nServer: test\r\n";
        if (length) {
            out += "Content-Length: " + std::to_string(content.size()) + "\r\n";
        }
        return out + "\r\n" + content;
    };
    // The two leading bytes are built from a character list, not a string literal. The not-found
    // seed depends on that, since its first byte is zero and a literal would end there.
    WriteSeedFile(dir, "ok", std::string{'\x01', '\x3f'} + response("200 OK", body, true));
    WriteSeedFile(dir, "ok-in-pieces", std::string{'\x01', '\x04'} + response("200 OK", body, true));
    WriteSeedFile(dir, "no-length",
                  std::string{'\x01', '\x7f'} + response("200 OK", "Version=1\n", false));
    WriteSeedFile(dir, "not-found",
                  std::string{'\x00', '\xff'} + response("404 Not Found", "<html/>", true));
}

// ---- the WLAN scan listing

void WlanSeeds(const std::filesystem::path& dir) {
    std::string text = "bssid / frequency / signal level / flags / ssid\n";
    for (int i = 0; i < 5; ++i) {
        char line[128];
        // For i = 3 this gives 02:1a:00:03:c0:03, 2427 MHz, -33 and net3. The tabs separate the
        // columns, while the SSID comes last and runs to the end of the line.
        std::snprintf(line, sizeof(line),
                      "02:1a:%02x:%02x:c0:%02x\t%d\t%d\t[WPA2-PSK-CCMP][ESS]\tnet%d\n", i / 256,
                      i % 256, i % 100, 2412 + (i % 13) * 5, -30 - (i % 60), i);
        text += line;
    }
    WriteSeedFile(dir, "five-access-points", text);
    // The last line has no newline and its SSID ends in a colon, so the text stops right after a
    // character that also separates the parts of an address.
    WriteSeedFile(dir, "colon-at-the-end", "bssid\n02:1a:00:00:c0:00\t2412\t-40\t[ESS]\tend:");
}

// ---- navigation bits

void PutBlock(ScriptWriter& w, const LxMeNavBitBlock& b) {
    w.Byte(0);  // data bits, no quality words
    w.Byte(b.m_ucNumBits);
    // Each data word is written whatever m_ucNumBits says, so the record's length does not depend
    // on the bit count.
    for (uint32_t word : b.m_aulData) {
        w.U32(word);
    }
}

void NavBitSeeds(const std::filesystem::path& dir) {
    // GPS: five subframes in blocks of 50 bits, FLL then PLL.
    Stream s = MakeStream(1000, 5);
    ScriptWriter gps;
    // The condition asks for a whole block, so a shorter rest at the end of the bit stream would
    // be left out rather than read past its end.
    for (size_t first = 0; first + kBlockBits <= s.encoder.bits.size(); first += kBlockBits) {
        gps.Byte(4);
        gps.Byte(0);
        // GPS sends a navigation bit every 20 ms, so a block of 50 bits lasts 1000 ms. The value
        // still fits the 16-bit field.
        gps.U16(static_cast<uint16_t>(kBlockBits * 20));
        // Both blocks of a pair start at the same bit and carry the same data; only the flag
        // differs.
        PutBlock(gps, MakeBlock(3, true, 0, s.encoder.bits, first, kBlockBits));
        PutBlock(gps, MakeBlock(3, false, 0, s.encoder.bits, first, kBlockBits));
    }
    WriteSeedFile(dir, "gps-subframes-in-blocks", gps.bytes);

    // The same subframes as the frame manager hands them to the engine.
    ScriptWriter direct;
    // Words and times of week are parallel lists: entry k of tows belongs to entry k of stored.
    for (size_t k = 0; k < s.stored.size(); ++k) {
        direct.Byte(0);
        direct.Byte(2);  // GPS SV 3
        direct.U32(s.tows[k]);
        for (uint32_t word : s.stored[k]) {
            direct.U32(word);
        }
    }
    // A position, then SBAS messages: a GEO navigation message and a mask.
    direct.Byte(7);
    direct.Byte(3);
    direct.Byte(2);
    for (const sbastest::Message& m : {sbastest::Type9(2700), sbastest::FullMask(4, 1)}) {
        direct.Byte(1);
        // The satellite goes in as an offset from 33, so svId 33 becomes 0. The fields after it
        // must keep this order and these widths, since nothing in the record marks where one ends.
        direct.Byte(static_cast<uint8_t>(m.m.svId - 33));
        direct.Byte(m.m.messageId);
        direct.U32(m.m.value0);
        direct.Byte(m.m.value1);
        direct.U32(m.m.value2);
        for (uint8_t b : m.m.bytes) {
            direct.Byte(b);
        }
    }
    // The four strings of a GLONASS frame (channel 1), then leap-second bits.
    LxPeGlnsString strings[4];
    glns::MakeStrings(glns::kR02, {}, strings);
    for (const LxPeGlnsString& string : strings) {
        direct.Byte(2);
        // GLONASS frequency numbers start at -7, and adding 7 makes them fit an unsigned byte:
        // channel 1 is written as 8.
        direct.Byte(static_cast<uint8_t>(glns::kR02.fcn + 7));
        for (uint32_t word : string.words) {
            direct.U32(word);
        }
        direct.U32(0);
        direct.U32(5000000);
    }
    direct.Byte(3);
    direct.Byte(2);
    direct.U32(1234560);
    direct.Byte(50);
    for (int i = 0; i < 16; ++i) {
        direct.Byte(static_cast<uint8_t>(0x8B + i));
    }
    direct.Byte(9);
    WriteSeedFile(dir, "engine-records", direct.bytes);
}

// ---- the serial port

void SerialSeeds(const std::filesystem::path& dir) {
    // The gps_serial_fuzz target takes the first byte as the write size less one. 0xff therefore
    // delivers this stream in writes of up to 256 bytes, and 0x06 in writes of 7, which cut
    // through the frames.
    const std::vector<uint8_t> start = ChipFrame(0x00, 0x00, 0, {0x12345678});
    const std::vector<uint8_t> heartbeat = ChipFrame(0x2F, 0x0B, 1, {1, 2, 3, 4, 5});
    const std::vector<uint8_t> track = ChipFrame(0x80, 0x05, 1, {5, 10, 30, 0x102});
    const std::string stream = AsString(Concat({start, track, heartbeat, heartbeat}));
    WriteSeedFile(dir, "frames-whole", std::string(1, '\xff') + stream);
    WriteSeedFile(dir, "frames-in-pieces", std::string(1, '\x06') + stream);
}

// ---- the orbit cache and the XTRA stamp

void XeoCacheSeeds(const std::filesystem::path& dir) {
    using namespace xeofile;
    constexpr uint32_t kTagGen = 0xFFCCFFCC;
    constexpr uint32_t kTagGps = 0x00BBCC00;
    // Week 1590 plus four days, in seconds: 961977600, which fits 32 bits. The file's times hang
    // on it: the general block is an hour older and the orbit set ten minutes newer.
    const uint32_t now = 1590u * 604800u + 345600u;
    std::vector<uint8_t> blocks = Block(kTagGen, U32Content(now - 3600));
    Append(&blocks, Block(kTagGps, OrbitBlock({now + 600}, {OrbitSet({MakeOrbit(4)})})));
    WriteSeedFile(dir, "orbit-file", AsString(File(blocks, true)));
    WriteSeedFile(dir, "one-byte", "x");
}

void XtraStampSeeds(const std::filesystem::path& dir) {
    // The first two stamps have the same value, once with leading zeros. The others are a negative
    // number and one too large for a signed 64-bit integer.
    for (const char* stamp : {"000000000001766800000", "1766800000", "-17", "99999999999999999999"}) {
        ScriptWriter w;
        w.U32(1766900000u);
        w.U16(0);
        w.U32(2);
        // The text is appended raw, with neither a length nor a terminator, so it runs to the end
        // of the file and must stay the last field.
        w.bytes += stamp;
        WriteSeedFile(dir, std::string("stamp-") + (stamp[0] == '-' ? "negative" : stamp), w.bytes);
    }
}

// ---- binder parcels

void ParcelSeeds(const std::filesystem::path& dir) {
    using platform::binder::Parcel;
    // Writes the interface token before the arguments, as a binder call does, and puts the
    // transaction code in front of the parcel as a single byte. A code above 255 would lose its
    // upper bits here.
    auto seed = [&dir](const char* name, uint32_t code, auto fill) {
        Parcel p;
        p.writeInterfaceToken(slotsvcd::kInterfaceDescriptor);
        fill(p);
        std::string bytes(1, static_cast<char>(code));
        bytes.append(p.data().begin(), p.data().end());
        WriteSeedFile(dir, name, bytes);
    };
    seed("switch", slotsvcd::SWITCH_SLOT_BIND_MODE, [](Parcel& p) {
        p.writeInt32(1);
        p.writeInt32(2);
    });
    seed("card-info", slotsvcd::GET_CARD_INFO_BY_SLOT_ID, [](Parcel& p) { p.writeInt32(1); });
    seed("slot-text", slotsvcd::SET_SLOT_TEXT, [](Parcel& p) {
        // The last letter is outside ASCII: one UTF-16 unit but two bytes in UTF-8, so the text
        // changes length when it is converted.
        p.writeString16(u"Karte 1 \u00e4");
        p.writeInt32(0);
    });
    seed("save-info", slotsvcd::SAVE_INFO_TO_NATIVE_SERVICE, [](Parcel& p) {
        p.writeInt32(2);
        p.writeString16(u"460030912121001");
        // A null string among real ones, so the reader meets that case in the middle of the
        // arguments and must still find the next string.
        p.writeNullString16();
        p.writeString16(u"262011234567890");
        p.writeString16(u"net");
        p.writeInt32(1);
    });
    seed("update-state", slotsvcd::UPDATE_CARD_STATE, [](Parcel& p) {
        p.writeInt32(3);
        p.writeInt32(0);
    });
}

// ---- the log daemon's line ring

void LineRingSeeds(const std::filesystem::path& dir) {
    ScriptWriter w;
    // A usual line, then 1100 characters without a newline, then the newline alone. Each goes in
    // with its own 16-bit length, which all three sizes fit.
    for (const std::string& line :
         {std::string("12-27 23:00:00.000  1234  1240 I lxgps   : fix\n"), std::string(1100, 'l'),
          std::string("\n")}) {
        w.Byte(0);
        w.U16(static_cast<uint16_t>(line.size()));
        w.bytes += line;
    }
    w.Byte(2);
    w.Byte(3);
    w.U16(0);
    w.Byte(8);
    w.Byte(1);
    // This length is kept by hand and must match the text below, which has 20 characters with its
    // newline. If they differ, the records that follow are read from the wrong place.
    w.U16(20);
    w.bytes += "many copies of this\n";
    w.Byte(40);
    w.Byte(3);
    w.U16(4000);
    w.Byte(255);
    // A peek held while long lines grow the ring under it, then its release.
    w.Byte(3);
    w.U16(4000);
    w.Byte(255);
    w.Byte(1);
    w.U16(1000);
    w.bytes += std::string(1000, 'g');
    w.Byte(255);
    w.Byte(3);
    w.U16(0);
    w.Byte(0);
    WriteSeedFile(dir, "lines", w.bytes);
}

}  // namespace

// Each builder writes to a directory named after the target that takes its files. The builders
// share no state, so their order is free.
void MoreSeeds(const std::filesystem::path& root) {
    LbsStreamSeeds(root / "lbs_stream_fuzz");
    RtiSeeds(root / "rti_status_fuzz");
    WlanSeeds(root / "wlan_scan_fuzz");
    NavBitSeeds(root / "nav_bits_fuzz");
    SerialSeeds(root / "gps_serial_fuzz");
    XeoCacheSeeds(root / "xeo_cache_fuzz");
    XtraStampSeeds(root / "xtra_stamp_fuzz");
    ParcelSeeds(root / "parcel_fuzz");
    LineRingSeeds(root / "satlogd_lines_fuzz");
}

}  // namespace velmora::fuzzing
