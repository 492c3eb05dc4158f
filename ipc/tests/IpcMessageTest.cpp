/*
 * Tests the IPC wire format from both ends. Build lets a test write fields into an outgoing
 * message and returns the bytes that Send hands to a capturing stream; Parse feeds bytes, in
 * chunks of a chosen size, to an incoming message until it is complete or in error. Field reads
 * must follow the order of the writes, and ReadCompleted then confirms that nothing is left. Tests
 * damage bytes between the two steps to reach the error paths, and others cover the size cap and
 * the reuse of buffers.
 */
#include "ipc/IpcMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Collects what a message sends.
class CaptureStream : public IStreamOut {
  public:
    // Keeps the bytes even when told to fail, so a test can still examine what a failed Send tried
    // to write.
    int WriteData(const void* data, size_t length) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        sent.insert(sent.end(), bytes, bytes + length);
        ++calls;
        return fail ? -1 : 0;
    }
    std::vector<uint8_t> sent;
    int calls = 0;
    bool fail = false;
};

// Hands out scripted bytes in chunks of at most `chunk` per read.
class ScriptStream : public IStreamIn {
  public:
    explicit ScriptStream(std::vector<uint8_t> bytes, size_t chunk = SIZE_MAX)
        : bytes_(std::move(bytes)), chunk_(chunk) {}
    // Once the script is used up, a read succeeds with 0 bytes; it does not report an error.
    // Callers that loop need a limit of their own.
    int ReadData(void* buffer, size_t size, size_t* got) override {
        // The position never passes the end, as it advances by at most what remains, so the
        // subtraction cannot wrap around.
        size_t n = std::min({size, chunk_, bytes_.size() - position_});
        memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *got = n;
        ++reads;
        return 0;
    }
    int reads = 0;

  private:
    std::vector<uint8_t> bytes_;
    size_t chunk_;
    size_t position_ = 0;
};

// For messages that are expected to be sent; a failing Send is recorded as a test failure. The
// default ids are those of the 28-byte example below.
std::vector<uint8_t> Build(const std::function<void(IpcOutgoingMessage&)>& fill, int32_t server = 2,
                           int32_t id = 7) {
    CaptureStream stream;
    IpcOutgoingMessage message(&stream, server, id);
    fill(message);
    EXPECT_EQ(message.Send(), 0);
    return stream.sent;
}

// Reassembles `bytes` into `message`; returns whether it became complete.
bool Parse(IpcIncomingMessage& message, const std::vector<uint8_t>& bytes,
           size_t chunk = SIZE_MAX) {
    ScriptStream stream(bytes, chunk);
    // The limit on rounds ends the loop for input that runs out early, which leaves the message
    // neither complete nor in error. Even one byte per read needs only some 3000 rounds for the
    // longest text split that way.
    for (int i = 0; i < 100000 && !message.IsComplete() && !message.IsError(); ++i) {
        message.Receive(&stream);
    }
    return message.IsComplete();
}

// Overwrites four bytes in the machine's own byte order. The caller must make sure that offset + 4
// lies within the vector, as nothing is checked here.
void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t word) {
    memcpy(bytes.data() + offset, &word, 4);
}

TEST(IpcOutgoingMessage, example_message_is_exactly_28_bytes) {
    // Read as little-endian words: the total length 0x1C = 28, then the Int marker 0x5245FF02 with
    // server id 2, the same marker with message id 7, and the marker once more with the value 5.
    // The header is thus 4 + 8 + 8 = 20 bytes, and the length includes itself.
    const std::vector<uint8_t> expected = {
        0x1C, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x45, 0x52, 0x02, 0x00, 0x00, 0x00, 0x02, 0xFF,
        0x45, 0x52, 0x07, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x45, 0x52, 0x05, 0x00, 0x00, 0x00};
    EXPECT_EQ(Build([](IpcOutgoingMessage& m) { m.WriteInt(5); }), expected);
}

TEST(IpcOutgoingMessage, message_without_fields_is_20_bytes_sent_in_one_write) {
    CaptureStream stream;
    IpcOutgoingMessage message(&stream, 0, 0);
    ASSERT_EQ(message.Send(), 0);
    EXPECT_EQ(stream.sent.size(), 20u);
    EXPECT_EQ(stream.sent[0], 20);
    // A single write carries header and fields together, so the stream is never given a header on
    // its own.
    EXPECT_EQ(stream.calls, 1);
}

TEST(IpcOutgoingMessage, field_sizes_on_the_wire) {
    struct Case {
        const char* name;
        std::function<void(IpcOutgoingMessage&)> write;
        size_t size;
    };
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // A field is a 4-byte marker and a value padded to a multiple of 4, so Short and Bool take 8
    // bytes like Int. A string adds a length word and counts its NUL: "abcd" is 5 bytes, padded to
    // 8, giving 4 + 4 + 8 = 16. Null sends marker and length only. Bytes have no marker: five
    // bytes take 4 + 8 = 12, and a null pointer sends just the length word, whatever size was
    // passed.
    const Case cases[] = {
        {"Int", [](IpcOutgoingMessage& m) { m.WriteInt(-1); }, 8},
        {"Short", [](IpcOutgoingMessage& m) { m.WriteShort(-2); }, 8},
        {"Bool", [](IpcOutgoingMessage& m) { m.WriteBool(true); }, 8},
        {"Ptr", [](IpcOutgoingMessage& m) { m.WritePtr(&m); }, 4 + kIpcPtrValueSize},
        {"Double", [](IpcOutgoingMessage& m) { m.WriteDouble(1.5); }, 12},
        {"Float", [](IpcOutgoingMessage& m) { m.WriteFloat(2.5f); }, 8},
        {"empty String", [](IpcOutgoingMessage& m) { m.WriteString(""); }, 12},
        {"null String", [](IpcOutgoingMessage& m) { m.WriteString(nullptr); }, 8},
        {"String abcd", [](IpcOutgoingMessage& m) { m.WriteString("abcd"); }, 16},
        {"Bytes 5", [&](IpcOutgoingMessage& m) { m.WriteBytes(five, 5); }, 12},
        {"Bytes null", [](IpcOutgoingMessage& m) { m.WriteBytes(nullptr, 9); }, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Build(c.write).size(), 20 + c.size) << c.name;
    }
    // An empty string carries length 1 and one NUL.
    const std::vector<uint8_t> empty = Build([](IpcOutgoingMessage& m) { m.WriteString(""); });
    // After the 20-byte header come the marker at 20, the length at 24 and the text at 28.
    EXPECT_EQ(empty[24], 1);
    EXPECT_EQ(empty[28], 0);
}

TEST(IpcOutgoingMessage, padding_is_written_whatever_the_buffer_held) {
    // The message's storage is left as it was; stale bytes show through
    // any byte the message does not write.
    alignas(IpcOutgoingMessage) unsigned char storage[sizeof(IpcOutgoingMessage)];
    memset(storage, 0xAA, sizeof(storage));
    CaptureStream stream;
    IpcOutgoingMessage* message = new (storage) IpcOutgoingMessage(&stream, 1, 2);
    // The total is known only at the end, so Send fills it in; until then the word must be zero
    // and not the 0xAA of the storage.
    EXPECT_EQ(message->data()[0], 0) << "length word before Send";
    // Only two bytes carry the value: -2 is sent as FE FF 00 00, with zero padding and no sign
    // extension to four bytes.
    message->WriteShort(-2);
    message->WriteBool(true);
    message->WriteString("abcde");
    message->WriteBytes("xyz", 3);
    ASSERT_EQ(message->Send(), 0);
    // Placement new leaves destruction to the caller. The buffer behind the object is not freed
    // with it, as it belongs to this function.
    message->~IpcOutgoingMessage();
    // The total is 20 for the header, 8 each for Short and Bool, 16 for the string and 8 for the
    // block, which makes 60.
    std::vector<uint8_t> expected = {60, 0, 0,    0,    0x02, 0xFF, 0x45, 0x52, 1, 0,
                                     0,  0, 0x02, 0xFF, 0x45, 0x52, 2,    0,    0, 0};
    const std::vector<uint8_t> fields = {0x03, 0xFF, 0x45, 0x52, 0xFE, 0xFF, 0,   0,  // Short -2
                                         0x04, 0xFF, 0x45, 0x52, 1,    0,    0,   0,  // Bool true
                                         0x08, 0xFF, 0x45, 0x52, 6,    0,    0,   0,
                                         'a',  'b',  'c',  'd',  'e',  0,    0,   0,   // String
                                         3,    0,    0,    0,    'x',  'y',  'z', 0};  // Bytes
    expected.insert(expected.end(), fields.begin(), fields.end());
    EXPECT_EQ(stream.sent, expected);
}

TEST(IpcMessage, every_field_kind_round_trips) {
    const uint8_t block[7] = {9, 8, 7, 6, 5, 4, 3};
    int marker_object = 0;
    const std::vector<uint8_t> bytes = Build(
        [&](IpcOutgoingMessage& m) {
            m.WriteInt(INT32_MIN);
            m.WriteShort(-12345);
            m.WriteBool(true);
            m.WriteBool(false);
            // A pointer travels as its plain address, which means something only within the same
            // process; the test compares it and does not follow it.
            m.WritePtr(&marker_object);
            m.WritePtr(nullptr);
            m.WriteDouble(-1234.5678e100);
            m.WriteFloat(3.25f);
            m.WriteString("hello");
            m.WriteString("");
            m.WriteString(nullptr);
            m.WriteBytes(block, sizeof(block));
            m.WriteBytes(nullptr, 0);
        },
        9, 300);
    IpcIncomingMessage in;
    ASSERT_TRUE(Parse(in, bytes));
    EXPECT_EQ(in.server_id(), 9);
    EXPECT_EQ(in.message_id(), 300);
    int32_t i = 0;
    int16_t s = 0;
    // Both start as the opposite of what was sent, so a read that stores nothing is noticed.
    bool b1 = false, b2 = true;
    double d = 0;
    float f = 0;
    in.ReadInt(&i);
    in.ReadShort(&s);
    in.ReadBool(&b1);
    in.ReadBool(&b2);
    EXPECT_EQ(in.ReadPtr(), &marker_object);
    EXPECT_EQ(in.ReadPtr(), nullptr);
    in.ReadDouble(&d);
    in.ReadFloat(&f);
    EXPECT_STREQ(in.ReadString(), "hello");
    EXPECT_STREQ(in.ReadString(), "");
    EXPECT_EQ(in.ReadString(), nullptr);
    // A null string is a valid value and not a failed read, though both return nullptr. Only the
    // error flag tells them apart.
    EXPECT_FALSE(in.IsError());
    uint8_t copy[7] = {};
    EXPECT_EQ(in.ReadBytes(copy, sizeof(copy)), copy);
    // An absent block gives nullptr for any expected size and is no error; a present block of
    // another size would be.
    EXPECT_EQ(in.ReadBytes(16), nullptr);
    EXPECT_TRUE(in.ReadCompleted());
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_EQ(s, -12345);
    EXPECT_TRUE(b1);
    EXPECT_FALSE(b2);
    // Exact comparison is right for both floating types here, because the bits are carried over
    // unchanged.
    EXPECT_EQ(d, -1234.5678e100);
    EXPECT_EQ(f, 3.25f);
    EXPECT_EQ(memcmp(copy, block, sizeof(block)), 0);
}

// A block read for a length stated earlier in the message: no block
// follows a length of 0, and unlike ReadBytes, which takes an empty block for
// an absent one, an empty block for a nonzero length makes the message
// malformed.
TEST(IpcIncomingMessage, a_stated_block_must_hold_exactly_the_stated_length) {
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        int written;  // bytes of the block as sent; -1: no block at all
        size_t stated;
        bool well_formed;
    };
    const Case cases[] = {
        {"as stated", 5, 5, true},
        {"none stated, none sent", -1, 0, true},
        {"empty block claims 5", 0, 5, false},
        {"empty block claims the longest message", 0, kIpcMaxMessageLength, false},
        {"no block where 5 are stated", -1, 5, false},
        {"5 sent, 4 stated", 5, 4, false},
        {"5 sent, none stated", 5, 0, false},
        {"empty block, none stated", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Build([&](IpcOutgoingMessage& m) {
            // A count of -1 leaves out even the length word, while 0 sends a length word of zero.
            // The Int written afterwards shows whether the reader stopped at the right place.
            if (c.written >= 0) {
                m.WriteBytes(c.written != 0 ? five : nullptr, static_cast<size_t>(c.written));
            }
            m.WriteInt(9);
        });
        IpcIncomingMessage in;
        ASSERT_TRUE(Parse(in, bytes));
        // With no block where 5 bytes are stated, the reader meets the Int marker in place of a
        // length and refuses it. With 5 bytes sent and none stated, nothing is consumed here, and
        // the ReadInt below fails on the length word instead of finding its marker.
        const void* block = in.ReadStatedBytes(c.stated);
        int32_t after = 0;
        in.ReadInt(&after);
        EXPECT_EQ(in.ReadCompleted(), c.well_formed);
        if (c.well_formed) {
            EXPECT_EQ(after, 9);
        }
        // A stated length of 0 is well formed yet still returns nullptr, so the pointer alone does
        // not reveal an error.
        if (c.well_formed && c.stated != 0) {
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(memcmp(block, five, c.stated), 0);
        } else {
            EXPECT_EQ(block, nullptr);
        }
    }
}

TEST(IpcIncomingMessage, split_message_is_reassembled_byte_for_byte) {
    std::string text(3000, 'x');
    // One differing character makes a lost, repeated or misplaced chunk visible, which a uniform
    // text could hide.
    text[1234] = 'y';
    const std::vector<uint8_t> bytes = Build([&](IpcOutgoingMessage& m) {
        m.WriteInt(42);
        m.WriteString(text.c_str());
    });
    // The message is 20 + 8 + 8 + 3004 = 3040 bytes. Chunks of 1 and 3 split even the length word,
    // 4 ends exactly behind it, 511 falls across field boundaries, and 4096 delivers everything in
    // one read.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4}, size_t{511}, size_t{4096}}) {
        IpcIncomingMessage in;
        ASSERT_TRUE(Parse(in, bytes, chunk)) << chunk;
        int32_t value = 0;
        in.ReadInt(&value);
        EXPECT_EQ(value, 42);
        const char* got = in.ReadString();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), text);
        EXPECT_TRUE(in.ReadCompleted());
    }
}

// Malformed fields each set the sticky flag; later reads give nothing.
TEST(IpcIncomingMessage, malformed_fields_set_the_sticky_error) {
    // Each case changes a copy of one good message and then reads it in its own way. Some cases
    // leave the bytes alone and misread them instead.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::function<void(IpcIncomingMessage&)> read;
    };
    // Base message: Int 5 at 20, String "abc" at 28 (length word at 32,
    // text at 36), Bytes of 12 at 40.
    const uint8_t twelve[12] = {};
    const std::vector<uint8_t> base = Build([&](IpcOutgoingMessage& m) {
        m.WriteInt(5);
        m.WriteString("abc");
        m.WriteBytes(twelve, sizeof(twelve));
    });
    // The results are ignored on purpose: only the error flag is of interest, and reads after the
    // first failure must be harmless.
    auto read_all = [](IpcIncomingMessage& m) {
        int32_t v = 0;
        m.ReadInt(&v);
        m.ReadString();
        m.ReadBytes(12);
        m.ReadCompleted();
    };
    // The offsets follow from the base message. Byte 37 is the b of "abc" and byte 39 its NUL. The
    // block at 40 is the last field and has 12 bytes behind its length word, so a length of 13 is
    // one too many. Cutting four bytes also lowers the total from 56 to 52, so the message still
    // arrives complete while the block claims 12 bytes and has 8.
    const Case cases[] = {
        {"NUL before the last byte", [](std::vector<uint8_t>& b) { b[37] = 0; }, read_all},
        {"no NUL at the end", [](std::vector<uint8_t>& b) { b[39] = 'd'; }, read_all},
        {"wrong marker", [](std::vector<uint8_t>& b) { PutWord(b, 20, kIpcMarkerDouble); },
         read_all},
        {"string length beyond the bytes", [](std::vector<uint8_t>& b) { PutWord(b, 32, 5000); },
         read_all},
        {"huge string length", [](std::vector<uint8_t>& b) { PutWord(b, 32, 0xFFFFFFFF); },
         read_all},
        {"bytes length beyond the bytes", [](std::vector<uint8_t>& b) { PutWord(b, 40, 13); },
         read_all},
        {"Int read where Double was written", [](std::vector<uint8_t>&) {},
         [](IpcIncomingMessage& m) {
             double d = 0;
             m.ReadDouble(&d);
         }},
        {"ReadBytes(16) on a block of 12", [](std::vector<uint8_t>&) {},
         [](IpcIncomingMessage& m) {
             int32_t v = 0;
             m.ReadInt(&v);
             m.ReadString();
             m.ReadBytes(16);
         }},
        {"last field unread", [](std::vector<uint8_t>&) {},
         [](IpcIncomingMessage& m) {
             int32_t v = 0;
             m.ReadInt(&v);
             m.ReadString();
             m.ReadCompleted();
         }},
        {"field cut off by the length word",
         [](std::vector<uint8_t>& b) {
             b.resize(b.size() - 4);
             PutWord(b, 0, static_cast<uint32_t>(b.size()));
         },
         read_all},
        {"Bool value other than 0 or 1",
         [](std::vector<uint8_t>& b) {
             PutWord(b, 20, kIpcMarkerBool);
             b[24] = 2;
         },
         [](IpcIncomingMessage& m) {
             bool v = false;
             m.ReadBool(&v);
         }},
    };
    {
        // The undamaged message must read without error first; otherwise the cases below could
        // fail for a reason unrelated to their damage.
        IpcIncomingMessage intact;
        ASSERT_TRUE(Parse(intact, base));
        read_all(intact);
        ASSERT_FALSE(intact.IsError());
    }
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = base;
        c.damage(bytes);
        IpcIncomingMessage in;
        // Reassembly looks at the total length and not at the fields, so a damaged message still
        // completes. The damage is found when the field is read.
        ASSERT_TRUE(Parse(in, bytes)) << c.name;
        c.read(in);
        EXPECT_TRUE(in.IsError()) << c.name;
        // Once the flag is set, a read must leave the caller's variable alone, so callers have to
        // check the flag and not the value.
        int32_t untouched = 77;
        in.ReadInt(&untouched);
        EXPECT_EQ(untouched, 77) << c.name;
        EXPECT_EQ(in.ReadString(), nullptr) << c.name;
    }
}

TEST(IpcIncomingMessage, length_words_outside_the_limits_are_refused_without_allocating) {
    for (uint32_t length :
         {0u, 3u, 19u, 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(kIpcMaxMessageLength + 1)}) {
        // The first three lengths are smaller than the 20-byte header, and the last is one above
        // the cap. 0xFFFFFFFF would be -1 as a signed number, so a signed comparison with the cap
        // alone would let it through.
        std::vector<uint8_t> bytes(64, 0);
        PutWord(bytes, 0, length);
        IpcIncomingMessage in;
        EXPECT_FALSE(Parse(in, bytes)) << length;
        EXPECT_TRUE(in.IsError()) << length;
        // The capacity is still the inline size, which shows that the length was refused before
        // any memory was requested for it.
        EXPECT_EQ(in.capacity(), IpcSmartBuffer::kInlineSize) << length;
    }
}

TEST(IpcIncomingMessage, message_at_the_cap_is_accepted_and_clear_starts_over) {
    // Leaves room for the header of 20 bytes and the block's length word of 4, so the whole
    // message is exactly as long as allowed.
    std::vector<uint8_t> big(kIpcMaxMessageLength - 20 - 4, 0xAB);
    const std::vector<uint8_t> bytes =
        Build([&](IpcOutgoingMessage& m) { m.WriteBytes(big.data(), big.size()); });
    ASSERT_EQ(bytes.size(), kIpcMaxMessageLength);
    IpcIncomingMessage in;
    ASSERT_TRUE(Parse(in, bytes, 65536));
    EXPECT_NE(in.ReadBytes(big.size()), nullptr);
    EXPECT_TRUE(in.ReadCompleted());
    in.Clear();
    EXPECT_FALSE(in.IsError());
    // A total of -1 means that no length word has been received yet, the state a new message needs
    // in order to accept bytes.
    EXPECT_EQ(in.total_length(), -1);
    const std::vector<uint8_t> small = Build([](IpcOutgoingMessage& m) { m.WriteInt(1); });
    EXPECT_TRUE(Parse(in, small));
}

TEST(IpcOutgoingMessage, message_above_the_cap_is_not_built_or_sent) {
    // The block alone is as long as the cap, so the header and length word push the message over
    // it.
    std::vector<uint8_t> big(kIpcMaxMessageLength, 0);
    CaptureStream stream;
    IpcOutgoingMessage message(&stream, 0, 0);
    message.WriteBytes(big.data(), big.size());
    EXPECT_TRUE(message.IsError());
    EXPECT_EQ(message.Send(), -1);
    // A message in error must not reach the stream at all, as a partial one would leave the
    // receiver out of step.
    EXPECT_EQ(stream.calls, 0);
}

TEST(IpcOutgoingMessage, growing_keeps_the_contents_and_a_failed_send_sets_the_flag) {
    CaptureStream stream;
    stream.fail = true;
    IpcOutgoingMessage message(&stream, 1, 2);
    // Three hundred Int fields of 8 bytes and the header make 2420 bytes, written in small steps
    // so that earlier fields have to survive each enlargement of the buffer.
    for (int i = 0; i < 300; ++i) {
        message.WriteInt(i);
    }
    EXPECT_EQ(message.Send(), -1);
    EXPECT_TRUE(message.IsError());
    IpcIncomingMessage in;
    // The send was reported as failed, but the capturing stream kept its bytes, so the contents
    // can still be verified.
    ASSERT_TRUE(Parse(in, stream.sent));
    for (int i = 0; i < 300; ++i) {
        int32_t v = -1;
        in.ReadInt(&v);
        ASSERT_EQ(v, i);
    }
    EXPECT_TRUE(in.ReadCompleted());
}

TEST(IpcOutgoingMessage, large_messages_one_after_another_reuse_a_block_without_mixing_contents) {
    const std::vector<uint8_t> a(3000, 0xAA);
    const std::vector<uint8_t> b(2000, 0xBB);
    const std::vector<uint8_t> c(2500, 0xCC);
    const uint8_t* first_block = nullptr;
    {
        // The inner scope ends the first message, and with it the use of its block, before the
        // next one is built.
        CaptureStream stream;
        IpcOutgoingMessage message(&stream, 1, 1);
        message.WriteBytes(a.data(), a.size());
        // Kept only to compare addresses; the block may no longer be read through it once the
        // scope has ended.
        first_block = message.data();
    }
    // Whatever the heap does with freed blocks, this one is not it.
    std::vector<std::unique_ptr<uint8_t[]>> others;
    for (int i = 0; i < 4; ++i) {
        others.emplace_back(new uint8_t[a.size() + 2048]);
    }
    // The next large message takes the block the first one gave back; one
    // built while it is alive gets a block of its own.
    CaptureStream stream_b;
    CaptureStream stream_c;
    IpcOutgoingMessage message_b(&stream_b, 1, 2);
    // This message needs 2032 bytes, less than the 3024 of the first, so it fits into the block
    // left behind, which may still hold 0xAA bytes.
    message_b.WriteBytes(b.data(), b.size());
    message_b.WriteInt(5);
    EXPECT_EQ(message_b.data(), first_block);
    IpcOutgoingMessage message_c(&stream_c, 1, 3);
    message_c.WriteBytes(c.data(), c.size());
    EXPECT_NE(message_c.data(), message_b.data());
    ASSERT_EQ(message_b.Send(), 0);
    ASSERT_EQ(message_c.Send(), 0);

    // Byte for byte what a thread without a spare block builds.
    std::vector<uint8_t> fresh_b;
    // The spare block belongs to a thread, so a new thread starts without one. It uses the same
    // ids and fields as message_b, which makes the two byte sequences comparable. The join is
    // needed before fresh_b is read.
    std::thread([&] {
        fresh_b = Build(
            [&](IpcOutgoingMessage& m) {
                m.WriteBytes(b.data(), b.size());
                m.WriteInt(5);
            },
            1, 2);
    }).join();
    // Equality also covers header and padding, where leftovers of the first message would show.
    EXPECT_EQ(stream_b.sent, fresh_b);

    // The message built beside message_b is read back as well, to show that neither wrote into the
    // other's block.
    IpcIncomingMessage in;
    ASSERT_TRUE(Parse(in, stream_c.sent));
    const void* block = in.ReadBytes(c.size());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memcmp(block, c.data(), c.size()), 0);
    EXPECT_TRUE(in.ReadCompleted());
}

}  // namespace
}  // namespace velmora
