// For tests of an entry that goes while its directory is read: makes such an
// entry (a file, a folder or a link), and removes the entries given once a
// directory's names are read and before any status is (the directory scan's
// hook), for the life of the object.
#pragma once

#include "DirectoryScan.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class RemovedAfterNames
{
public:
    explicit RemovedAfterNames(std::vector<std::string> paths)
    {
        Paths() = std::move(paths);
        DirectoryScan::SetNamesReadHook(Remove);
    }
    ~RemovedAfterNames() { DirectoryScan::SetNamesReadHook(nullptr); }
    RemovedAfterNames(const RemovedAfterNames&) = delete;
    RemovedAfterNames& operator=(const RemovedAfterNames&) = delete;

    // Makes an entry of this kind ("file", "folder" or "link", the link to a
    // name beside it) at path.
    static void Make(const std::string& kind, const std::string& path, const std::string& linkTarget = "kept.txt")
    {
        if (kind == "folder")
            std::filesystem::create_directory(path);
        else if (kind == "link")
            std::filesystem::create_symlink(linkTarget, path);
        else
            std::ofstream(path) << "x";
    }

private:
    // The hook is a plain function, so what it removes lives here.
    static std::vector<std::string>& Paths()
    {
        static std::vector<std::string> paths;
        return paths;
    }
    static void Remove(const char*)
    {
        for (const std::string& path : Paths())
            std::filesystem::remove(path);
    }
};
