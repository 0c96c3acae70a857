// Whole-file load and save by name: the one place that opens, sizes, reads all
// of, writes all of and closes such a file. Each caller turns the Result into
// its own answer (a false, a thrown code) and owns the block it allocated.
#pragma once

#include <cstddef>

class WholeFile
{
public:
    // The one size cap of whole-file loads: 2^31 - 1 bytes. Strings keep their
    // length, and the gzip reader its input position, in a signed 32-bit count,
    // so nothing larger could be held; refusing it before reading also bounds
    // what one load can cost.
    static constexpr long long SIZE_LIMIT = 0x7FFFFFFF;

    enum class Result
    {
        OK,
        NO_PATH,       // a null or empty path
        NOT_OPENED,    // missing, not allowed, or no plain file (directory, device, pipe)
        TOO_LARGE,     // above SIZE_LIMIT
        NO_MEMORY,     // the allocator gave no block
        SHORT_READ,    // fewer bytes arrived than the file's size
        NOT_WRITTEN,   // a byte did not reach the file, or closing it failed
    };

    // A new block of size bytes (size > 0), or null; Release gives it back.
    typedef void* (*Allocate)(size_t size);
    typedef void (*Release)(void* block);

    // Reads a whole plain file, opened close-on-exec and never waiting on a
    // pipe or device (those are refused). On OK, block and size are the
    // content, now the caller's: null and 0 for an empty file, for which
    // nothing is allocated. On any other result they are null and 0 and
    // nothing stays allocated.
    static Result Load(const char* path, Allocate allocate, Release release, void*& block, size_t& size);

    // Creates or empties the file (permissions 0666 less the umask, as fopen
    // makes them), opened close-on-exec, and writes all size bytes; OK only
    // when every byte was written and the file closed cleanly. Size 0 leaves
    // an empty file.
    static Result Save(const char* path, const void* data, size_t size);
};
