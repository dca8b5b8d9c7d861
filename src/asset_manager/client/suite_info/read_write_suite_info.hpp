// Reads a suite's "SuiteInfo" file into its settings, and writes settings back as such a file.
// Holds only the file's path; safe from any thread (two writers of one file: the last one wins).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "asset_manager/client/suite_info/suite_info_dict.hpp"
#include "common/files/path_style.hpp"

namespace orx::asset_manager {

class ReadWriteSuiteInfo {
  public:
    explicit ReadWriteSuiteInfo(std::filesystem::path path) : suite_info_path(std::move(path)) {}

    // The file's settings. Throws UnableToLoadSuiteInfoException "The QRT suite information
    // file: {path} does not exist" or "Unable to parse the QRT suite information: {path}";
    // text_file::TextFileError when the file cannot be read and text_file::TextEncodingError when
    // it is not UTF-8.
    SuiteInfoDict get_suite_info_dict() const;

    // Writes the settings as a SuiteInfo file: UTF-8 with a byte-order mark, one line
    // "{key = value; key = value; }" whose values keep their own line breaks, written as the
    // platform's line end. The old file is replaced whole or not at all. Throws (nothing
    // written) UnableToLoadSuiteInfoException "Unable to write the QRT suite information: {path}"
    // when the text would read back as other settings (see render), text_file::TextEncodingError
    // when a key or value is not UTF-8; text_file::TextFileError when the file cannot be written.
    static void write_to_file(const SuiteInfoDict& suite_info_dict,
                              const std::filesystem::path& output_path,
                              path_style::PathStyle style = path_style::host_path_style());

    // The settings of a SuiteInfo file's bytes; `path` names the file in messages. Throws as
    // get_suite_info_dict does (but for the missing file).
    static SuiteInfoDict parse(std::string_view bytes, const std::filesystem::path& path);
    // The text write_to_file writes (before the byte-order mark and the line ends). Throws
    // UnableToLoadSuiteInfoException when that text would not read back as the same settings:
    // the form has no escapes, so a value whose quotes fall otherwise than the reader's rules
    // expect (a lone quote before "; ", say) would hide the settings after it.
    static std::string render(const SuiteInfoDict& suite_info_dict);

    const std::filesystem::path suite_info_path;
};

}  // namespace orx::asset_manager
