/*
 * Tests of the slot service's binder interface: requests are written as parcels, sent through a
 * proxy and checked in the reply, in the shared slot records or in the simulated switch hardware.
 * The fixture builds the service, registers it and serves it from a pool thread in the same
 * process, so a test can prepare or inspect the records directly. Two kinds of refusal are kept
 * apart: a bad argument gives a successful transaction whose reply holds an error value, while a
 * missing token or a forbidden caller gives a failed transaction status.
 */
#include "slotsvcd/PhoneSlotService.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/Properties.h"
#include "platform/binder/ServiceManager.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/tests/ModemRig.h"

namespace slotsvcd {
namespace {

using platform::binder::OK;
using platform::binder::Parcel;
using platform::binder::status_t;

// The service registered under a fresh platform root and served by a pool
// thread; transactions go through its socket like any client's.
class ServiceFixture : public ::testing::Test {
  protected:
    // The order matters: the binder directory must exist before the service manager is asked for,
    // the records before the service is built on them, and the registration before the name is
    // looked up.
    void SetUp() override {
        // The test's own user plays one of the phone's users, whoever runs it.
        ASSERT_EQ(platform::PropertySet(kAllowedUsersProperty,
                                        std::string(kAllowedUsersDefault) + "," + OwnUid()),
                  0);
        root.MakeDirs("dev/binder");
        ASSERT_TRUE(context.CreateRecords());
        service = std::make_shared<PhoneSlotService>(context, devices);
        auto manager = platform::binder::defaultServiceManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->addService(kServiceName, service), OK);
        platform::binder::ProcessState::self().startThreadPool();
        proxy = manager->getService(kServiceName);
        ASSERT_NE(proxy, nullptr);
    }
    // Stops the pool thread before the members are destroyed, since it may still be using the
    // service and the records.
    void TearDown() override { platform::binder::ProcessState::self().shutdown(); }

    static std::string OwnUid() { return std::to_string(getuid()); }
    // One above the test's own user is certain to be a different one, so a list holding it does
    // not let the test in by that entry.
    static std::string OtherUid() { return std::to_string(getuid() + 1); }
    // The answer to a slot switch asked by a child process of the test's own
    // user, so that the service learns the caller from another process.
    static int32_t SwitchFromChild(const std::shared_ptr<platform::binder::IBinder>& proxy,
                                   uid_t uid) {
        int fds[2];
        if (pipe(fds) != 0) {
            return -101;
        }
        pid_t child = fork();
        if (child < 0) {
            close(fds[0]);
            close(fds[1]);
            return -102;
        }
        if (child == 0) {
            close(fds[0]);
            int32_t status = -100;
            // Changing the user happens in the child, so the parent keeps its own user for later
            // cases. The call is skipped for the same user, which lets it work without root.
            if (uid == getuid() || setuid(uid) == 0) {
                Parcel data;
                data.writeInterfaceToken(kInterfaceDescriptor);
                // Types 1 and 2 are a valid pair, so a refusal can only be about the caller.
                data.writeInt32(1);
                data.writeInt32(2);
                Parcel reply;
                status = proxy->transact(SWITCH_SLOT_BIND_MODE, data, &reply);
            }
            // The status is a few bytes, which a pipe passes in one piece, so the parent gets it
            // whole or not at all.
            [[maybe_unused]] ssize_t n = write(fds[1], &status, sizeof(status));
            // Leaves without running the test framework's exit handlers or the fixture's
            // destructors, which belong to the parent.
            _exit(0);
        }
        // The parent's copy of the write end must be closed, or the read below would block forever
        // if the child died without writing.
        close(fds[1]);
        int32_t status = -103;
        if (read(fds[0], &status, sizeof(status)) != static_cast<ssize_t>(sizeof(status))) {
            status = -104;
        }
        close(fds[0]);
        // Reaps the child after its answer was read, so no zombie is left behind for the next
        // case.
        waitpid(child, nullptr, 0);
        return status;
    }

    static Parcel Request() {
        Parcel data;
        data.writeInterfaceToken(kInterfaceDescriptor);
        return data;
    }
    // Rewinds the reply so that callers can read from its first value, whether or not the
    // transaction succeeded.
    status_t Call(uint32_t code, const Parcel& data, Parcel* reply) {
        status_t status = proxy->transact(code, data, reply);
        reply->setDataPosition(0);
        return status;
    }
    // For calls answered with a single number. A failed transaction marks the test as failed but
    // does not end it, so a table of cases runs on.
    int CallInt(uint32_t code, const Parcel& data) {
        Parcel reply;
        EXPECT_EQ(Call(code, data, &reply), OK) << "code " << code;
        return reply.readInt32();
    }

    // Members are built in this order and destroyed in reverse: the root exists before the
    // simulated devices and outlives them, and the clock outlives the context and the modem
    // control built on it.
    testsupport::PlatformRootDir root;
    testing::ModemHardware hardware;
    SteppedClock clock{10};
    SlotContext context{clock};
    ModemControl devices{clock};
    std::shared_ptr<PhoneSlotService> service;
    std::shared_ptr<platform::binder::IBinder> proxy;
};

// Type 1 for slot 0 or type 2 for slot 1 selects mode 0, and the crossed placement selects mode 1.
// A zero leaves the choice to the other slot, so 0,2 gives mode 0 and 0,1 gives mode 1. Equal
// types, including 0,0, give result 0.
TEST_F(ServiceFixture, switch_slot_bind_mode_by_modem_types) {
    struct Case {
        int type0;
        int type1;
        int result;
        int mode;  // mode afterwards, starting from 9 (untouched)
    } cases[] = {
        {1, 2, 1, 0}, {2, 1, 1, 1}, {1, 0, 1, 0}, {0, 2, 1, 0}, {2, 0, 1, 1},
        {0, 1, 1, 1}, {1, 1, 0, 9}, {0, 0, 0, 9}, {2, 2, 0, 9},
    };
    for (const Case& c : cases) {
        // Mode 9 is one the service does not choose here, so finding it afterwards proves that a
        // refused pair left the switch alone.
        hardware.SetMode(9);
        Parcel data = Request();
        data.writeInt32(c.type0);
        data.writeInt32(c.type1);
        EXPECT_EQ(CallInt(SWITCH_SLOT_BIND_MODE, data), c.result) << c.type0 << "," << c.type1;
        EXPECT_EQ(hardware.Mode(), c.mode) << c.type0 << "," << c.type1;
    }
}

TEST_F(ServiceFixture, connect_mode_and_call_counter) {
    hardware.SetMode(1);
    EXPECT_EQ(CallInt(GET_SLOT_CONNECT_MODE, Request()), 1);
    hardware.SetMode(0);
    EXPECT_EQ(CallInt(GET_SLOT_CONNECT_MODE, Request()), 0);
    EXPECT_EQ(CallInt(NEXT_CALL_COUNT, Request()), 1);
    EXPECT_EQ(CallInt(NEXT_CALL_COUNT, Request()), 2);
    hardware.SetMode(1);
    // The switch still stands at 1 but its device no longer answers. The service then reports 0,
    // so a caller cannot tell a failed read from mode 0.
    hardware.card.Stop();
    EXPECT_EQ(CallInt(GET_SLOT_CONNECT_MODE, Request()), 0);
}

// In mode 0 the physical number is the slot plus one. In mode 1 the two are crossed, so slot 0 is
// physical slot 2 and slot 1 is physical slot 1.
TEST_F(ServiceFixture, card_info_carries_the_record_and_the_physical_slot) {
    // Writes straight into the records the service reads. This works because service and test
    // share one process, and it happens while no request is under way.
    SlotInfo& slot0 = context.slots[0];
    slot0.scanned = 1;
    slot0.updated = 1;
    slot0.card_type = kCardUim;
    slot0.status = kStatusPinRequired;
    CopyField(slot0.iccid, "89860398765432109876");
    CopyField(slot0.imsi_cdma, "460030912345678");
    CopyField(slot0.hnw_cdma, "46003");
    struct Case {
        int mode;
        int slot;
        int physical;
    } cases[] = {{1, 0, 2}, {1, 1, 1}, {0, 0, 1}, {0, 1, 2}};
    for (const Case& c : cases) {
        hardware.SetMode(c.mode);
        Parcel data = Request();
        data.writeInt32(c.slot);
        Parcel reply;
        ASSERT_EQ(Call(GET_CARD_INFO_BY_SLOT_ID, data, &reply), OK);
        EXPECT_EQ(reply.readInt32(), kCardInfoItems);
        int scanned = reply.readInt32();
        int updated = reply.readInt32();
        EXPECT_EQ(reply.readInt32(), c.physical) << c.mode << "," << c.slot;
        int type = reply.readInt32();
        int status = reply.readInt32();
        // The texts begin with the ICCID, the CDMA IMSI, the GSM IMSI and the CDMA home network.
        // They are read for both slots, so the end of the reply can be checked in each case.
        std::u16string texts[6];
        for (auto& text : texts) {
            ASSERT_EQ(reply.readString16(&text), OK);
        }
        // Nothing may follow the sixth text. A field added to the reply without changing its
        // readers fails here.
        EXPECT_EQ(reply.dataAvail(), 0u);
        if (c.slot == 0) {
            EXPECT_EQ(scanned, 1);
            EXPECT_EQ(updated, 1);
            EXPECT_EQ(type, kCardUim);
            EXPECT_EQ(status, kStatusPinRequired);
            EXPECT_EQ(texts[0], u"89860398765432109876");
            EXPECT_EQ(texts[1], u"460030912345678");
            // The GSM IMSI was not set above, and an unset field is sent as an empty text rather
            // than left out.
            EXPECT_EQ(texts[2], u"");
            EXPECT_EQ(texts[3], u"46003");
        } else {
            EXPECT_EQ(type, kCardNotDetected);
        }
    }
}

// In these requests the slot number comes last, after the values to store. Setting a text also
// sets that slot's status to 1.
TEST_F(ServiceFixture, texts_and_card_data_written_over_binder) {
    Parcel text = Request();
    text.writeString16(u"Slot A");
    text.writeInt32(1);
    EXPECT_EQ(CallInt(SET_SLOT_TEXT, text), 0);
    EXPECT_EQ(context.slots[1].text, u"Slot A");
    EXPECT_EQ(context.slots[1].status, 1);

    Parcel info = Request();
    info.writeInt32(kCardDual);
    info.writeString16(u"460031111111111");
    // Longer than its field: it must be cut to the nine characters "46003-far" and stay
    // terminated, without spilling into the neighbouring GSM fields, which are checked as well.
    info.writeString16(u"46003-far-too-long-for-its-field");
    info.writeString16(u"460011234567890");
    info.writeString16(u"46001");
    info.writeInt32(0);
    EXPECT_EQ(CallInt(SAVE_INFO_TO_NATIVE_SERVICE, info), 0);
    EXPECT_EQ(context.slots[0].card_type, kCardDual);
    EXPECT_STREQ(context.slots[0].imsi_cdma, "460031111111111");
    EXPECT_STREQ(context.slots[0].hnw_cdma, "46003-far");
    EXPECT_STREQ(context.slots[0].imsi_gsm, "460011234567890");
    EXPECT_STREQ(context.slots[0].hnw_gsm, "46001");

    Parcel state = Request();
    state.writeInt32(kStatusPukRequired);
    state.writeInt32(1);
    EXPECT_EQ(CallInt(UPDATE_CARD_STATE, state), 0);
    EXPECT_EQ(context.slots[1].status, kStatusPukRequired);
    // The request carries the state and the slot, so the updated flag is set by the service
    // itself.
    EXPECT_EQ(context.slots[1].updated, 1);

    Parcel noop = Request();
    noop.writeInt32(5);
    Parcel reply;
    EXPECT_EQ(Call(NO_OP, noop, &reply), OK);
    EXPECT_EQ(reply.dataSize(), 0u);
}

// Builds a full record in the order the service reads it, with the status before the card type,
// the reverse of the card info reply. With present at 0 the record is left out and the slot
// follows at once.
Parcel SaveAll(int present, int slot) {
    Parcel data;
    data.writeInterfaceToken(kInterfaceDescriptor);
    data.writeInt32(present);
    if (present == 1) {
        data.writeInt32(0);  // scanned
        data.writeInt32(1);  // updated
        data.writeInt32(kStatusReady);
        data.writeInt32(kCardSim);
        data.writeString16(u"8986001");
        // An unused text is still written as empty, because the fields are recognised by position
        // alone.
        data.writeString16(u"");
        data.writeString16(u"460001234567890");
        data.writeString16(u"");
        data.writeString16(u"46000");
        data.writeString16(u"Home");
    }
    data.writeInt32(slot);
    return data;
}

TEST_F(ServiceFixture, save_all_card_info_fills_the_second_table) {
    EXPECT_EQ(CallInt(SAVE_ALL_CARD_INFO_TO_NATIVE_SERVICE, SaveAll(1, 1)), 0);
    const SlotInfo& saved = service->savedSlot(1);
    // The request said 0 for scanned, so the service marks a saved record as scanned whatever the
    // caller sent.
    EXPECT_EQ(saved.scanned, 1);
    EXPECT_EQ(saved.card_type, kCardSim);
    EXPECT_STREQ(saved.imsi_gsm, "460001234567890");
    EXPECT_EQ(saved.text, u"Home");
    // The detected records are not touched.
    EXPECT_EQ(context.slots[1].card_type, kCardNotDetected);
    // Without a record there is nothing to save, and the answer is -1 although the slot is valid.
    EXPECT_EQ(CallInt(SAVE_ALL_CARD_INFO_TO_NATIVE_SERVICE, SaveAll(0, 1)), -1);
}

// Tries an index just past the end, a negative one and a very large one on the calls that take a
// slot. The other arguments are valid, so -1 can only come from the index.
TEST_F(ServiceFixture, slot_index_outside_0_and_1_is_refused) {
    for (int slot : {2, -1, 1000000}) {
        Parcel info = Request();
        info.writeInt32(slot);
        EXPECT_EQ(CallInt(GET_CARD_INFO_BY_SLOT_ID, info), -1) << slot;

        Parcel text = Request();
        text.writeString16(u"x");
        text.writeInt32(slot);
        EXPECT_EQ(CallInt(SET_SLOT_TEXT, text), -1) << slot;

        Parcel save = Request();
        save.writeInt32(kCardSim);
        for (int i = 0; i < 4; ++i) {
            save.writeString16(u"1");
        }
        save.writeInt32(slot);
        EXPECT_EQ(CallInt(SAVE_INFO_TO_NATIVE_SERVICE, save), -1) << slot;

        EXPECT_EQ(CallInt(SAVE_ALL_CARD_INFO_TO_NATIVE_SERVICE, SaveAll(1, slot)), -1) << slot;

        Parcel state = Request();
        state.writeInt32(kStatusReady);
        state.writeInt32(slot);
        EXPECT_EQ(CallInt(UPDATE_CARD_STATE, state), -1) << slot;
    }
    // A refused request must not have changed either record on the way.
    EXPECT_EQ(context.slots[0].card_type, kCardNotDetected);
    EXPECT_EQ(context.slots[1].card_type, kCardNotDetected);
}

// Runs through the transaction codes as one unbroken range. A request without the token, or with
// another interface's, fails with status -1 and an empty reply.
TEST_F(ServiceFixture, transactions_without_the_interface_token_get_minus_1) {
    for (uint32_t code = SWITCH_SLOT_BIND_MODE; code <= NO_OP; ++code) {
        Parcel bare;
        // The values 1 and 2 would be a valid switch request if the token were not checked, which
        // gives the count of switch writes below its meaning.
        bare.writeInt32(1);
        bare.writeInt32(2);
        Parcel reply;
        EXPECT_EQ(Call(code, bare, &reply), -1) << code;
        EXPECT_EQ(reply.dataSize(), 0u) << code;

        Parcel wrong;
        wrong.writeInterfaceToken(u"com.quorren.android.internal.telephony.IOther");
        EXPECT_EQ(Call(code, wrong, &reply), -1) << code;
    }
    EXPECT_EQ(hardware.SwitchWrites(), 0);
    Parcel reply;
    // With the right token, a code the service does not handle gets the usual binder status
    // instead of -1.
    EXPECT_EQ(Call(11, Request(), &reply), platform::binder::UNKNOWN_TRANSACTION);
}

TEST_F(ServiceFixture, touchscreen_reset_writes_its_byte) {
    root.WriteFile("sys/class/touch_class/touchscreen_reset", "");
    EXPECT_EQ(CallInt(RESET_TOUCH_SCREEN, Request()), 0);
    // Exactly one raw byte is expected, not its value written out as text.
    EXPECT_EQ(root.ReadFile("sys/class/touch_class/touchscreen_reset"), "\xA5");
    std::filesystem::remove(root.Sub("sys/class/touch_class/touchscreen_reset"));
    // With the file gone, the reply carries the positive errno value, while the transaction itself
    // still succeeds.
    EXPECT_EQ(CallInt(RESET_TOUCH_SCREEN, Request()), ENOENT);
}

TEST_F(ServiceFixture, callers_outside_the_allowed_users_cannot_switch_or_reset) {
    root.WriteFile("sys/class/touch_class/touchscreen_reset", "");
    ASSERT_EQ(platform::PropertySet(kAllowedUsersProperty, "1000,1001," + OtherUid()), 0);
    // Checks the premise first: if the test ran as a user on this list, the refusals below would
    // mean nothing.
    ASSERT_FALSE(IsAllowedCaller(getuid()));
    hardware.SetMode(0);
    Parcel data = Request();
    data.writeInt32(2);
    data.writeInt32(1);
    Parcel reply;
    EXPECT_EQ(Call(SWITCH_SLOT_BIND_MODE, data, &reply), platform::binder::PERMISSION_DENIED);
    EXPECT_EQ(Call(RESET_TOUCH_SCREEN, Request(), &reply), platform::binder::PERMISSION_DENIED);
    // The request was valid and would have moved the switch from mode 0 to 1, so zero writes show
    // that the caller is checked before the hardware is touched.
    EXPECT_EQ(hardware.SwitchWrites(), 0);
    EXPECT_EQ(root.ReadFile("sys/class/touch_class/touchscreen_reset"), "");
    // Reading stays open to everyone.
    EXPECT_EQ(CallInt(NEXT_CALL_COUNT, Request()), 1);
    ASSERT_EQ(platform::PropertySet(kAllowedUsersProperty, "1000," + OwnUid()), 0);
    // The same parcel now succeeds on the same connection, so the list is read again for new
    // requests and needs no restart of the service.
    EXPECT_EQ(CallInt(SWITCH_SLOT_BIND_MODE, data), 1);
    EXPECT_EQ(hardware.Mode(), 1);
}

// Another process of the test's own user is judged by the user its socket
// carries: allowed while the list names that user, refused once it does not.
TEST_F(ServiceFixture, caller_identity_comes_from_the_transport) {
    struct Case {
        std::string allowed;
        int32_t expected;
    } cases[] = {{OwnUid(), OK},
                 {OtherUid(), platform::binder::PERMISSION_DENIED},
                 {"1000,1001," + OwnUid(), OK}};
    for (const Case& c : cases) {
        // The property is changed in the parent before the child is started, so the service judges
        // that child by the new list.
        ASSERT_EQ(platform::PropertySet(kAllowedUsersProperty, c.allowed), 0);
        EXPECT_EQ(SwitchFromChild(proxy, getuid()), c.expected) << c.allowed;
    }
}

// Processes of other users are told apart by the transport too; acting as
// another user needs root.
TEST_F(ServiceFixture, other_users_are_told_apart_by_the_transport) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    // The default list is used alone, without the test's user: 1001 and 1000 are on it and 2000 is
    // not.
    ASSERT_EQ(platform::PropertySet(kAllowedUsersProperty, kAllowedUsersDefault), 0);
    // Other users must reach the service socket below the test's directory.
    for (const char* dir : {"", "/dev", "/dev/binder"}) {
        // Search permission is needed on each directory along the path. Without it a child would
        // fail to connect, and its result would say nothing about the allowed users.
        chmod(root.Sub(dir).c_str(), 0755);
    }
    struct Case {
        uid_t uid;
        int32_t expected;
    } cases[] = {{1001, OK}, {1000, OK}, {2000, platform::binder::PERMISSION_DENIED}};
    for (const Case& c : cases) {
        EXPECT_EQ(SwitchFromChild(proxy, c.uid), c.expected) << c.uid;
    }
}

}  // namespace
}  // namespace slotsvcd
