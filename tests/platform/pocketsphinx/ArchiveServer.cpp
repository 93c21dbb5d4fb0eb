// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ArchiveServer.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace tolka::test {

// Builds a gzip-compressed tar in memory from path and contents pairs, writing the entries in list
// order and returning just the bytes produced.
QByteArray tarGz(const QList<QPair<QString, QByteArray>> &entries)
{
    // libarchive writes into this fixed 1 MiB block and cannot grow it, so the compressed archive
    // has to fit.
    QByteArray output(1 << 20, '\0');
    size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_open_memory(writer.get(), output.data(), size_t(output.size()), &used);
    for (const auto &[path, contents] : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        const QByteArray name = path.toUtf8();
        archive_entry_set_pathname(entry.get(), name.constData());
        // A trailing slash marks a directory: "model/" becomes a header alone and its contents are
        // ignored, while "model/a" becomes a regular file.
        if (path.endsWith(QLatin1Char('/'))) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            archive_write_header(writer.get(), entry.get());
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // The tar header carries the size ahead of the data, so it must be set before the
            // header is written.
            archive_entry_set_size(entry.get(), contents.size());
            archive_write_header(writer.get(), entry.get());
            archive_write_data(writer.get(), contents.constData(), size_t(contents.size()));
        }
    }
    // Closing flushes the gzip stream and the end-of-archive blocks, so `used` is final only after
    // this.
    archive_write_close(writer.get());
    output.truncate(qsizetype(used));
    return output;
}

} // namespace tolka::test
