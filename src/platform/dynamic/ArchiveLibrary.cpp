// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/dynamic/ArchiveLibrary.h"

#include <mutex>

namespace tolka {

// Fills one process-wide table of libarchive entry points under a once flag, then hands callers a
// pointer to that table, or null with the stored problem text. A failed load is as final as a good
// one: installing the library later changes nothing until the process restarts.
Loaded<ArchiveFunctions> loadArchive()
{
    static std::once_flag once;
    // Static because callers receive its address and go on using it after the return.
    static ArchiveFunctions functions;
    static QString problem;
    std::call_once(once, [] {
        SharedLibrary library("libarchive.so.13", QStringLiteral("libarchive"), QStringLiteral("libarchive13"));
        library.resolve(functions.read_new, "archive_read_new");
        library.resolve(functions.read_free, "archive_read_free");
        library.resolve(functions.read_support_filter_all, "archive_read_support_filter_all");
        library.resolve(functions.read_support_format_tar, "archive_read_support_format_tar");
        library.resolve(functions.read_support_format_gnutar, "archive_read_support_format_gnutar");
        library.resolve(functions.read_support_format_zip, "archive_read_support_format_zip");
        library.resolve(functions.read_open_filename, "archive_read_open_filename");
        library.resolve(functions.read_next_header, "archive_read_next_header");
        library.resolve(functions.read_data_block, "archive_read_data_block");
        library.resolve(functions.error_string, "archive_error_string");
        library.resolve(functions.entry_pathname, "archive_entry_pathname");
        library.resolve(functions.entry_pathname_utf8, "archive_entry_pathname_utf8");
        library.resolve(functions.entry_filetype, "archive_entry_filetype");
        library.resolve(functions.entry_hardlink, "archive_entry_hardlink");
        // Taken after the last resolve, and kept outside the lambda because the local library
        // object ends with it.
        problem = library.problem();
    });
    // Needs no lock: call_once returns only when the single run has finished, and nothing writes
    // these statics afterwards. A non-empty problem withholds the whole table, including entries
    // already filled.
    if (!problem.isEmpty())
        return {nullptr, problem};
    return {&functions, {}};
}

} // namespace tolka
