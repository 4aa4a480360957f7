// Owner-only files: the register holds national ID numbers, so its folders
// are 0700 and its files 0600, for this user alone.
#pragma once

#include <filesystem>

namespace helin::platform {

// From now on this process makes every new file and folder owner-only
// (umask 077): the register, its write-ahead log, the start log, uploads
// and backups alike, whichever module writes them.
void keep_new_files_private();

// Makes `dir` with its parents when missing and sets `dir` itself to 0700.
// Errors are ignored: the caller's own use of the folder reports them.
void make_private_dir(const std::filesystem::path& dir);

// `dir` and every folder below it 0700, every file below it 0600; links
// are not followed. Errors are ignored.
void make_private_tree(const std::filesystem::path& dir);

// Sets the file to 0600 when it exists (a link is left alone).
void make_private_file(const std::filesystem::path& file);

}  // namespace helin::platform
