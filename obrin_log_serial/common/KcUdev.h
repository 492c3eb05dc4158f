/*
 * Declares a run-time binding to udev, so that a program can start on a system without that
 * library. KcUdev holds the library handle and one function pointer for each bound function, named
 * like the symbol it is resolved from. Availability is all or nothing: when it is false, some or
 * all of the pointers may be null.
 */
#pragma once

#include <string>

// Opaque handles of the device manager's library, which is loaded at run
// time by name and never linked.
struct udev;
struct udev_enumerate;
struct udev_list_entry;
struct udev_device;

// The binding of the 15 functions that device detection needs.
class KcUdev {
public:
    static constexpr const char* kLibraryName = "libudev.so";

    explicit KcUdev(const char* library_name = kLibraryName);
    ~KcUdev();
    // The destructor closes m_handle, so a copy would close the same handle a second time.
    KcUdev(const KcUdev&) = delete;
    KcUdev& operator=(const KcUdev&) = delete;

    // The program-wide binding, made on first use.
    static KcUdev& Instance();

    bool IsAvailable() const { return m_available; }

    // Object lifetimes follow the C library: what a `_new` function returns has to be given back
    // through the matching `_unref`.
    udev* (*udev_new)() = nullptr;
    udev* (*udev_unref)(udev*) = nullptr;
    udev_enumerate* (*udev_enumerate_new)(udev*) = nullptr;
    udev_enumerate* (*udev_enumerate_unref)(udev_enumerate*) = nullptr;
    int (*udev_enumerate_add_match_subsystem)(udev_enumerate*, const char*) = nullptr;
    int (*udev_enumerate_add_match_sysattr)(udev_enumerate*, const char*, const char*) = nullptr;
    int (*udev_enumerate_scan_devices)(udev_enumerate*) = nullptr;
    udev_list_entry* (*udev_enumerate_get_list_entry)(udev_enumerate*) = nullptr;
    udev_list_entry* (*udev_list_entry_get_next)(udev_list_entry*) = nullptr;
    const char* (*udev_list_entry_get_name)(udev_list_entry*) = nullptr;
    udev_device* (*udev_device_new_from_syspath)(udev*, const char*) = nullptr;
    // In libudev the returned parent belongs to the child device and must not be unreferenced by
    // the caller.
    udev_device* (*udev_device_get_parent_with_subsystem_devtype)(udev_device*, const char*,
                                                                  const char*) = nullptr;
    udev_device* (*udev_device_unref)(udev_device*) = nullptr;
    const char* (*udev_device_get_sysattr_value)(udev_device*, const char*) = nullptr;
    const char* (*udev_device_get_property_value)(udev_device*, const char*) = nullptr;

private:
    void* m_handle = nullptr;
    bool m_available = false;
};
