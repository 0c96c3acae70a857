// Whole files through open/fstat/read and open/write/close: no stdio buffer
// between the caller's block and the file, so a failed write shows at once.
#include "WholeFile.h"

#include "FileReader.h"
#include "FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

WholeFile::Result WholeFile::Load(const char* path, Allocate allocate, Release release, void*& block, size_t& size)
{
    block = nullptr;
    size = 0;
    if (!path || !*path)
        return Result::NO_PATH;
    FileReader reader;
    if (!reader.Open(path))
        return Result::NOT_OPENED;
    const long long length = reader.GetStatus().size;
    if (length > SIZE_LIMIT)
        return Result::TOO_LARGE;
    if (length <= 0)
        return Result::OK;

    void* data = allocate(static_cast<size_t>(length));
    if (!data)
        return Result::NO_MEMORY;
    char* p = static_cast<char*>(data);
    long long got = 0;
    while (got < length)
    {
        long long n = reader.Read(p + got, length - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got != length)
    {
        release(data);
        return Result::SHORT_READ;
    }
    block = data;
    size = static_cast<size_t>(length);
    return Result::OK;
}

WholeFile::Result WholeFile::Save(const char* path, const void* data, size_t size)
{
    if (!path || !*path)
        return Result::NO_PATH;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return Result::NOT_OPENED;
    bool ok = size == 0 || (data && FileSystem::WriteAll(fd, data, size));
    // Some file systems report a lost write only here.
    if (close(fd) != 0)
        ok = false;
    return ok ? Result::OK : Result::NOT_WRITTEN;
}
