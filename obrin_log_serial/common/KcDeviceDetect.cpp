/*
 * Finds the serial, OBEX and network interfaces of USB devices through udev and groups them by
 * device. Refresh clears everything, scans once for each of the three types into the store, sorts
 * the store and then lets the tree build its device, orphan and overall lists from it. The store
 * owns the interface records, while the lists hold plain pointers to them, so trees copied or
 * filtered from the detector's tree share its records. Pointers and trees obtained earlier must
 * not be used after the next Clear or Refresh.
 */
#include "obrin_log_serial/common/KcDeviceDetect.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "obrin_log_serial/common/KcLog.h"
#include "obrin_log_serial/common/KcUdev.h"

namespace {

// Both label functions pad to eight characters, so the columns of a dump line up.
const char* TypeLabel(uint32_t type) {
    switch (type) {
        case KC_INTERFACE_TYPE_SERIAL:
            return "SERIAL  ";
        case KC_INTERFACE_TYPE_OBEX:
            return "OBEX    ";
        case KC_INTERFACE_TYPE_NET:
            return "NET     ";
        default:
            return "UNKNOWN ";
    }
}

const char* FunctionLabel(uint32_t function) {
    switch (function) {
        case KC_INTERFACE_FUNCTION_MODEM:
            return "MODEM   ";
        case KC_INTERFACE_FUNCTION_AT:
            return "AT      ";
        case KC_INTERFACE_FUNCTION_DIAG:
            return "DIAG    ";
        case KC_INTERFACE_FUNCTION_DIAG0:
            return "DIAG 0  ";
        case KC_INTERFACE_FUNCTION_DIAG1:
            return "DIAG 1  ";
        case KC_INTERFACE_FUNCTION_NET:
            return "NET     ";
        default:
            return "UNKNOWN ";
    }
}

// Null matches nothing, not even an empty text, so a search with a null argument finds no
// interface.
bool Equals(const KcAString& text, const char* other) {
    return other != nullptr && text == other;
}

// Turns a missing value into an empty text, since a string must not be built from null.
KcAString Text(const char* value) {
    return KcAString(value != nullptr ? value : "");
}

}  // namespace

KcInterfaceInfo& KcInterfaceInfo::operator=(const KcInterfaceInfo& other) {
    // Without this test, assigning a record to itself would cut its link to its device.
    if (this == &other) {
        return *this;
    }
    m_type = other.m_type;
    m_function = other.m_function;
    // The copy is in no device's list, so it must not claim the device of the original;
    // KcInterfaceTree::Set makes that link.
    m_device = nullptr;
    m_hasUsb = other.m_hasUsb;
    m_vid = other.m_vid;
    m_pid = other.m_pid;
    m_mi = other.m_mi;
    m_serial = other.m_serial;
    m_friendlyName = other.m_friendlyName;
    m_id = other.m_id;
    m_portName = other.m_portName;
    m_devicePath = other.m_devicePath;
    return *this;
}

void KcInterfaceInfo::Dump(FILE* out, const char* device_name) const {
    fprintf(out, "%s%s", TypeLabel(m_type), FunctionLabel(m_function));
    if (m_hasUsb) {
        fprintf(out, "VID: %s PID: %s MI: %s ", m_vid.c_str(), m_pid.c_str(), m_mi.c_str());
        KcAString shown;
        // Removes the part of the name that the heading above already shows: under device "Quad
        // Modem", the interface "Quad Modem AT" appears as "AT". A name that does not start with
        // the device name is printed whole.
        if (!m_friendlyName.StartsWith(device_name != nullptr ? device_name : "", shown)) {
            shown = m_friendlyName;
        }
        shown.Trim();
        fprintf(out, "%s ", shown.c_str());
    }
    if (m_type == KC_INTERFACE_TYPE_SERIAL) {
        fprintf(out, "%-5s", m_portName.c_str());
    }
}

// The searches run in list order and return null when nothing matches. In a freshly set tree that
// is the order of KcInterfaceStore::Sort, so the first match has the lowest vendor, product and
// interface numbers. The list does not own what it returns.
KcInterfaceInfo* KcInterfaceList::FindFirst(KcInterfaceFunctionTag function) const {
    for (KcInterfaceInfo* info : m_items) {
        if (info->m_function == function) {
            return info;
        }
    }
    return nullptr;
}

KcInterfaceInfo* KcInterfaceList::FindFirst(KcInterfaceTypeTag type,
                                            KcInterfaceFunctionTag function) const {
    for (KcInterfaceInfo* info : m_items) {
        if (info->m_type == type && info->m_function == function) {
            return info;
        }
    }
    return nullptr;
}

KcInterfaceInfo* KcInterfaceList::FindLast(KcInterfaceFunctionTag function) const {
    // Walks backwards, so among several matches the one latest in the list is returned.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if ((*it)->m_function == function) {
            return *it;
        }
    }
    return nullptr;
}

KcInterfaceInfo* KcInterfaceList::FindLast(KcInterfaceTypeTag type,
                                           KcInterfaceFunctionTag function) const {
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if ((*it)->m_type == type && (*it)->m_function == function) {
            return *it;
        }
    }
    return nullptr;
}

KcInterfaceInfo* KcInterfaceList::FindInterface(const char* vid, const char* pid,
                                                const char* mi) const {
    for (KcInterfaceInfo* info : m_items) {
        // The numbers are compared as text, so they must be spelled as the scan stored them:
        // vendor and product as four lower-case hex digits, with leading zeros.
        if (info->m_hasUsb && Equals(info->m_vid, vid) && Equals(info->m_pid, pid) &&
            Equals(info->m_mi, mi)) {
            return info;
        }
    }
    return nullptr;
}

KcInterfaceInfo* KcInterfaceList::FindInterface(const char* id, const char* friendly_name) const {
    for (KcInterfaceInfo* info : m_items) {
        if (Equals(info->m_friendlyName, friendly_name) && Equals(info->m_id, id)) {
            return info;
        }
    }
    return nullptr;
}

KcInterfaceInfo* KcInterfaceList::FindInterfaceId(const char* id) const {
    for (KcInterfaceInfo* info : m_items) {
        if (Equals(info->m_id, id)) {
            return info;
        }
    }
    return nullptr;
}

// Limited to serial interfaces, unlike FindSerialPortDev, which compares the device path of every
// entry whatever its type.
KcInterfaceInfo* KcInterfaceList::FindSerialPortName(const char* port_name) const {
    for (KcInterfaceInfo* info : m_items) {
        if (info->m_type == KC_INTERFACE_TYPE_SERIAL && Equals(info->m_portName, port_name)) {
            return info;
        }
    }
    return nullptr;
}

KcInterfaceInfo* KcInterfaceList::FindSerialPortDev(const char* device_path) const {
    for (KcInterfaceInfo* info : m_items) {
        if (Equals(info->m_devicePath, device_path)) {
            return info;
        }
    }
    return nullptr;
}

KcInterfaceInfo* KcInterfaceList::FindInterfaceFriendly(const char* friendly_name) const {
    for (KcInterfaceInfo* info : m_items) {
        if (Equals(info->m_friendlyName, friendly_name)) {
            return info;
        }
    }
    return nullptr;
}

// Keeps ids unique in the store: a known id gives back its existing record for the caller to
// update. Each record is allocated on its own, so its address stays the same while the vector
// grows or is sorted.
KcInterfaceInfo* KcInterfaceStore::FindOrAdd(const char* id) {
    for (const auto& info : m_items) {
        if (Equals(info->m_id, id)) {
            return info.get();
        }
    }
    m_items.push_back(std::make_unique<KcInterfaceInfo>());
    m_items.back()->m_id = Text(id);
    return m_items.back().get();
}

// USB interfaces come first, ordered by vendor, product and interface number. Text comparison
// gives numeric order because the hex values have equal width and lower-case letters, so "02"
// comes before "0a". Full ties, such as the same interface on two equal devices, keep the order in
// which they were found.
void KcInterfaceStore::Sort() {
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const std::unique_ptr<KcInterfaceInfo>& a,
                        const std::unique_ptr<KcInterfaceInfo>& b) {
                         if (a->m_hasUsb != b->m_hasUsb) {
                             return a->m_hasUsb;
                         }
                         // Two records without USB data count as equal, and the stable sort then
                         // leaves them in their old order.
                         if (!a->m_hasUsb) {
                             return false;
                         }
                         if (int c = a->m_vid.compare(b->m_vid); c != 0) {
                             return c < 0;
                         }
                         if (int c = a->m_pid.compare(b->m_pid); c != 0) {
                             return c < 0;
                         }
                         return a->m_mi.compare(b->m_mi) < 0;
                     });
}

// Creates the device on the first interface that carries its key; later ones with the same key
// join it.
KcDeviceInfo* KcDeviceList::AddFindDevice(const char* key) {
    if (KcDeviceInfo* found = FindDevice(key)) {
        return found;
    }
    m_items.push_back(std::make_unique<KcDeviceInfo>());
    m_items.back()->m_key = Text(key);
    return m_items.back().get();
}

KcDeviceInfo* KcDeviceList::FindDevice(const char* key) const {
    for (const auto& device : m_items) {
        if (Equals(device->m_key, key)) {
            return device.get();
        }
    }
    return nullptr;
}

// Wants exactly this many interfaces, not at least as many, and returns the first such device.
KcDeviceInfo* KcDeviceList::FindDevice(size_t interface_count) const {
    for (const auto& device : m_items) {
        if (device->m_interfaces.Count() == interface_count) {
            return device.get();
        }
    }
    return nullptr;
}

// Derives a device name from the longest common start of its interfaces' names: "Quad Modem AT"
// and "Quad Modem DIAG" share "Quad Modem ", which is trimmed to "Quad Modem".
void KcDeviceList::SetNames() {
    for (const auto& device : m_items) {
        device->m_name.clear();
        // With a single interface its whole name would count as common and Dump would strip it to
        // nothing. The name stays empty instead, and Dump prints the interface in full.
        if (device->m_interfaces.Count() >= 2) {
            // The optional keeps "no name seen yet" apart from "nothing in common". Once the
            // common part has shrunk to an empty text, it stays empty instead of being started
            // again by the next name.
            std::optional<std::string> common;
            for (KcInterfaceInfo* info : device->m_interfaces.m_items) {
                const std::string& name = info->m_friendlyName;
                if (name.empty()) {
                    common.reset();
                    continue;
                }
                if (!common) {
                    common = name;
                    continue;
                }
                size_t same = 0;
                while (same < common->size() && same < name.size() &&
                       (*common)[same] == name[same]) {
                    ++same;
                }
                common->resize(same);
            }
            device->m_name = common.value_or("");
            device->m_name.Trim();
        }
        device->m_displayName = device->m_name;
        KcInterfaceInfo* first = device->m_interfaces[0];
        if (first != nullptr && first->m_hasUsb) {
            device->m_displayName.AddPrintf(" (%s:%s)", first->m_vid.c_str(),
                                            first->m_pid.c_str());
        }
    }
}

void KcInterfaceTree::Clear() {
    m_devices.Clear();
    m_orphans.Clear();
    m_all.Clear();
}

// Groups by USB serial number, which all interfaces of one device share. Interfaces without one
// cannot be assigned and become orphans. Each interface also enters m_all, in store order, so the
// store must be sorted beforehand.
size_t KcInterfaceTree::Set(const KcInterfaceStore& store) {
    Clear();
    for (size_t i = 0; i < store.Count(); ++i) {
        KcInterfaceInfo* info = store[i];
        if (info->m_serial.empty()) {
            m_orphans.Add(info);
        } else {
            KcDeviceInfo* device = m_devices.AddFindDevice(info->m_serial.c_str());
            device->m_interfaces.Add(info);
            // This points to the device record owned by this tree; copies of the tree do not
            // change it.
            info->m_device = device;
        }
        m_all.Add(info);
    }
    // Names come from comparing all interfaces of a device, so this has to wait until the grouping
    // is complete.
    m_devices.SetNames();
    return m_all.Count();
}

// Device records are duplicated, so filtering the copy leaves the source's lists alone, but the
// interface records are shared. The names come along as they are. The other tree must not be this
// one, because Clear empties this tree first.
void KcInterfaceTree::CopyFrom(const KcInterfaceTree& other) {
    Clear();
    for (const auto& device : other.m_devices.m_items) {
        m_devices.m_items.push_back(std::make_unique<KcDeviceInfo>(*device));
    }
    m_orphans = other.m_orphans;
    m_all = other.m_all;
}

void KcInterfaceTree::Get(KcInterfaceTree& output, uint32_t mask) const {
    output.CopyFrom(*this);
    output.Filter(mask);
}

// The output holds just the one device and no orphans. It is cleared before the search, so an
// unknown key leaves it empty.
void KcInterfaceTree::Get(KcInterfaceTree& output, const char* device_key) const {
    output.Clear();
    KcDeviceInfo* device = m_devices.FindDevice(device_key);
    if (device == nullptr) {
        return;
    }
    output.m_devices.m_items.push_back(std::make_unique<KcDeviceInfo>(*device));
    output.m_all = device->m_interfaces;
}

// The upper 16 bits of the mask select types, one bit for each type value, and the lower 16 select
// functions. An empty half sets no limit, and both halves must agree. Mask 0x00020000 gives types
// 2, so only a type of value 1 passes, with any function.
bool KcInterfaceTree::PassesMask(const KcInterfaceInfo& info, uint32_t mask) {
    const uint32_t types = mask >> 16;
    if (types != 0) {
        // The range test comes before the shift, because shifting by 32 or more is undefined.
        if (info.m_type > KC_INTERFACE_TYPE_NET || (types & (1u << info.m_type)) == 0) {
            return false;
        }
    }
    const uint32_t functions = mask & 0xffff;
    if (functions != 0) {
        if (info.m_function > KC_INTERFACE_FUNCTION_NET) {
            return false;
        }
        bool kept = false;
        // The bit for unknown functions also keeps every interface without USB data, whatever its
        // function.
        if ((functions & kKcMaskFunctionUnknown) != 0 &&
            (!info.m_hasUsb || info.m_function == KC_INTERFACE_FUNCTION_UNKNOWN)) {
            kept = true;
        }
        switch (info.m_function) {
            case KC_INTERFACE_FUNCTION_UNKNOWN:
                break;
            case KC_INTERFACE_FUNCTION_MODEM:
                kept = kept || (functions & kKcMaskFunctionModem) != 0;
                break;
            case KC_INTERFACE_FUNCTION_AT:
                kept = kept || (functions & kKcMaskFunctionAt) != 0;
                break;
            // The three diagnostic variants share one mask bit and cannot be selected separately.
            case KC_INTERFACE_FUNCTION_DIAG:
            case KC_INTERFACE_FUNCTION_DIAG0:
            case KC_INTERFACE_FUNCTION_DIAG1:
                kept = kept || (functions & kKcMaskFunctionDiag) != 0;
                break;
            case KC_INTERFACE_FUNCTION_NET:
                kept = kept || (functions & kKcMaskFunctionNet) != 0;
                break;
        }
        if (!kept) {
            return false;
        }
    }
    return true;
}

// Works from the inside out: first the interfaces of each device, then devices left with none,
// then the orphans. m_all is rebuilt last because it is derived from those lists. Only list
// entries go; the interface records stay in the store. Device names are not recomputed and still
// reflect the full set of interfaces.
size_t KcInterfaceTree::Filter(uint32_t mask) {
    auto drop = [mask](KcInterfaceInfo* info) { return !PassesMask(*info, mask); };
    for (auto& device : m_devices.m_items) {
        std::erase_if(device->m_interfaces.m_items, drop);
    }
    std::erase_if(m_devices.m_items, [](const std::unique_ptr<KcDeviceInfo>& device) {
        return device->m_interfaces.Count() == 0;
    });
    std::erase_if(m_orphans.m_items, drop);
    RebuildAll();
    return m_all.Count();
}

// The order here is device by device with the orphans at the end, which can differ from the store
// order that Set gives m_all.
void KcInterfaceTree::RebuildAll() {
    m_all.Clear();
    for (const auto& device : m_devices.m_items) {
        for (KcInterfaceInfo* info : device->m_interfaces.m_items) {
            m_all.Add(info);
        }
    }
    for (KcInterfaceInfo* info : m_orphans.m_items) {
        m_all.Add(info);
    }
}

void KcInterfaceTree::Dump(FILE* out) const {
    for (const auto& device : m_devices.m_items) {
        fprintf(out, "Device '%s', %u interfaces\n", device->m_displayName.c_str(),
                static_cast<unsigned>(device->m_interfaces.Count()));
        for (KcInterfaceInfo* info : device->m_interfaces.m_items) {
            fputc('\t', out);
            // Passes the common name rather than the display name, since the numbers in brackets
            // are not part of any interface's friendly name and would keep the prefix from
            // matching.
            info->Dump(out, device->m_name.c_str());
            fputc('\n', out);
        }
    }
    if (m_orphans.Count() > 0) {
        fprintf(out, "Orphan ports\n");
        for (KcInterfaceInfo* info : m_orphans.m_items) {
            fputc('\t', out);
            info->Dump(out, "");
            fputc('\n', out);
        }
    }
    fflush(out);
}

KcDeviceDetect::KcDeviceDetect() : m_udev(KcUdev::Instance()) {}

KcDeviceDetect::KcDeviceDetect(KcUdev& udev) : m_udev(udev) {}

void KcDeviceDetect::Clear() {
    // The tree goes first, because its lists point to records that clearing the store frees.
    m_tree.Clear();
    m_store.Clear();
}

// Returns the number of interfaces found. Sorting has to come before Set, which takes over the
// store's order for its lists and creates devices in the order their first interface appears.
size_t KcDeviceDetect::Refresh() {
    Clear();
    OsGetInterfaces();
    m_store.Sort();
    return m_tree.Set(m_store);
}

void KcDeviceDetect::OsGetInterfaces() {
    if (!m_udev.IsAvailable()) {
        KcLog::Error("No device detection mechanism available.");
        return;
    }
    // The order of the scans matters when two of them meet the same id: the store has one record
    // per id, and the later scan overwrites its type and other fields.
    UdevGetInterfaces(*this, m_store, KC_INTERFACE_TYPE_SERIAL);
    UdevGetInterfaces(*this, m_store, KC_INTERFACE_TYPE_OBEX);
    UdevGetInterfaces(*this, m_store, KC_INTERFACE_TYPE_NET);
}

// Runs one udev enumeration and stores each hit that has a USB device above it. The context, the
// enumeration and each device are reference counted, so every way out must release what was
// obtained up to that point.
void UdevGetInterfaces(KcDeviceDetect& detect, KcInterfaceStore& store, KcInterfaceTypeTag type) {
    KcUdev& lib = detect.GetUdev();
    if (!lib.IsAvailable()) {
        return;
    }
    udev* context = lib.udev_new();
    if (context == nullptr) {
        return;
    }
    udev_enumerate* enumeration = lib.udev_enumerate_new(context);
    if (enumeration == nullptr) {
        lib.udev_unref(context);
        return;
    }
    switch (type) {
        case KC_INTERFACE_TYPE_SERIAL:
            lib.udev_enumerate_add_match_subsystem(enumeration, "tty");
            break;
        case KC_INTERFACE_TYPE_OBEX:
            // The USB interface descriptor is matched here, because OBEX interfaces have no
            // subsystem of their own. Both attributes must match: the communications class 02 and
            // its OBEX subclass 0b.
            lib.udev_enumerate_add_match_sysattr(enumeration, "bInterfaceClass", "02");
            lib.udev_enumerate_add_match_sysattr(enumeration, "bInterfaceSubClass", "0b");
            break;
        case KC_INTERFACE_TYPE_NET:
            lib.udev_enumerate_add_match_subsystem(enumeration, "net");
            break;
        // No filter is added here, so the scan would go through all devices udev knows.
        case KC_INTERFACE_TYPE_UNKNOWN:
            break;
    }
    lib.udev_enumerate_scan_devices(enumeration);
    // The entries and their names belong to the enumeration, which therefore has to stay alive
    // until the loop is done.
    for (udev_list_entry* entry = lib.udev_enumerate_get_list_entry(enumeration);
         entry != nullptr; entry = lib.udev_list_entry_get_next(entry)) {
        const char* syspath = lib.udev_list_entry_get_name(entry);
        if (syspath == nullptr) {
            continue;
        }
        udev_device* device = lib.udev_device_new_from_syspath(context, syspath);
        if (device == nullptr) {
            continue;
        }
        // The parent belongs to the device and is released with it.
        udev_device* parent =
            lib.udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        // No USB device above it means, for example, an on-board serial port or the loopback
        // network interface; these are skipped.
        if (parent == nullptr) {
            lib.udev_device_unref(device);
            continue;
        }
        // The returned strings belong to the udev objects and are copied before the device is
        // released. An attribute the device does not offer becomes an empty text; with an empty
        // serial, Set later files the interface as an orphan.
        KcAString manufacturer = Text(lib.udev_device_get_sysattr_value(parent, "manufacturer"));
        KcAString product = Text(lib.udev_device_get_sysattr_value(parent, "product"));
        KcAString serial = Text(lib.udev_device_get_sysattr_value(parent, "serial"));
        KcAString vid = Text(lib.udev_device_get_sysattr_value(parent, "idVendor"));
        KcAString pid = Text(lib.udev_device_get_sysattr_value(parent, "idProduct"));
        // A tty or network node has no interface number attribute of its own, so the property set
        // by the udev rules is asked first. The attribute serves nodes that are USB interfaces
        // themselves, as in the OBEX scan.
        const char* number = lib.udev_device_get_property_value(device, "ID_USB_INTERFACE_NUM");
        if (number == nullptr) {
            number = lib.udev_device_get_sysattr_value(device, "bInterfaceNumber");
        }
        KcAString mi = Text(number);
        KcAString port_name;
        const char* subsystem = lib.udev_device_get_property_value(device, "SUBSYSTEM");
        // Only tty nodes get a port name, such as /dev/ttyUSB0. It also serves as the device path
        // below.
        if (subsystem != nullptr && strcmp(subsystem, "tty") == 0) {
            port_name = Text(lib.udev_device_get_property_value(device, "DEVNAME"));
        }

        // Including the serial number keeps two equal devices apart; an id looks like
        // "1234_5678_02_SN1".
        KcAString id = vid + "_" + pid + "_" + mi + "_" + serial;
        KcAString friendly;
        // The manufacturer is put in front only if the product text lacks it: "Quad" with "Modem"
        // gives "Quad Modem", while "Quad Modem" stays as it is. Without a product the name is
        // "Quad Device", and without either it is "Unknown".
        if (product.empty()) {
            friendly = manufacturer.empty() ? KcAString("Unknown") : manufacturer + " Device";
        } else if (!manufacturer.empty() && product.find(manufacturer) == KcAString::npos) {
            friendly = manufacturer + " " + product;
        } else {
            friendly = product;
        }

        // An interface the detector already lists with the same id and friendly name is not stored
        // again.
        if (detect.GetAll().FindInterface(id.c_str(), friendly.c_str()) == nullptr) {
            KcInterfaceInfo* info = store.FindOrAdd(id.c_str());
            info->m_type = type;
            info->m_hasUsb = true;
            info->m_vid = vid;
            info->m_pid = pid;
            info->m_mi = mi;
            info->m_serial = serial;
            info->m_friendlyName = friendly;
            info->m_id = id;
            info->m_portName = port_name;
            info->m_devicePath = port_name;
            // Only the network scan settles the function. Serial and OBEX records keep the
            // function they already have.
            if (type == KC_INTERFACE_TYPE_NET) {
                info->m_function = KC_INTERFACE_FUNCTION_NET;
            }
        }
        lib.udev_device_unref(device);
    }
    lib.udev_enumerate_unref(enumeration);
    lib.udev_unref(context);
}
