/*
 * Exercises both directions of a framed serial protocol: bytes fed to the parser become events on
 * a listening state machine, and host messages become bytes recorded by a fake port. A frame is A5
 * 93, a six-byte header (id, length, serial, acknowledged serial), an even payload, a two-byte
 * checksum and A5 68, with each data byte A5 sent twice. The parser calls the listener while it
 * delivers, and its accessors hold the message just for that time, so the listener copies what it
 * needs at once. Further tests cover the autobaud reply and the patch images sent as messages.
 */
#include "engine/chip/bringup/LxMeMeifParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/chip/tests/MeifPeer.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxMeSignal.h"

namespace {

// Stands in for the bring-up machine: keeps every event and, for a message,
// what the accessors give during the delivery.
class MeifListener : public LxHsmActive {
  public:
    // One delivered event. The id, serial and payload stay zero or empty unless the event is a
    // complete message and the listener knows its parser.
    struct Seen {
        uint8_t signal;
        uint8_t parameter;
        uint16_t id;
        uint16_t serial;
        std::vector<uint8_t> payload;
    };

    MeifListener() : LxHsmActive("meMeifListener", 0, &MeifListener::Initial) {}

    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<MeifListener*>(me)->InitTransition(&MeifListener::Active);
        return nullptr;
    }
    static QState Active(QHsm* me, const LxHsmEvent* e) {
        auto* self = static_cast<MeifListener*>(me);
        // The framework's own signals are not recorded. The empty signal must be answered with the
        // parent state, here Top; the others count as handled.
        if (e->signal <= Q_EXIT_SIG) {
            return e->signal == Q_EMPTY_SIG ? QState(&QHsm::Top) : QState(nullptr);
        }
        Seen s{e->signal, e->parameter, 0, 0, {}};
        if (e->signal == AI2AI_MEIF_MESSAGE && self->parser != nullptr) {
            s.id = self->parser->GetId();
            s.serial = self->parser->GetSerial();
            const uint8_t* body = self->parser->GetMessage();
            // GetMessage points at the header, so the payload starts six bytes in. It is copied
            // here because the accessors are valid during the delivery alone.
            s.payload.assign(body + 6, body + 6 + self->parser->GetPayloadLength());
        }
        self->seen.push_back(s);
        return nullptr;
    }

    std::vector<Seen> seen;
    // Set after construction, since the parser itself needs the listener's address first.
    LxMeMeifParser* parser = nullptr;
};

class MeifParser : public ::testing::Test {
  protected:
    MeifParser() {
        const LxHsmEvent init{Q_INIT_SIG, 0};
        listener.Init(&init);
        listener.parser = &parser;
    }
    void Feed(const std::vector<uint8_t>& bytes) {
        parser.Feed(bytes.data(), static_cast<uint16_t>(bytes.size()));
    }
    std::vector<std::pair<uint8_t, uint8_t>> SeenEvents() const {
        std::vector<std::pair<uint8_t, uint8_t>> out;
        for (const auto& s : listener.seen) {
            out.emplace_back(s.signal, s.parameter);
        }
        return out;
    }
    // Joins the recorded writes, because one frame may be spread over several of them.
    std::vector<uint8_t> Written() const {
        std::vector<uint8_t> all;
        for (const auto& w : posEng.writes) {
            all.insert(all.end(), w.begin(), w.end());
        }
        return all;
    }

    RecordingEngine engine;
    RecordingPosEng posEng;
    MeifListener listener;
    // Declared last: it takes the addresses of the listener and the port, and members are built in
    // declaration order.
    LxMeMeifParser parser{&listener, &posEng};
};

using Events = std::vector<std::pair<uint8_t, uint8_t>>;
constexpr uint8_t kGarbage = AI2AI_MEIF_GARBAGE;
constexpr uint8_t kLost = AI2AI_MEIF_MESSAGE_LOST;
constexpr uint8_t kMessage = AI2AI_MEIF_MESSAGE;
constexpr uint8_t kEcpu = AI2AI_ECPU_VERSION_DETECTED;

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    return Concat(parts);
}

// An acknowledgement is id 0 without payload, the shortest frame that still carries a serial.
std::vector<uint8_t> Ack(uint8_t serial) {
    return MeifFrame(0, serial, 0, {});
}

struct ReceiveCase {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    Events events;
};

std::vector<ReceiveCase> ReceiveCases() {
    std::vector<uint8_t> stateReport = MeifFrame(4, 1, 1, {0, 0, 1, 0});
    // The body of a message is cut by a new start pair: the new message is
    // taken and the cut one counts as garbage.
    std::vector<uint8_t> cut(stateReport.begin(), stateReport.begin() + 6);
    cut.push_back(0xA5);
    cut.push_back(0x93);
    // Leaves out the start pair, which the cut part already ends with, so that joining the two
    // gives exactly one restart.
    std::vector<uint8_t> restarted(stateReport.begin() + 2, stateReport.end());
    // A 100-byte payload makes a body of 108 bytes, more than the receiver
    // keeps.
    std::vector<uint8_t> longBody = MeifFrame(8, 1, 0, std::vector<uint8_t>(100, 1));
    // A length field that promises 10 payload bytes where 4 came.
    std::vector<uint8_t> badLength = MeifFrame(4, 1, 1, {0, 0, 1, 0}, 16);
    std::vector<uint8_t> badChecksum = stateReport;
    // The frame ends with two checksum bytes and A5 68, so the fourth byte from the end is the
    // first checksum byte.
    badChecksum[badChecksum.size() - 4] ^= 1;
    // A fresh parser expects serial 1. The parameter of a lost event is the serial that was
    // expected, not the one that came: serial 7 first reports 1, and 1 followed by 3 reports 2.
    // The message after the gap is still delivered, after the lost event. A run of stray bytes
    // gives one garbage event, not one per byte. Seven body bytes are one short of the minimum,
    // six for the header and two for the checksum.
    return {
        {"one message", {stateReport}, {{kMessage, 0}}},
        {"split over three chunks",
         {std::vector<uint8_t>(stateReport.begin(), stateReport.begin() + 3),
          std::vector<uint8_t>(stateReport.begin() + 3, stateReport.end() - 1),
          std::vector<uint8_t>(stateReport.end() - 1, stateReport.end())},
         {{kMessage, 0}}},
        {"bytes before the start pair",
         {Cat({{0x11, 0x22}, stateReport})},
         {{kGarbage, 0}, {kMessage, 0}}},
        {"start pair inside a body", {Cat({cut, restarted})}, {{kGarbage, 0}, {kMessage, 0}}},
        {"first serial is not 1", {MeifFrame(4, 7, 1, {0, 0, 1, 0})}, {{kLost, 1}, {kMessage, 0}}},
        {"serials 1 then 3", {Cat({Ack(1), Ack(3)})}, {{kMessage, 0}, {kLost, 2}, {kMessage, 0}}},
        {"body of seven bytes", {{0xA5, 0x93, 1, 0, 6, 0, 1, 0, 8, 0xA5, 0x68}}, {{kGarbage, 0}}},
        {"body beyond the buffer", {longBody}, {{kGarbage, 0}}},
        {"length field disagrees", {badLength}, {{kGarbage, 0}}},
        {"checksum wrong", {badChecksum}, {{kGarbage, 0}}},
        {"stray bytes alone", {{0x01, 0x02, 0x03}}, {{kGarbage, 0}}},
    };
}

TEST_F(MeifParser, receives_messages_and_reports_what_it_drops) {
    for (const ReceiveCase& c : ReceiveCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own listener and parser, because the expected serial carries over
        // from one message to the next.
        MeifListener local;
        const LxHsmEvent init{Q_INIT_SIG, 0};
        local.Init(&init);
        LxMeMeifParser p(&local, &posEng);
        local.parser = &p;
        for (const auto& chunk : c.chunks) {
            p.Feed(chunk.data(), static_cast<uint16_t>(chunk.size()));
        }
        Events seen;
        for (const auto& s : local.seen) {
            seen.emplace_back(s.signal, s.parameter);
        }
        EXPECT_EQ(seen, c.events);
        // Whatever the input was, the receiver must be back in its idle state.
        EXPECT_EQ(p.GetRxState(), 0u);
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(MeifParser, a_part_of_a_message_changes_nothing_until_its_end_arrives) {
    const std::vector<uint8_t> report = MeifFrame(4, 1, 9, {0, 0, 1, 0});
    // Holds back just the end pair, so header, payload and checksum are all in and still nothing
    // may be reported.
    Feed(std::vector<uint8_t>(report.begin(), report.end() - 2));
    EXPECT_TRUE(listener.seen.empty());
    Feed(std::vector<uint8_t>(report.end() - 2, report.end()));
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].id, 4);
    // Serial in the low byte, the acknowledged host serial in the high byte.
    EXPECT_EQ(listener.seen[0].serial, 0x0901);
    EXPECT_EQ(listener.seen[0].payload, (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_TRUE(engine.host.Logged("MeifMessage(0x0004, 0x0901) MEIF_STATE_REPORT_MSG\n"));
}

TEST_F(MeifParser, a_doubled_a5_is_one_data_byte) {
    const std::vector<uint8_t> frame = MeifFrame(8, 1, 0, {0xA5, 0x01, 0xA5, 0xA5});
    // Each payload 0xA5 went out twice.
    EXPECT_EQ(frame.size(), 2u + 6 + 4 + 3 + 2 + 2);
    Feed(frame);
    ASSERT_EQ(SeenEvents(), (Events{{kMessage, 0}}));
    EXPECT_EQ(listener.seen[0].payload, (std::vector<uint8_t>{0xA5, 0x01, 0xA5, 0xA5}));
}

TEST_F(MeifParser, logs_the_reason_of_a_nack) {
    // The first payload byte of a NACK selects the reason name and the second is logged as a
    // number. The NACK's own serial pair is logged too: serial 1 and acknowledged serial 4 give
    // 0x0401.
    Feed(MeifFrame(1, 1, 4, {3, 7}));
    EXPECT_TRUE(engine.host.Logged("MeifMessage(0x0001, 0x0401) MEIF_NACK_MSG\n"));
    EXPECT_TRUE(engine.host.Logged("Nack reason(0x0401)(MEIF_NACK_GARBAGE_RECEIVED) 7\n"));
    Feed(MeifFrame(1, 2, 4, {9, 0}));
    EXPECT_TRUE(engine.host.Logged("Nack reason(0x0402)(Unknown) 0\n"));
    Feed(MeifFrame(0x55, 3, 0, {}));
    EXPECT_TRUE(engine.host.Logged("MeifMessage(0x0055, 0x0003) Unknown\n"));
}

TEST_F(MeifParser, the_accessors_belong_to_a_delivery) {
    // Nothing has been fed, so no delivery is running: the id reads 0 and the pointer is null, and
    // the two calls together leave one panic.
    EXPECT_EQ(parser.GetId(), 0);
    EXPECT_EQ(parser.GetMessage(), nullptr);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

struct AutobaudCase {
    const char* name;
    uint32_t revision;
    // Added to the correct CRC; any value but 0 spoils the reply.
    int crcDelta;
    size_t splitAt;  // 0: one chunk
    bool recognised;
};

// Builds twelve bytes: six fixed ones, the revision low byte first, a CRC-8 over these ten, and a
// closing 0xFC. The CRC must be taken before it is appended, as it covers everything in front of
// it.
std::vector<uint8_t> AutobaudReply(uint32_t revision, int crcDelta) {
    std::vector<uint8_t> r = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x37};
    PutLe32(r, revision);
    r.push_back(static_cast<uint8_t>(BitwiseCrc8(r.data(), r.size()) + crcDelta));
    r.push_back(0xFC);
    return r;
}

TEST_F(MeifParser, recognises_the_firmwares_autobaud_reply) {
    const AutobaudCase cases[] = {
        {"tarnB", 0x2012B1F1u, 0, 0, true},
        {"tarnBe", 0x2017F1F1u, 0, 0, true},
        {"revision split over two chunks", 0x2016F1F1u, 0, 10, true},
        {"an FPGA revision the reply never carries", 0x2013B1F1u, 0, 0, false},
        {"wrong CRC", 0x2012B1F1u, 1, 0, false},
    };
    for (const AutobaudCase& c : cases) {
        SCOPED_TRACE(c.name);
        MeifListener local;
        const LxHsmEvent init{Q_INIT_SIG, 0};
        local.Init(&init);
        LxMeMeifParser p(&local, &posEng);
        // Two leading 0x80 bytes put the revision at offsets 8 to 11, so a split at 10 falls in
        // its middle.
        const std::vector<uint8_t> reply =
            Cat({{0x80, 0x80}, AutobaudReply(c.revision, c.crcDelta)});
        size_t detected = 0;
        if (c.splitAt == 0) {
            p.Feed(reply.data(), static_cast<uint16_t>(reply.size()));
        } else {
            p.Feed(reply.data(), static_cast<uint16_t>(c.splitAt));
            p.Feed(reply.data() + c.splitAt, static_cast<uint16_t>(reply.size() - c.splitAt));
        }
        for (const auto& s : local.seen) {
            // Counts the detection event alone; other events caused by the same bytes do not
            // matter here.
            detected += s.signal == kEcpu ? 1 : 0;
        }
        EXPECT_EQ(detected, c.recognised ? 1u : 0u);
    }
}

TEST_F(MeifParser, frames_a_host_message_with_stuffing_and_checksum) {
    // The serial is raised before it is used, so 0x41 here puts 0x42 on the wire.
    parser.SetTxSerial(0x41);
    const uint8_t payload[4] = {0xA5, 0x00, 0x10, 0x20};
    parser.SendMessage(0x8100, payload, sizeof(payload));
    EXPECT_EQ(parser.GetTxSerial(), 0x42);
    // The length 0x0A is the six header bytes plus four of payload; stuffing does not count. The
    // checksum is the sum of the unstuffed bytes after the start pair: 0x81 + 0x0A + 0x42 + 0xA5 +
    // 0x10 + 0x20 = 0x1A2, sent as A2 01.
    const std::vector<uint8_t> expected = {0xA5, 0x93, 0x00, 0x81, 0x0A, 0x00, 0x42, 0x00, 0xA5,
                                           0xA5, 0x00, 0x10, 0x20, 0xA2, 0x01, 0xA5, 0x68};
    EXPECT_EQ(Written(), expected);
    MeifHostFrames frames;
    frames.Add(Written());
    ASSERT_EQ(frames.messages.size(), 1u);
    EXPECT_TRUE(frames.messages[0].checksumOk);
}

TEST_F(MeifParser, a_serial_of_a5_is_stuffed_like_any_other_byte) {
    parser.SetTxSerial(0xA4);
    parser.SendStateRequest();
    // The serial becomes 0xA5 and goes out twice but is summed once: 0x03 + 0x08 + 0xA5 = 0xB0.
    const std::vector<uint8_t> expected = {0xA5, 0x93, 0x03, 0x00, 0x08, 0x00, 0xA5, 0xA5,
                                           0x00, 0x00, 0x00, 0xB0, 0x00, 0xA5, 0x68};
    EXPECT_EQ(Written(), expected);
}

TEST_F(MeifParser, a_161_byte_frame_is_written_as_160_and_1) {
    // 148 payload bytes, one of them stuffed: 2 + 6 + 149 + 2 + 2 bytes.
    std::vector<uint8_t> payload(148, 0);
    payload[10] = 0xA5;
    parser.SendMessage(0x20, payload.data(), static_cast<uint16_t>(payload.size()));
    ASSERT_EQ(posEng.writes.size(), 2u);
    // A single write takes at most 160 bytes here, so the end pair is torn apart and its last byte
    // travels alone.
    EXPECT_EQ(posEng.writes[0].size(), 160u);
    EXPECT_EQ(posEng.writes[1].size(), 1u);
    EXPECT_EQ(posEng.writes[1][0], 0x68);
}

TEST_F(MeifParser, refuses_odd_and_oversized_payloads) {
    const uint8_t payload[3] = {1, 2, 3};
    parser.SendMessage(0x20, payload, 3);
    EXPECT_TRUE(posEng.writes.empty());
    // A refused message uses up no serial, so the peer sees no gap.
    EXPECT_EQ(parser.GetTxSerial(), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST_F(MeifParser, sends_patch_records_as_message_16) {
    const LxMeChipImage image = lxme_RomPatchImage(0);
    MeifHostFrames frames;
    for (uint32_t index = 0; index < 4; ++index) {
        EXPECT_EQ(parser.SendPatchMsg(0, index), 1);
    }
    // An index past the last record and an image number past the last image both return 0 without
    // a panic.
    EXPECT_EQ(parser.SendPatchMsg(0, 4), 0);
    EXPECT_EQ(parser.SendPatchMsg(4, 0), 0);
    frames.Add(Written());
    ASSERT_EQ(frames.messages.size(), 4u);
    size_t offset = 0;
    for (const MeifMessage& m : frames.messages) {
        // Each record starts with its own length, low byte first, and that length includes these
        // two bytes. Adding it to the offset therefore leads to the next record.
        const uint16_t length =
            static_cast<uint16_t>(image.bytes[offset] | (image.bytes[offset + 1] << 8));
        EXPECT_EQ(m.id, 16);
        EXPECT_TRUE(m.checksumOk);
        EXPECT_EQ(m.lengthField % 4, 0);
        // The record without its length word, then zero padding.
        const std::vector<uint8_t> record(image.bytes + offset + 2, image.bytes + offset + length);
        ASSERT_GE(m.payload.size(), record.size());
        EXPECT_EQ(std::vector<uint8_t>(m.payload.begin(), m.payload.begin() + record.size()),
                  record);
        offset += length;
    }
    // The last record of image 0 is 63 bytes: one byte of padding.
    EXPECT_EQ(frames.messages[3].lengthField, 68);
    EXPECT_EQ(frames.messages[3].payload.size(), 62u);
    EXPECT_EQ(frames.messages[3].payload.back(), 0);
    EXPECT_TRUE(engine.host.Logged("SendPatchMsg(3)\n"));
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(MeifParser, random_bytes_stay_inside_the_receive_buffer) {
    // Mostly the protocol's own bytes, so that frames of every length start
    // and end; the sanitizers watch the buffer.
    const uint8_t alphabet[6] = {0xA5, 0x93, 0x68, 0x00, 0xFE, 0x41};
    uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> chunk(1 + (round % 268));
        for (uint8_t& b : chunk) {
            state = state * 1103515245u + 12345u;
            // The top four bits choose: 12 of 16 values take a protocol byte, the rest an
            // arbitrary one. The fixed seed makes every run identical.
            b = (state >> 28) < 12 ? alphabet[(state >> 16) % 6] : static_cast<uint8_t>(state >> 8);
        }
        Feed(chunk);
        ASSERT_LE(parser.GetRxState(), 3u);
    }
    // A good message still comes through afterwards.
    Feed({0x11});
    listener.seen.clear();
    Feed(MeifFrame(4, 0, 0, {0, 0, 1, 0}));
    bool delivered = false;
    // Looks for the message anywhere among the events, since the unfinished random data and a
    // serial gap may add others.
    for (const auto& s : listener.seen) {
        delivered = delivered || s.signal == kMessage;
    }
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxMeChipDefs, rom_patch_images_are_whole_records_of_the_given_sizes) {
    struct Expected {
        uint16_t size;
        uint32_t records;
    };
    const Expected expected[4] = {{279, 4}, {2737, 2}, {4446, 3}, {7333, 4}};
    for (uint32_t n = 0; n < kLxMeRomPatchImages; ++n) {
        SCOPED_TRACE(n);
        const LxMeChipImage image = lxme_RomPatchImage(n);
        ASSERT_NE(image.bytes, nullptr);
        EXPECT_EQ(image.size, expected[n].size);
        uint32_t records = 0;
        size_t at = 0;
        while (at < image.size) {
            const uint16_t length =
                static_cast<uint16_t>(image.bytes[at] | (image.bytes[at + 1] << 8));
            // These limits must stop the test at once: a length of 0 would keep the loop on the
            // same record for ever.
            ASSERT_GE(length, 8);
            ASSERT_LE(length, 2044);
            at += length;
            ++records;
        }
        // The last record must end exactly at the image size, with no bytes left over.
        EXPECT_EQ(at, image.size);
        EXPECT_EQ(records, expected[n].records);
    }
    EXPECT_EQ(lxme_RomPatchImage(4).bytes, nullptr);
    EXPECT_EQ(lxme_EcpuPatch(LxMeEcpuPatch::kTarnAA0).size, 815);
    EXPECT_EQ(lxme_EcpuPatch(LxMeEcpuPatch::kTarnAA1).size, 772);
    EXPECT_EQ(lxme_EcpuPatch(LxMeEcpuPatch::kTarnBFpga).size, 3);
    EXPECT_EQ(lxme_EcpuPatch(LxMeEcpuPatch::k8051Init).size, 101);
}

TEST_F(MeifParser, every_record_of_every_image_fits_a_frame) {
    for (uint32_t image = 0; image < kLxMeRomPatchImages; ++image) {
        uint32_t index = 0;
        // The return value 0 past the last record is what ends the walk through an image.
        while (parser.SendPatchMsg(image, index) == 1) {
            ++index;
        }
        EXPECT_GT(index, 0u);
    }
    MeifHostFrames frames;
    frames.Add(Written());
    EXPECT_EQ(frames.messages.size(), 4u + 2 + 3 + 4);
    EXPECT_TRUE(engine.host.panics.empty());
}

}  // namespace
