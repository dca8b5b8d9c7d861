// Writes gzip-compressed tar archives for tests: members given by name with their content, or
// links, exactly as named (so a test can also write the members a service must refuse).
// Header-only; the test executable links libarchive. Not shared between threads.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orx::test {

struct TarMember {
    TarMember(std::string name_, std::string content_, std::string symlink_to_ = "")
        : name(std::move(name_)),
          content(std::move(content_)),
          symlink_to(std::move(symlink_to_)) {}
    std::string name;
    std::string content;
    std::string symlink_to;  // when not empty, the member is a symbolic link
};

inline void write_tar_gz(const std::filesystem::path& file, const std::vector<TarMember>& members) {
    std::filesystem::create_directories(file.parent_path());
    std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(out.get());
    archive_write_set_format_pax_restricted(out.get());
    if (archive_write_open_filename(out.get(), file.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + file.string());
    for (const auto& member : members) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        if (!member.symlink_to.empty()) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), member.symlink_to.c_str());
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_size(entry.get(), 0);
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
        }
        archive_write_header(out.get(), entry.get());
        if (member.symlink_to.empty())
            archive_write_data(out.get(), member.content.data(), member.content.size());
    }
    archive_write_close(out.get());
}

}  // namespace orx::test
