// A small stand-in for the device manager's library. It presents the devices
// listed in the file named by FAKE_UDEV_DEVICES, one per line:
//   syspath|subsystem|P:NAME=VALUE|A:NAME=VALUE|U:NAME=VALUE...
// P: is a device property, A: a device attribute, U: an attribute of the
// device's USB parent ("U:" alone makes a parent without attributes). A line
// without any U: field is a device that is not on USB. Lines starting with '#'
// are ignored.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// One parsed line of the device file. The USB parent is kept as a flag plus its attributes and
// only becomes an object when it is asked for.
struct FakeDevice {
    std::string syspath;
    std::string subsystem;
    std::map<std::string, std::string> properties;
    std::map<std::string, std::string> attributes;
    bool has_usb_parent = false;
    std::map<std::string, std::string> parent_attributes;
};

// Counts contexts, enumerations and devices that were created and not yet released. List entries
// and USB parents are left out because they are deleted together with their owner. A value back at
// 0 means that the counted objects have been given back.
int live_objects = 0;

// Reads the file anew on each call, so a change to the file or to the environment variable shows
// at the next scan or lookup. An unset variable or a file that cannot be opened gives an empty
// list.
std::vector<FakeDevice> LoadDevices() {
    std::vector<FakeDevice> devices;
    const char* path = getenv("FAKE_UDEV_DEVICES");
    if (path == nullptr) {
        return devices;
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t bar = line.find('|', start);
            // The last field has no bar after it, and npos as the length takes the rest of the
            // line. "a|b" gives "a" (start 0, length 1), then "b" (start 2, to the end).
            fields.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
            if (bar == std::string::npos) {
                break;
            }
            start = bar + 1;
        }
        // The path and the subsystem are required; a line with fewer fields is skipped.
        if (fields.size() < 2) {
            continue;
        }
        FakeDevice device;
        device.syspath = fields[0];
        device.subsystem = fields[1];
        // The subsystem is also offered as a property, as udev does. A later P:SUBSYSTEM field
        // would replace it.
        device.properties["SUBSYSTEM"] = fields[1];
        for (size_t i = 2; i < fields.size(); ++i) {
            const std::string& field = fields[i];
            if (field.size() < 2 || field[1] != ':') {
                continue;
            }
            std::string rest = field.substr(2);
            // Splitting at the first '=' lets a value contain further ones. "U:idVendor=1a2b"
            // gives the name "idVendor" and the value "1a2b"; without '=' the whole rest is the
            // name and the value is empty.
            size_t equals = rest.find('=');
            std::string name = rest.substr(0, equals);
            std::string value = equals == std::string::npos ? "" : rest.substr(equals + 1);
            switch (field[0]) {
                case 'P':
                    device.properties[name] = value;
                    break;
                case 'A':
                    device.attributes[name] = value;
                    break;
                case 'U':
                    // Set before the name is looked at, so a bare "U:" still creates a parent.
                    device.has_usb_parent = true;
                    if (!name.empty()) {
                        device.parent_attributes[name] = value;
                    }
                    break;
                default:
                    break;
            }
        }
        devices.push_back(device);
    }
    return devices;
}

}  // namespace

struct udev {
    int unused = 0;
};

// Entries are chained through `next` for the caller to walk, while the enumeration's vector owns
// them.
struct udev_list_entry {
    std::string name;
    udev_list_entry* next = nullptr;
};

// Collects the filters first; the scan then applies them and fills `entries`. Filters added after
// a scan do not affect the entries already found.
struct udev_enumerate {
    std::vector<std::string> subsystems;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<udev_list_entry*> entries;
};

// Holds its own copy of the device data, so the strings handed out stay valid until the device is
// released, even if the device file changes. `is_parent` marks an object that its child owns.
struct udev_device {
    FakeDevice data;
    udev_device* parent = nullptr;
    bool is_parent = false;
};

extern "C" {

// Not part of udev's interface: it lets a test look up the count of unreleased objects. Default
// visibility keeps the symbol exported, and so findable by dlsym, even in a build that hides
// symbols by default.
__attribute__((visibility("default"))) int fake_udev_live_objects() {
    return live_objects;
}

__attribute__((visibility("default"))) udev* udev_new() {
    ++live_objects;
    return new udev;
}

__attribute__((visibility("default"))) udev* udev_unref(udev* context) {
    if (context != nullptr) {
        --live_objects;
        delete context;
    }
    return nullptr;
}

__attribute__((visibility("default"))) udev_enumerate* udev_enumerate_new(udev*) {
    ++live_objects;
    return new udev_enumerate;
}

// Deletes the entries too, so list entries and the names obtained from them are invalid
// afterwards.
__attribute__((visibility("default"))) udev_enumerate* udev_enumerate_unref(
    udev_enumerate* enumeration) {
    if (enumeration != nullptr) {
        --live_objects;
        for (udev_list_entry* entry : enumeration->entries) {
            delete entry;
        }
        delete enumeration;
    }
    return nullptr;
}

__attribute__((visibility("default"))) int udev_enumerate_add_match_subsystem(
    udev_enumerate* enumeration, const char* subsystem) {
    enumeration->subsystems.push_back(subsystem);
    return 0;
}

__attribute__((visibility("default"))) int udev_enumerate_add_match_sysattr(
    udev_enumerate* enumeration, const char* name, const char* value) {
    enumeration->attributes.emplace_back(name, value);
    return 0;
}

// A device passes if it matches one of the wanted subsystems and all of the wanted attributes; an
// empty filter lets everything through. With subsystems "tty" and "net" and one attribute, a tty
// or net device needs that attribute with exactly that value. Only the device's own A: attributes
// are compared, not those of its USB parent. A second scan appends to the entries of the first.
__attribute__((visibility("default"))) int udev_enumerate_scan_devices(
    udev_enumerate* enumeration) {
    for (const FakeDevice& device : LoadDevices()) {
        bool subsystem_ok = enumeration->subsystems.empty();
        for (const std::string& wanted : enumeration->subsystems) {
            subsystem_ok = subsystem_ok || wanted == device.subsystem;
        }
        bool attributes_ok = true;
        for (const auto& [name, value] : enumeration->attributes) {
            auto found = device.attributes.find(name);
            attributes_ok = attributes_ok && found != device.attributes.end() &&
                            found->second == value;
        }
        if (!subsystem_ok || !attributes_ok) {
            continue;
        }
        auto* entry = new udev_list_entry{device.syspath, nullptr};
        // The previous last entry must be linked before the new one is pushed, while back() still
        // refers to it.
        if (!enumeration->entries.empty()) {
            enumeration->entries.back()->next = entry;
        }
        enumeration->entries.push_back(entry);
    }
    return 0;
}

__attribute__((visibility("default"))) udev_list_entry* udev_enumerate_get_list_entry(
    udev_enumerate* enumeration) {
    return enumeration->entries.empty() ? nullptr : enumeration->entries.front();
}

__attribute__((visibility("default"))) udev_list_entry* udev_list_entry_get_next(
    udev_list_entry* entry) {
    return entry->next;
}

__attribute__((visibility("default"))) const char* udev_list_entry_get_name(
    udev_list_entry* entry) {
    return entry->name.c_str();
}

// Takes the first line with this path. An unknown path gives null and leaves the object count
// unchanged.
__attribute__((visibility("default"))) udev_device* udev_device_new_from_syspath(
    udev*, const char* syspath) {
    for (const FakeDevice& device : LoadDevices()) {
        if (device.syspath == syspath) {
            ++live_objects;
            return new udev_device{device, nullptr, false};
        }
    }
    return nullptr;
}

__attribute__((visibility("default"))) udev_device* udev_device_get_parent_with_subsystem_devtype(
    udev_device* device, const char* subsystem, const char* devtype) {
    // The only ancestor offered is the one of subsystem "usb" and type "usb_device"; a request for
    // another kind gets null, as does a device without U: fields.
    if (!device->data.has_usb_parent || strcmp(subsystem, "usb") != 0 ||
        strcmp(devtype, "usb_device") != 0) {
        return nullptr;
    }
    // Made on the first request and kept, so repeated calls return the same pointer. It is not
    // added to the object count, since the caller does not release it.
    if (device->parent == nullptr) {
        FakeDevice parent;
        parent.syspath = device->data.syspath + "/..";
        parent.subsystem = "usb";
        parent.attributes = device->data.parent_attributes;
        device->parent = new udev_device{parent, nullptr, true};
    }
    return device->parent;
}

__attribute__((visibility("default"))) udev_device* udev_device_unref(udev_device* device) {
    // A parent passed in by mistake is left alone: its child deletes it, and deleting it here as
    // well would free it twice.
    if (device != nullptr && !device->is_parent) {
        --live_objects;
        delete device->parent;
        delete device;
    }
    return nullptr;
}

__attribute__((visibility("default"))) const char* udev_device_get_sysattr_value(
    udev_device* device, const char* name) {
    // A missing attribute gives null, while one listed with an empty value gives "". The text
    // belongs to the device and ends with it.
    auto found = device->data.attributes.find(name);
    return found == device->data.attributes.end() ? nullptr : found->second.c_str();
}

__attribute__((visibility("default"))) const char* udev_device_get_property_value(
    udev_device* device, const char* name) {
    auto found = device->data.properties.find(name);
    return found == device->data.properties.end() ? nullptr : found->second.c_str();
}

}  // extern "C"
