#pragma once
// The image libraries of the forensic field (EWF, VHDX, VMDK, QCOW), each loaded on first
// use into a symbol namespace of its own.
//
// They cannot simply be linked together: libewf, libvhdi and libqcow each carry and export
// their own copies of libbfio, libcdata, libfdata, libuna and the other support libraries,
// of different ages, and libvmdk links the system's libbfio. Linked into one program, every
// call any of them makes into a support library goes to whichever copy the loader found
// first, so three of the four run on support code they were not built with. Loaded with
// dlopen(RTLD_LOCAL) each binds to its own copies and the program exports none.

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <string>

namespace quenlow::disk {

#define QUENLOW_IMAGE_FN(prefix, name) decltype(&prefix##_##name) name = nullptr

struct EwfLibrary {
    QUENLOW_IMAGE_FN(libewf, glob);
    QUENLOW_IMAGE_FN(libewf, glob_free);
    QUENLOW_IMAGE_FN(libewf, handle_initialize);
    QUENLOW_IMAGE_FN(libewf, handle_free);
    QUENLOW_IMAGE_FN(libewf, handle_open);
    QUENLOW_IMAGE_FN(libewf, handle_close);
    QUENLOW_IMAGE_FN(libewf, handle_read_random);
    QUENLOW_IMAGE_FN(libewf, handle_get_media_size);
    QUENLOW_IMAGE_FN(libewf, handle_get_bytes_per_sector);
    QUENLOW_IMAGE_FN(libewf, handle_get_number_of_acquiry_errors);
    QUENLOW_IMAGE_FN(libewf, handle_get_acquiry_error);
    QUENLOW_IMAGE_FN(libewf, handle_get_number_of_checksum_errors);
    QUENLOW_IMAGE_FN(libewf, handle_get_checksum_error);
    QUENLOW_IMAGE_FN(libewf, handle_set_read_zero_chunk_on_error);
    QUENLOW_IMAGE_FN(libewf, error_sprint);
    QUENLOW_IMAGE_FN(libewf, error_free);
};

struct VhdiLibrary {
    QUENLOW_IMAGE_FN(libvhdi, file_initialize);
    QUENLOW_IMAGE_FN(libvhdi, file_free);
    QUENLOW_IMAGE_FN(libvhdi, file_open);
    QUENLOW_IMAGE_FN(libvhdi, file_close);
    QUENLOW_IMAGE_FN(libvhdi, file_read_buffer_at_offset);
    QUENLOW_IMAGE_FN(libvhdi, file_get_media_size);
    QUENLOW_IMAGE_FN(libvhdi, file_get_disk_type);
    QUENLOW_IMAGE_FN(libvhdi, error_sprint);
    QUENLOW_IMAGE_FN(libvhdi, error_free);
};

struct VmdkLibrary {
    QUENLOW_IMAGE_FN(libvmdk, handle_initialize);
    QUENLOW_IMAGE_FN(libvmdk, handle_free);
    QUENLOW_IMAGE_FN(libvmdk, handle_open);
    QUENLOW_IMAGE_FN(libvmdk, handle_open_extent_data_files);
    QUENLOW_IMAGE_FN(libvmdk, handle_close);
    QUENLOW_IMAGE_FN(libvmdk, handle_read_buffer_at_offset);
    QUENLOW_IMAGE_FN(libvmdk, handle_get_media_size);
    QUENLOW_IMAGE_FN(libvmdk, handle_get_parent_content_identifier);
    QUENLOW_IMAGE_FN(libvmdk, error_sprint);
    QUENLOW_IMAGE_FN(libvmdk, error_free);
};

struct QcowLibrary {
    QUENLOW_IMAGE_FN(libqcow, file_initialize);
    QUENLOW_IMAGE_FN(libqcow, file_free);
    QUENLOW_IMAGE_FN(libqcow, file_open);
    QUENLOW_IMAGE_FN(libqcow, file_close);
    QUENLOW_IMAGE_FN(libqcow, file_read_buffer_at_offset);
    QUENLOW_IMAGE_FN(libqcow, file_get_media_size);
    QUENLOW_IMAGE_FN(libqcow, file_get_encryption_method);
    QUENLOW_IMAGE_FN(libqcow, file_get_utf8_backing_filename_size);
    QUENLOW_IMAGE_FN(libqcow, file_get_utf8_backing_filename);
    QUENLOW_IMAGE_FN(libqcow, file_set_parent_file);
    QUENLOW_IMAGE_FN(libqcow, error_sprint);
    QUENLOW_IMAGE_FN(libqcow, error_free);
};

#undef QUENLOW_IMAGE_FN

// The loaded library, or null with `why` saying what is missing. Loaded once per process;
// safe from several threads.
const EwfLibrary* ewfLibrary(std::string* why);
const VhdiLibrary* vhdiLibrary(std::string* why);
const VmdkLibrary* vmdkLibrary(std::string* why);
const QcowLibrary* qcowLibrary(std::string* why);

// A library error's text (its first line, the one that says what failed), freeing it.
template <class Library, class Error>
std::string takeError(const Library& library, Error*& error) {
    if (error == nullptr) return {};
    char text[1024] = {};
    library.error_sprint(error, text, sizeof(text));
    library.error_free(&error);
    error = nullptr;
    std::string line(text);
    if (const size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
    return line;
}

}  // namespace quenlow::disk
