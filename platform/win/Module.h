// This module's file, the folders around it, its version strings, and the
// few file-system queries the driver makes.
#pragma once

#include <string>
#include <string_view>

// Full path of the file that holds this code (the shared library, or the
// program when linked statically), from dladdr; "" when unknown.
std::string GetModuleFilePath();
// The folder of GetModuleFilePath(), without a trailing "/".
std::string GetModuleFolder();
// A string of this module's version block: "CompanyName" = "Orvane",
// "Comments", "FileDescription", "FileVersion", "InternalName",
// "OriginalFilename", "ProductName", "ProductVersion"; "" for other keys.
std::string GetModuleVersionString(std::string_view key);
// The same for a file: this module's strings when `file` is this module's file
// (or empty), "" for any other file (no other file carries a version block).
std::string GetFileVersionString(std::string_view file, std::string_view key);
// The process's current directory; "" when unknown.
std::string GetCurrentDirectoryString();
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
