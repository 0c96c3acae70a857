// Fuzzes the loop's head scanner as the loop drives it: the bytes of a head
// arrive in pieces of any length, and each piece resumes the scan where the
// last one stopped. Whatever the cut, the resumed scan must say what one scan
// of the same bytes says: the same state, the same end of a complete head,
// the same answer to whether a request has begun. The first two bytes of the
// input seed the lengths of the pieces; the rest is the head.
#include "FuzzSupport.h"
#include "RequestHeadScanner.h"

#include <cstddef>
#include <cstdint>

using fuzzsupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t seed = static_cast<uint32_t>(data[0]) << 8 | data[1];
    const char* head = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;

    RequestHeadScanner whole;
    const RequestHeadScanner::State once = whole.Scan(head, length);

    RequestHeadScanner resumed;
    RequestHeadScanner::State state = RequestHeadScanner::State::NeedMore;
    size_t gathered = 0;
    do
    {
        // Pieces of 0 to 63 bytes, mostly short, as a trickling client sends them.
        seed = seed * 1103515245u + 12345u;
        const size_t piece = (seed >> 16) % 64 >> ((seed >> 24) % 4);
        gathered = gathered + piece < length ? gathered + piece : length;
        state = resumed.Scan(head, gathered);
    } while (state == RequestHeadScanner::State::NeedMore && gathered < length);

    Check(state == once);
    Check(resumed.HasRequest() == whole.HasRequest());
    if (state == RequestHeadScanner::State::Complete)
        Check(resumed.End() == whole.End());
    return 0;
}
