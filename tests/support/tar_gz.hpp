#pragma once
// Release archives for tests, written with libarchive exactly as given.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace zelko::testing {

// One entry of a test archive. `data` is a file's contents or a link's target.
struct Entry {
  Entry(std::string path_, unsigned type_ = AE_IFREG, unsigned perm_ = 0644, std::string data_ = {},
        std::string hardlink_ = {}, la_int64_t sparse_size_ = 0)
      : path(std::move(path_)), type(type_), perm(perm_), data(std::move(data_)),
        hardlink(std::move(hardlink_)), sparse_size(sparse_size_) {}
  std::string path;
  unsigned type;
  unsigned perm;
  std::string data;
  std::string hardlink;    // when set, a hard link to this path
  la_int64_t sparse_size;  // when set, a sparse file this long holding `data` at its start
};

inline Entry program() { return {"bin/zelko-desktop", AE_IFREG, 0755, "#!/bin/sh\necho new\n"}; }

inline la_ssize_t append_to_vector(archive*, void* out, const void* bytes, size_t size) {
  const auto* begin = static_cast<const std::byte*>(bytes);
  static_cast<std::vector<std::byte>*>(out)->insert(static_cast<std::vector<std::byte>*>(out)->end(),
                                                    begin, begin + size);
  return static_cast<la_ssize_t>(size);
}

// A .tar.gz of `entries`, written as given: the writer neither cleans nor refuses paths.
inline std::vector<std::byte> tar_gz(const std::vector<Entry>& entries) {
  std::vector<std::byte> out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_set_bytes_in_last_block(writer, 1);
  EXPECT_EQ(archive_write_open2(writer, &out, nullptr, append_to_vector, nullptr, nullptr), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    archive_entry_set_mtime(entry, 1765750000, 0);
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.data.c_str());
    const bool has_data = e.type == AE_IFREG && e.hardlink.empty();
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.data.size()) : 0);
    if (e.sparse_size != 0) {
      archive_entry_set_size(entry, e.sparse_size);
      archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(e.data.size()));
    }
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    if (has_data) archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

}  // namespace zelko::testing
