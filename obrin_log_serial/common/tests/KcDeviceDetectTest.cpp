#include "obrin_log_serial/common/KcDeviceDetect.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "obrin_log_serial/common/KcLog.h"
#include "obrin_log_serial/common/KcUdev.h"
#include "testsupport/TempDir.h"

namespace {

// Acme's modem with four interfaces (the last one a tty that is also an OBEX
// interface), a single-interface modem, a Widget without serial number and a
// serial port that is not on USB.
constexpr const char* kDevices =
    "# syspath|subsystem|fields\n"
    "/sys/acm0|tty|P:DEVNAME=/dev/ttyACM0|P:ID_USB_INTERFACE_NUM=00|"
    "U:idVendor=1a2b|U:idProduct=0001|U:serial=SN1|U:manufacturer=Acme|U:product=Acme Modem\n"
    "/sys/acm1|tty|P:DEVNAME=/dev/ttyACM1|P:ID_USB_INTERFACE_NUM=02|"
    "U:idVendor=1a2b|U:idProduct=0001|U:serial=SN1|U:manufacturer=Acme|U:product=Acme Modem\n"
    "/sys/usb0|net|P:ID_USB_INTERFACE_NUM=04|"
    "U:idVendor=1a2b|U:idProduct=0001|U:serial=SN1|U:manufacturer=Acme|U:product=Acme Modem\n"
    "/sys/acm3|tty|P:DEVNAME=/dev/ttyACM3|A:bInterfaceNumber=06|A:bInterfaceClass=02|"
    "A:bInterfaceSubClass=0b|"
    "U:idVendor=1a2b|U:idProduct=0001|U:serial=SN1|U:manufacturer=Acme|U:product=Acme Modem\n"
    "/sys/acm9|tty|P:DEVNAME=/dev/ttyACM9|P:ID_USB_INTERFACE_NUM=00|"
    "U:idVendor=1a2b|U:idProduct=0000|U:serial=SN3|U:manufacturer=Acme|U:product=Modem\n"
    "/sys/usb-serial|tty|P:DEVNAME=/dev/ttyUSB0|P:ID_USB_INTERFACE_NUM=01|"
    "U:idVendor=0aaa|U:idProduct=0002|U:manufacturer=Widget\n"
    "/sys/ttyS0|tty|P:DEVNAME=/dev/ttyS0\n";

using LiveObjectsFunction = int (*)();

class KcDeviceDetectTest : public ::testing::Test {
protected:
    // KcUdev::Instance() has to come first: RTLD_NOLOAD gives a handle only for a library that is
    // already in the process, so without that earlier load dlopen would return null.
    void SetUp() override {
        ASSERT_TRUE(KcUdev::Instance().IsAvailable());
        // The loader must have found our stand-in through the test library
        // path, not the system's library.
        handle_ = dlopen(KcUdev::kLibraryName, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle_, nullptr);
        live_objects_ = reinterpret_cast<LiveObjectsFunction>(dlsym(handle_, "fake_udev_live_objects"));
        ASSERT_NE(live_objects_, nullptr) << "run through ctest: LD_LIBRARY_PATH names the fake";
        Describe(kDevices);
    }
    // Also runs when an ASSERT in SetUp has failed, hence the null check. dlclose gives back only
    // the reference that the dlopen in SetUp took.
    void TearDown() override {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    // Replaces the whole device list. A test may call it again, but must do so before the Refresh
    // that is to see the new devices.
    void Describe(const std::string& devices) { dir_.WriteFile("devices.txt", devices); }

    // Must stay declared before env_, whose initializer asks dir_ for the path of devices.txt;
    // members are built in the order of declaration.
    testsupport::TempDir dir_;
    testsupport::ScopedEnv env_{"FAKE_UDEV_DEVICES", dir_.Sub("devices.txt")};
    void* handle_ = nullptr;
    LiveObjectsFunction live_objects_ = nullptr;
};

// Keeps the order of the list, so comparing the result checks sorting as well as content.
std::vector<std::string> Ids(const KcInterfaceList& list) {
    std::vector<std::string> ids;
    for (KcInterfaceInfo* info : list.m_items) {
        ids.push_back(info->m_id);
    }
    return ids;
}

TEST_F(KcDeviceDetectTest, refresh_finds_usb_interfaces_in_vid_pid_mi_order) {
    KcDeviceDetect detect;
    // Seven entries are described, but /dev/ttyS0 carries no USB data and is left out. An id is
    // vid_pid_mi_serial, which is why the Widget without a serial number ends in an underscore.
    // The ids come out sorted although the device file lists the Acme modem first.
    EXPECT_EQ(detect.Refresh(), 6u);
    EXPECT_EQ(live_objects_(), 0) << "every udev object released";
    EXPECT_EQ(Ids(detect.GetAll()), (std::vector<std::string>{
                                        "0aaa_0002_01_",
                                        "1a2b_0000_00_SN3",
                                        "1a2b_0001_00_SN1",
                                        "1a2b_0001_02_SN1",
                                        "1a2b_0001_04_SN1",
                                        "1a2b_0001_06_SN1",
                                    }));
    KcInterfaceInfo* net = detect.GetAll().FindInterfaceId("1a2b_0001_04_SN1");
    ASSERT_NE(net, nullptr);
    // This entry has the subsystem net and no DEVNAME, so the record is complete but its port name
    // stays empty.
    EXPECT_EQ(net->m_type, KC_INTERFACE_TYPE_NET);
    EXPECT_EQ(net->m_function, KC_INTERFACE_FUNCTION_NET);
    EXPECT_EQ(net->m_portName, "");
    // Found by the serial and the OBEX enumeration: one record, the later wins.
    KcInterfaceInfo* obex = detect.GetAll().FindInterfaceId("1a2b_0001_06_SN1");
    ASSERT_NE(obex, nullptr);
    EXPECT_EQ(obex->m_type, KC_INTERFACE_TYPE_OBEX);
    // The entry for ttyACM3 has no ID_USB_INTERFACE_NUM property; the number comes from its
    // bInterfaceNumber attribute instead.
    EXPECT_EQ(obex->m_mi, "06");
    EXPECT_EQ(obex->m_portName, "/dev/ttyACM3");
    KcInterfaceInfo* acm0 = detect.GetAll().FindInterfaceId("1a2b_0001_00_SN1");
    ASSERT_NE(acm0, nullptr);
    EXPECT_TRUE(acm0->m_hasUsb);
    EXPECT_EQ(acm0->m_type, KC_INTERFACE_TYPE_SERIAL);
    EXPECT_EQ(acm0->m_function, KC_INTERFACE_FUNCTION_UNKNOWN);
    EXPECT_EQ(acm0->m_vid, "1a2b");
    EXPECT_EQ(acm0->m_serial, "SN1");
    EXPECT_EQ(acm0->m_portName, "/dev/ttyACM0");
    EXPECT_EQ(acm0->m_devicePath, "/dev/ttyACM0");
    EXPECT_EQ(acm0->m_friendlyName, "Acme Modem");
}

TEST_F(KcDeviceDetectTest, tree_groups_by_serial_and_names_devices) {
    KcDeviceDetect detect;
    detect.Refresh();
    KcInterfaceTree& tree = detect.GetTree();
    // The serial number is the grouping key: SN3 and SN1 become devices, while the Widget without
    // one ends up among the orphans. SN3 comes first because its product id 0000 sorts before
    // 0001.
    ASSERT_EQ(tree.m_devices.Count(), 2u);
    KcDeviceInfo* single = tree.m_devices[0];
    KcDeviceInfo* acme = tree.m_devices[1];
    EXPECT_EQ(single->m_key, "SN3");
    // A device with a single interface gets no common name. The display name is then only the
    // suffix, including the space that would have separated it from the name.
    EXPECT_EQ(single->m_name, "");
    EXPECT_EQ(single->m_displayName, " (1a2b:0000)");
    EXPECT_EQ(acme->m_key, "SN1");
    EXPECT_EQ(acme->m_interfaces.Count(), 4u);
    EXPECT_EQ(acme->m_name, "Acme Modem");
    EXPECT_EQ(acme->m_displayName, "Acme Modem (1a2b:0001)");
    EXPECT_EQ(acme->m_interfaces[0]->m_device, acme);
    EXPECT_EQ(Ids(tree.m_orphans), (std::vector<std::string>{"0aaa_0002_01_"}));
    EXPECT_EQ(tree.m_orphans[0]->m_device, nullptr);
    EXPECT_EQ(tree.m_devices.FindDevice("SN1"), acme);
    EXPECT_EQ(tree.m_devices.FindDevice("none"), nullptr);
    // The number is not a position: 1 finds the device at index 0, the one that has one interface.
    // The cast selects the overload that takes a size_t.
    EXPECT_EQ(tree.m_devices.FindDevice(static_cast<size_t>(1)), single);

    KcInterfaceTree only;
    tree.Get(only, "SN1");
    ASSERT_EQ(only.m_devices.Count(), 1u);
    EXPECT_EQ(only.m_devices[0]->m_interfaces.Count(), 4u);
    // Get replaces what the target tree held: the device found by the previous call is gone after
    // a search without a match.
    tree.Get(only, "absent");
    EXPECT_EQ(only.m_devices.Count(), 0u);
}

TEST_F(KcDeviceDetectTest, dump_lists_devices_then_orphans) {
    KcDeviceDetect detect;
    detect.Refresh();
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    detect.GetTree().Dump(out);
    // fclose flushes the memory stream, and only then are text and size valid. The buffer belongs
    // to the caller and has to be freed.
    fclose(out);
    std::string dump(text, size);
    free(text);
    // Interfaces of the four-part modem show no friendly name, since it equals the common name
    // already in the heading. The single-interface device has no common name, so its line shows
    // "Acme Modem" in full. The OBEX line ends without a port although the record has one.
    EXPECT_EQ(dump,
              "Device ' (1a2b:0000)', 1 interfaces\n"
              "\tSERIAL  UNKNOWN VID: 1a2b PID: 0000 MI: 00 Acme Modem /dev/ttyACM9\n"
              "Device 'Acme Modem (1a2b:0001)', 4 interfaces\n"
              "\tSERIAL  UNKNOWN VID: 1a2b PID: 0001 MI: 00  /dev/ttyACM0\n"
              "\tSERIAL  UNKNOWN VID: 1a2b PID: 0001 MI: 02  /dev/ttyACM1\n"
              "\tNET     NET     VID: 1a2b PID: 0001 MI: 04  \n"
              "\tOBEX    UNKNOWN VID: 1a2b PID: 0001 MI: 06  \n"
              "Orphan ports\n"
              "\tSERIAL  UNKNOWN VID: 0aaa PID: 0002 MI: 01 Widget Device /dev/ttyUSB0\n");
}

TEST_F(KcDeviceDetectTest, lookups_match_texts_exactly) {
    KcDeviceDetect detect;
    detect.Refresh();
    const KcInterfaceList& all = detect.GetAll();
    KcInterfaceInfo* acm1 = all.FindInterfaceId("1a2b_0001_02_SN1");
    ASSERT_NE(acm1, nullptr);
    EXPECT_EQ(all.FindInterface("1a2b", "0001", "02"), acm1);
    // Neither letter case nor number format is normalized: "1A2B" does not match "1a2b", and "2"
    // does not match "02".
    EXPECT_EQ(all.FindInterface("1A2B", "0001", "02"), nullptr);
    EXPECT_EQ(all.FindInterface("1a2b", "0001", "2"), nullptr);
    EXPECT_EQ(all.FindSerialPortName("/dev/ttyACM1"), acm1);
    EXPECT_EQ(all.FindSerialPortName("/dev/ttyACM3"), nullptr) << "an OBEX interface";
    // FindSerialPortName skips records that are not of the serial type, while FindSerialPortDev
    // finds the same port on the OBEX record.
    EXPECT_NE(all.FindSerialPortDev("/dev/ttyACM3"), nullptr);
    EXPECT_EQ(all.FindSerialPortName("/dev/ttyS0"), nullptr) << "not on USB";
    EXPECT_EQ(all.FindInterfaceFriendly("Widget Device"), all[0]);
    EXPECT_EQ(all.FindInterface("1a2b_0001_02_SN1", "Acme Modem"), acm1);
    EXPECT_EQ(all.FindInterface("1a2b_0001_02_SN1", "Other"), nullptr);

    // A copy takes over the texts but not the link to the device, because no device lists the copy
    // among its interfaces.
    KcInterfaceInfo copy = *acm1;
    EXPECT_EQ(copy.m_device, nullptr);
    EXPECT_EQ(copy.m_portName, "/dev/ttyACM1");
    EXPECT_EQ(copy.m_id, acm1->m_id);
}

TEST_F(KcDeviceDetectTest, function_lookups_on_a_device) {
    KcDeviceDetect detect;
    detect.Refresh();
    const KcInterfaceList& all = detect.GetAll();
    KcInterfaceInfo* acm0 = all.FindInterfaceId("1a2b_0001_00_SN1");
    KcInterfaceInfo* acm1 = all.FindInterfaceId("1a2b_0001_02_SN1");
    // Refresh leaves the function of serial ports unknown, so the test sets one by hand. The
    // device's list points at the same record and sees the change.
    acm1->m_function = KC_INTERFACE_FUNCTION_MODEM;
    KcDeviceInfo* acme = acm0->m_device;
    ASSERT_NE(acme, nullptr);
    EXPECT_EQ(acme->FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_MODEM), acm1);
    EXPECT_EQ(acme->FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_UNKNOWN), acm0);
    // The overload without a type looks at the function alone. With 02 now a modem and 04 a net
    // interface, the last unknown one is 06.
    EXPECT_EQ(acme->FindLast(KC_INTERFACE_FUNCTION_UNKNOWN),
              all.FindInterfaceId("1a2b_0001_06_SN1"));
    EXPECT_EQ(acme->FindFirst(KC_INTERFACE_FUNCTION_DIAG), nullptr);
    // Over the whole list the first match is the Widget at the front, not acm0 as on the device.
    EXPECT_EQ(all.FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_UNKNOWN), all[0]);
    EXPECT_EQ(all.FindLast(KC_INTERFACE_TYPE_NET, KC_INTERFACE_FUNCTION_NET),
              all.FindInterfaceId("1a2b_0001_04_SN1"));
}

TEST_F(KcDeviceDetectTest, masks_keep_types_and_functions) {
    KcDeviceDetect detect;
    detect.Refresh();
    const KcInterfaceList& all = detect.GetAll();
    // Gives two ports known functions, so that the function bits below have something to tell
    // apart.
    all.FindInterfaceId("1a2b_0001_00_SN1")->m_function = KC_INTERFACE_FUNCTION_MODEM;
    all.FindInterfaceId("1a2b_0001_02_SN1")->m_function = KC_INTERFACE_FUNCTION_DIAG1;
    // The low 16 bits of a mask choose functions and the higher ones choose types; a half without
    // bits does not restrict. So 0x20000 keeps the four serial ports, 0x2 keeps the one modem, and
    // 0x20002 needs both and keeps that same port. Mask 0 keeps everything. The kept ids list the
    // devices' interfaces first and orphans last, so the Widget moves from the front to the end.
    const struct {
        uint32_t mask;
        std::vector<std::string> kept;
        // Counts devices with at least one interface left; orphans do not add to it. Mask 0x1
        // keeps one interface each of SN3 and SN1 plus the Widget, which makes 2.
        size_t devices;
    } cases[] = {
        {0, {"1a2b_0000_00_SN3", "1a2b_0001_00_SN1", "1a2b_0001_02_SN1", "1a2b_0001_04_SN1",
             "1a2b_0001_06_SN1", "0aaa_0002_01_"}, 2},
        {0x20000, {"1a2b_0000_00_SN3", "1a2b_0001_00_SN1", "1a2b_0001_02_SN1", "0aaa_0002_01_"},
         2},
        {0x2ffff, {"1a2b_0000_00_SN3", "1a2b_0001_00_SN1", "1a2b_0001_02_SN1", "0aaa_0002_01_"},
         2},
        {0x2, {"1a2b_0001_00_SN1"}, 1},
        {0x20002, {"1a2b_0001_00_SN1"}, 1},
        {0x1, {"1a2b_0000_00_SN3", "1a2b_0001_06_SN1", "0aaa_0002_01_"}, 2},
        {0x8, {"1a2b_0001_02_SN1"}, 1},
        {0x10, {"1a2b_0001_04_SN1"}, 1},
        {0x40000, {"1a2b_0001_06_SN1"}, 1},
        {0x80010, {"1a2b_0001_04_SN1"}, 1},
        {0x10000, {}, 0},
    };
    for (const auto& c : cases) {
        KcInterfaceTree filtered;
        detect.GetTree().Get(filtered, c.mask);
        EXPECT_EQ(Ids(filtered.m_all), c.kept) << std::hex << c.mask;
        EXPECT_EQ(filtered.m_devices.Count(), c.devices) << std::hex << c.mask;
    }
    // The source tree is not changed by filtering a copy.
    EXPECT_EQ(detect.GetAll().Count(), 6u);

    // A function value outside the known ones is dropped by a function mask only.
    all.FindInterfaceId("1a2b_0000_00_SN3")->m_function = static_cast<KcInterfaceFunctionTag>(7);
    KcInterfaceTree filtered;
    detect.GetTree().Get(filtered, 0x1);
    EXPECT_EQ(filtered.m_all.FindInterfaceId("1a2b_0000_00_SN3"), nullptr);
    // No function bit is set, so the serial type alone decides and the value 7 does not matter.
    detect.GetTree().Get(filtered, 0x20000);
    EXPECT_NE(filtered.m_all.FindInterfaceId("1a2b_0000_00_SN3"), nullptr);
}

// The rule joins manufacturer and product, except that a product already starting with the
// manufacturer stands alone. A missing product becomes "Device", a missing manufacturer is left
// out, and with neither the name is "Unknown".
TEST_F(KcDeviceDetectTest, friendly_names_from_manufacturer_and_product) {
    const struct {
        const char* parent;
        const char* friendly;
    } cases[] = {
        {"U:manufacturer=Acme|U:product=Acme Modem", "Acme Modem"},
        {"U:manufacturer=Acme|U:product=Modem", "Acme Modem"},
        {"U:manufacturer=Acme", "Acme Device"},
        {"U:product=Modem", "Modem"},
        {"U:", "Unknown"},
    };
    for (const auto& c : cases) {
        Describe(std::string("/sys/x|tty|P:DEVNAME=/dev/ttyX|P:ID_USB_INTERFACE_NUM=00|") +
                 "U:idVendor=1111|U:idProduct=2222|U:serial=S|" + c.parent + "\n");
        KcDeviceDetect detect;
        // An assertion rather than an expectation, because the next line reads element 0.
        ASSERT_EQ(detect.Refresh(), 1u) << c.parent;
        EXPECT_EQ(detect.GetAll()[0]->m_friendlyName, c.friendly) << c.parent;
    }
}

// The common name is what the friendly names share at their start. "Alpha Modem AT" is the first
// candidate, the empty name discards it, and " Beta Modem AT" begins anew. Together with " Beta
// Modem Diag" that leaves " Beta Modem ", which is stored without the outer spaces. Without the
// restart, Alpha and Beta would have nothing in common.
TEST_F(KcDeviceDetectTest, common_name_restarts_after_an_empty_friendly_name) {
    KcDeviceList list;
    KcInterfaceInfo a, b, c, d;
    a.m_friendlyName = "Alpha Modem AT";
    b.m_friendlyName = "";
    c.m_friendlyName = " Beta Modem AT";
    d.m_friendlyName = " Beta Modem Diag";
    KcDeviceInfo* device = list.AddFindDevice("k");
    for (KcInterfaceInfo* info : {&a, &b, &c, &d}) {
        device->m_interfaces.Add(info);
    }
    list.SetNames();
    EXPECT_EQ(device->m_name, "Beta Modem");
    // The "(vid:pid)" suffix is taken from the first interface, which has no USB data here.
    EXPECT_EQ(device->m_displayName, "Beta Modem") << "no USB identity on the first interface";
}

// Collects the text of error messages and drops the other levels. Each Info is owned by the call
// and destroyed when it returns, so the text is copied.
class CountingLogger : public KcLog {
public:
    void DoLog(std::unique_ptr<Info> info) override {
        if (info->level == Level::Error) {
            messages.push_back(info->message);
        }
    }
    std::vector<std::string> messages;
};

TEST(KcDeviceDetectWithoutLibrary, finds_nothing_and_says_so_once_per_refresh) {
    // The detector is given this instance instead of the shared one, so the failed load does not
    // touch the other tests.
    KcUdev missing("libudev-that-does-not-exist.so");
    EXPECT_FALSE(missing.IsAvailable());
    CountingLogger logger;
    KcLog::SetLogger(&logger);
    KcDeviceDetect detect(missing);
    EXPECT_EQ(detect.Refresh(), 0u);
    EXPECT_EQ(detect.Refresh(), 0u);
    // The logger lives on this function's stack and must be unregistered before it goes out of
    // scope, or later log calls would use a dangling pointer.
    KcLog::SetLogger(nullptr);
    EXPECT_EQ(logger.messages, (std::vector<std::string>{"No device detection mechanism available.",
                                                         "No device detection mechanism available."}));
    // With nothing found, the lookups return null on the empty list.
    EXPECT_EQ(detect.GetAll().FindInterface("1a2b", "0001", "00"), nullptr);
    EXPECT_EQ(detect.GetAll().FindSerialPortName("/dev/ttyACM0"), nullptr);
    EXPECT_EQ(detect.GetAll().FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_DIAG),
              nullptr);
}

}  // namespace
