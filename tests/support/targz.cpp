/*
 * Builds a gzip-compressed tar in memory by having libarchive hand its output to a callback that
 * appends to a string. Entries are written in the order given, each as a header followed by its
 * content.
 */
#include "support/targz.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace zorvent::testing {
namespace {

// Returning n tells libarchive that the whole block was taken.
la_ssize_t collect(archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return la_ssize_t(n);
}

}  // namespace

std::string BuildTarGz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A last block size of 1 keeps libarchive from padding the end of the output to a full block.
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, collect, nullptr), ARCHIVE_OK);
  const std::string zeros(1 << 20, '\0');
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, e.dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(en, e.dir ? 0755 : 0755);
    const std::uint64_t size = e.dir ? 0 : (e.zeros > 0 ? e.zeros : e.data.size());
    archive_entry_set_size(en, la_int64_t(size));
    EXPECT_EQ(archive_write_header(a, en), ARCHIVE_OK);
    if (e.zeros > 0) {
      for (std::uint64_t left = e.zeros; left > 0;) {
        // Large contents go out in pieces of at most 1 MiB, so they never sit in memory whole:
        // 2500000 zeros become 1048576, 1048576 and 402848.
        const auto n = std::size_t(std::min<std::uint64_t>(left, zeros.size()));
        archive_write_data(a, zeros.data(), n);
        left -= n;
      }
    } else if (!e.dir) {
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(en);
  }
  // Closing writes the end of the tar and flushes gzip through collect, so out is complete only
  // after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace zorvent::testing
