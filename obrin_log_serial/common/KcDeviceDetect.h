#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "obrin_log_serial/common/KcAString.h"

class KcUdev;
class KcDeviceInfo;

enum KcInterfaceTypeTag : uint32_t {
    KC_INTERFACE_TYPE_UNKNOWN = 0,
    KC_INTERFACE_TYPE_SERIAL = 1,
    KC_INTERFACE_TYPE_OBEX = 2,
    KC_INTERFACE_TYPE_NET = 3,
};

enum KcInterfaceFunctionTag : uint32_t {
    KC_INTERFACE_FUNCTION_UNKNOWN = 0,
    KC_INTERFACE_FUNCTION_MODEM = 1,
    KC_INTERFACE_FUNCTION_AT = 2,
    KC_INTERFACE_FUNCTION_DIAG = 3,
    KC_INTERFACE_FUNCTION_DIAG0 = 4,
    KC_INTERFACE_FUNCTION_DIAG1 = 5,
    KC_INTERFACE_FUNCTION_NET = 6,
};

// Filter mask bits: the upper half selects types, the lower half functions.
inline constexpr uint32_t kKcMaskTypeUnknown = 0x10000;
inline constexpr uint32_t kKcMaskTypeSerial = 0x20000;
inline constexpr uint32_t kKcMaskTypeObex = 0x40000;
inline constexpr uint32_t kKcMaskTypeNet = 0x80000;
inline constexpr uint32_t kKcMaskFunctionUnknown = 0x1;
inline constexpr uint32_t kKcMaskFunctionModem = 0x2;
inline constexpr uint32_t kKcMaskFunctionAt = 0x4;
inline constexpr uint32_t kKcMaskFunctionDiag = 0x8;
inline constexpr uint32_t kKcMaskFunctionNet = 0x10;

// One interface of a USB device. A copy never carries the device pointer, so
// it stays valid on its own after the detection changes.
class KcInterfaceInfo {
public:
    KcInterfaceInfo() = default;
    KcInterfaceInfo(const KcInterfaceInfo& other) { *this = other; }
    KcInterfaceInfo& operator=(const KcInterfaceInfo& other);
    void Clear() { *this = KcInterfaceInfo(); }

    // One interface line, with the friendly name shown without the device name.
    void Dump(FILE* out, const char* device_name) const;

    KcInterfaceTypeTag m_type = KC_INTERFACE_TYPE_UNKNOWN;
    KcInterfaceFunctionTag m_function = KC_INTERFACE_FUNCTION_UNKNOWN;
    KcDeviceInfo* m_device = nullptr;
    bool m_hasUsb = false;
    KcAString m_vid;
    KcAString m_pid;
    KcAString m_mi;
    KcAString m_serial;
    KcAString m_friendlyName;
    KcAString m_id;
    KcAString m_portName;
    KcAString m_devicePath;
};

// A list of interfaces it does not own, with the lookups.
class KcInterfaceList {
public:
    size_t Count() const { return m_items.size(); }
    KcInterfaceInfo* operator[](size_t index) const {
        return index < m_items.size() ? m_items[index] : nullptr;
    }
    void Add(KcInterfaceInfo* info) { m_items.push_back(info); }
    void Clear() { m_items.clear(); }

    KcInterfaceInfo* FindFirst(KcInterfaceFunctionTag function) const;
    KcInterfaceInfo* FindFirst(KcInterfaceTypeTag type, KcInterfaceFunctionTag function) const;
    KcInterfaceInfo* FindLast(KcInterfaceFunctionTag function) const;
    KcInterfaceInfo* FindLast(KcInterfaceTypeTag type, KcInterfaceFunctionTag function) const;
    KcInterfaceInfo* FindInterface(const char* vid, const char* pid, const char* mi) const;
    KcInterfaceInfo* FindInterface(const char* id, const char* friendly_name) const;
    KcInterfaceInfo* FindInterfaceId(const char* id) const;
    KcInterfaceInfo* FindSerialPortName(const char* port_name) const;
    KcInterfaceInfo* FindSerialPortDev(const char* device_path) const;
    KcInterfaceInfo* FindInterfaceFriendly(const char* friendly_name) const;

    std::vector<KcInterfaceInfo*> m_items;
};

// The owning list of interface records.
class KcInterfaceStore {
public:
    size_t Count() const { return m_items.size(); }
    KcInterfaceInfo* operator[](size_t index) const {
        return index < m_items.size() ? m_items[index].get() : nullptr;
    }
    KcInterfaceInfo* FindOrAdd(const char* id);
    // USB interfaces first, by VID, PID and MI as bytes; the others after them.
    void Sort();
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<KcInterfaceInfo>> m_items;
};

// One physical device: the interfaces that share a serial number.
class KcDeviceInfo {
public:
    KcInterfaceInfo* FindFirst(KcInterfaceFunctionTag function) const {
        return m_interfaces.FindFirst(function);
    }
    KcInterfaceInfo* FindFirst(KcInterfaceTypeTag type, KcInterfaceFunctionTag function) const {
        return m_interfaces.FindFirst(type, function);
    }
    KcInterfaceInfo* FindLast(KcInterfaceFunctionTag function) const {
        return m_interfaces.FindLast(function);
    }
    KcInterfaceInfo* FindLast(KcInterfaceTypeTag type, KcInterfaceFunctionTag function) const {
        return m_interfaces.FindLast(type, function);
    }

    KcInterfaceList m_interfaces;
    KcAString m_name;
    KcAString m_displayName;
    KcAString m_key;
};

class KcDeviceList {
public:
    size_t Count() const { return m_items.size(); }
    KcDeviceInfo* operator[](size_t index) const {
        return index < m_items.size() ? m_items[index].get() : nullptr;
    }
    KcDeviceInfo* AddFindDevice(const char* key);
    KcDeviceInfo* FindDevice(const char* key) const;
    KcDeviceInfo* FindDevice(size_t interface_count) const;
    void SetNames();
    void Clear() { m_items.clear(); }

    std::vector<std::unique_ptr<KcDeviceInfo>> m_items;
};

// Devices, orphans (interfaces without a serial number) and all interfaces.
// Points into a store; rebuild it whenever the store changes.
class KcInterfaceTree {
public:
    size_t Set(const KcInterfaceStore& store);
    void Get(KcInterfaceTree& output, uint32_t mask) const;
    void Get(KcInterfaceTree& output, const char* device_key) const;
    size_t Filter(uint32_t mask);
    void Dump(FILE* out) const;
    void Clear();

    static bool PassesMask(const KcInterfaceInfo& info, uint32_t mask);

    KcDeviceList m_devices;
    KcInterfaceList m_orphans;
    KcInterfaceList m_all;

private:
    void CopyFrom(const KcInterfaceTree& other);
    void RebuildAll();
};

// Detection of the USB interfaces through the device manager's library.
class KcDeviceDetect {
public:
    KcDeviceDetect();
    explicit KcDeviceDetect(KcUdev& udev);

    size_t Refresh();
    void OsGetInterfaces();
    void Clear();

    KcInterfaceTree& GetTree() { return m_tree; }
    const KcInterfaceList& GetAll() const { return m_tree.m_all; }
    KcInterfaceStore& GetStore() { return m_store; }
    KcUdev& GetUdev() { return m_udev; }

private:
    KcUdev& m_udev;
    KcInterfaceStore m_store;
    KcInterfaceTree m_tree;
};

// One enumeration of the interfaces of a type into the store.
void UdevGetInterfaces(KcDeviceDetect& detect, KcInterfaceStore& store, KcInterfaceTypeTag type);
