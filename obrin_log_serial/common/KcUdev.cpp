/*
 * Loads a udev library at run time and binds its functions to the members of KcUdev. The
 * constructor opens the library, looks up each symbol by name and records whether the whole set
 * was found; the destructor closes the library again. Callers get the shared object from
 * Instance() and must see IsAvailable() return true before calling through the pointers.
 */
#include "obrin_log_serial/common/KcUdev.h"

#include <dlfcn.h>

namespace {

// The pointer type is deduced from the member passed in, so the cast follows the declaration in
// the class. A missing symbol leaves the member null.
template <typename Function>
bool Resolve(void* handle, const char* name, Function& target) {
    void* symbol = dlsym(handle, name);
    target = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

}  // namespace

KcUdev::KcUdev(const char* library_name) {
    if (library_name == nullptr) {
        return;
    }
    // RTLD_NOW resolves the library's own undefined symbols here, so an incomplete library fails
    // at loading and not at a later call.
    m_handle = dlopen(library_name, RTLD_NOW);
    if (m_handle == nullptr) {
        return;
    }
    // `&=` does not short-circuit: lookups go on after a miss, but one miss is enough to keep the
    // binding unavailable.
    bool all = true;
    all &= Resolve(m_handle, "udev_new", udev_new);
    all &= Resolve(m_handle, "udev_unref", udev_unref);
    all &= Resolve(m_handle, "udev_enumerate_new", udev_enumerate_new);
    all &= Resolve(m_handle, "udev_enumerate_unref", udev_enumerate_unref);
    all &= Resolve(m_handle, "udev_enumerate_add_match_subsystem",
                   udev_enumerate_add_match_subsystem);
    all &= Resolve(m_handle, "udev_enumerate_add_match_sysattr", udev_enumerate_add_match_sysattr);
    all &= Resolve(m_handle, "udev_enumerate_scan_devices", udev_enumerate_scan_devices);
    all &= Resolve(m_handle, "udev_enumerate_get_list_entry", udev_enumerate_get_list_entry);
    all &= Resolve(m_handle, "udev_list_entry_get_next", udev_list_entry_get_next);
    all &= Resolve(m_handle, "udev_list_entry_get_name", udev_list_entry_get_name);
    all &= Resolve(m_handle, "udev_device_new_from_syspath", udev_device_new_from_syspath);
    all &= Resolve(m_handle, "udev_device_get_parent_with_subsystem_devtype",
                   udev_device_get_parent_with_subsystem_devtype);
    all &= Resolve(m_handle, "udev_device_unref", udev_device_unref);
    all &= Resolve(m_handle, "udev_device_get_sysattr_value", udev_device_get_sysattr_value);
    all &= Resolve(m_handle, "udev_device_get_property_value", udev_device_get_property_value);
    m_available = all;
}

KcUdev::~KcUdev() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

KcUdev& KcUdev::Instance() {
    static KcUdev instance;
    return instance;
}
