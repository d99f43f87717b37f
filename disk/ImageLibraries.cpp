/*
 * Loads each image library at most once per process with dlopen into a local symbol namespace,
 * looking up its functions by name into the matching struct of function pointers. The first call,
 * under std::call_once, records either success or a reason. Every later call, from any thread,
 * only reads that result, so a library that failed is not retried and gives the same reason each
 * time. No handle is kept.
 */
#include "disk/ImageLibraries.h"

#include <dlfcn.h>

#include <mutex>

namespace quenlow::disk {
namespace {

// Each library's file name, as the build found it.
#ifndef QUENLOW_LIBEWF_SONAME
#define QUENLOW_LIBEWF_SONAME "libewf.so.2"
#endif
#ifndef QUENLOW_LIBVHDI_SONAME
#define QUENLOW_LIBVHDI_SONAME "libvhdi.so.1"
#endif
#ifndef QUENLOW_LIBVMDK_SONAME
#define QUENLOW_LIBVMDK_SONAME "libvmdk.so.1"
#endif
#ifndef QUENLOW_LIBQCOW_SONAME
#define QUENLOW_LIBQCOW_SONAME "libqcow.so.1"
#endif

// One library, loaded once: its functions or the reason it could not be.
template <class Library>
struct Loaded {
    // Makes the load run once even when several threads ask at the same time.
    std::once_flag once;
    Library library;
    // Stays false when the load failed. The library's pointers may then be partly set, and load()
    // hands out no pointer to them.
    bool ok = false;
    // The failure text, kept so that every later caller gets it.
    std::string why;
};

// Opens `file` into a namespace of its own and fills `library` through `bind(handle, missing)`,
// which looks each function up and names the first one missing.
template <class Library, class Bind>
const Library* load(Loaded<Library>& loaded, const char* file, std::string* why, Bind&& bind) {
    std::call_once(loaded.once, [&] {
        // Never unloaded: readers may live until the program ends.
        void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror may return null, hence the fallback text.
            const char* text = dlerror();
            loaded.why = std::string(file) + " cannot be loaded: " + (text != nullptr ? text : "unknown reason");
            return;
        }
        std::string missing;
        // bind sets every pointer it can and names only the first lookup that failed.
        bind(handle, missing);
        if (!missing.empty()) {
            loaded.why = std::string(file) + " lacks " + missing + " (too old a version)";
            return;
        }
        loaded.ok = true;
    });
    // Read after call_once, which synchronises with the run that did the load, so ok and why are
    // complete here.
    if (!loaded.ok) {
        if (why != nullptr) *why = loaded.why;
        return nullptr;
    }
    return &loaded.library;
}

template <class Fn>
void bindOne(void* handle, Fn& fn, const char* name, std::string& missing) {
    // The void* from dlsym is cast to the exact pointer type declared in the library's struct.
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    // Only the first missing name is kept, so the message names one function.
    if (fn == nullptr && missing.empty()) missing = name;
}

// Stringises to the C name: libewf and glob give "libewf_glob". It uses the handle, l and missing
// of the enclosing lambda.
#define QUENLOW_BIND(prefix, name) bindOne(handle, l.name, #prefix "_" #name, missing)

}  // namespace

const EwfLibrary* ewfLibrary(std::string* why) {
    // One Loaded per library, a function-local static, created on the first call.
    static Loaded<EwfLibrary> loaded;
    // The lambda binds into loaded.library by reference, the object load() returns a pointer to.
    return load(loaded, QUENLOW_LIBEWF_SONAME, why, [&](void* handle, std::string& missing) {
        EwfLibrary& l = loaded.library;
        QUENLOW_BIND(libewf, glob);
        QUENLOW_BIND(libewf, glob_free);
        QUENLOW_BIND(libewf, handle_initialize);
        QUENLOW_BIND(libewf, handle_free);
        QUENLOW_BIND(libewf, handle_open);
        QUENLOW_BIND(libewf, handle_close);
        QUENLOW_BIND(libewf, handle_read_random);
        QUENLOW_BIND(libewf, handle_get_media_size);
        QUENLOW_BIND(libewf, handle_get_bytes_per_sector);
        QUENLOW_BIND(libewf, handle_get_number_of_acquiry_errors);
        QUENLOW_BIND(libewf, handle_get_acquiry_error);
        QUENLOW_BIND(libewf, handle_get_number_of_checksum_errors);
        QUENLOW_BIND(libewf, handle_get_checksum_error);
        QUENLOW_BIND(libewf, handle_set_read_zero_chunk_on_error);
        QUENLOW_BIND(libewf, error_sprint);
        QUENLOW_BIND(libewf, error_free);
    });
}

const VhdiLibrary* vhdiLibrary(std::string* why) {
    static Loaded<VhdiLibrary> loaded;
    return load(loaded, QUENLOW_LIBVHDI_SONAME, why, [&](void* handle, std::string& missing) {
        VhdiLibrary& l = loaded.library;
        QUENLOW_BIND(libvhdi, file_initialize);
        QUENLOW_BIND(libvhdi, file_free);
        QUENLOW_BIND(libvhdi, file_open);
        QUENLOW_BIND(libvhdi, file_close);
        QUENLOW_BIND(libvhdi, file_read_buffer_at_offset);
        QUENLOW_BIND(libvhdi, file_get_media_size);
        QUENLOW_BIND(libvhdi, file_get_disk_type);
        QUENLOW_BIND(libvhdi, error_sprint);
        QUENLOW_BIND(libvhdi, error_free);
    });
}

const VmdkLibrary* vmdkLibrary(std::string* why) {
    static Loaded<VmdkLibrary> loaded;
    return load(loaded, QUENLOW_LIBVMDK_SONAME, why, [&](void* handle, std::string& missing) {
        VmdkLibrary& l = loaded.library;
        QUENLOW_BIND(libvmdk, handle_initialize);
        QUENLOW_BIND(libvmdk, handle_free);
        QUENLOW_BIND(libvmdk, handle_open);
        QUENLOW_BIND(libvmdk, handle_open_extent_data_files);
        QUENLOW_BIND(libvmdk, handle_close);
        QUENLOW_BIND(libvmdk, handle_read_buffer_at_offset);
        QUENLOW_BIND(libvmdk, handle_get_media_size);
        QUENLOW_BIND(libvmdk, handle_get_parent_content_identifier);
        QUENLOW_BIND(libvmdk, error_sprint);
        QUENLOW_BIND(libvmdk, error_free);
    });
}

const QcowLibrary* qcowLibrary(std::string* why) {
    static Loaded<QcowLibrary> loaded;
    return load(loaded, QUENLOW_LIBQCOW_SONAME, why, [&](void* handle, std::string& missing) {
        QcowLibrary& l = loaded.library;
        QUENLOW_BIND(libqcow, file_initialize);
        QUENLOW_BIND(libqcow, file_free);
        QUENLOW_BIND(libqcow, file_open);
        QUENLOW_BIND(libqcow, file_close);
        QUENLOW_BIND(libqcow, file_read_buffer_at_offset);
        QUENLOW_BIND(libqcow, file_get_media_size);
        QUENLOW_BIND(libqcow, file_get_encryption_method);
        QUENLOW_BIND(libqcow, file_get_utf8_backing_filename_size);
        QUENLOW_BIND(libqcow, file_get_utf8_backing_filename);
        QUENLOW_BIND(libqcow, file_set_parent_file);
        QUENLOW_BIND(libqcow, error_sprint);
        QUENLOW_BIND(libqcow, error_free);
    });
}

}  // namespace quenlow::disk
