// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// libarchive, loaded from libarchive.so.13 at its first use and kept from
// then on. Only the functions Tolka calls are resolved; the types and
// constants come from libarchive's headers as usual.

#include "platform/dynamic/SharedLibrary.h"

#include <archive.h>
#include <archive_entry.h>

namespace tolka {

struct ArchiveFunctions {
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_read_support_filter_all) read_support_filter_all = nullptr;
    decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
    decltype(&archive_read_support_format_gnutar) read_support_format_gnutar = nullptr;
    decltype(&archive_read_support_format_zip) read_support_format_zip = nullptr;
    decltype(&archive_read_open_filename) read_open_filename = nullptr;
    decltype(&archive_read_next_header) read_next_header = nullptr;
    decltype(&archive_read_data_block) read_data_block = nullptr;
    decltype(&archive_error_string) error_string = nullptr;
    decltype(&archive_entry_pathname) entry_pathname = nullptr;
    decltype(&archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
    decltype(&archive_entry_filetype) entry_filetype = nullptr;
    decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
};

// Loads libarchive the first time it is called, from any thread; later
// calls return the same answer at once. The functions are null when
// libarchive cannot be used, and problem says why, for example
// "libarchive is not installed (Debian package libarchive13)".
Loaded<ArchiveFunctions> loadArchive();

} // namespace tolka
