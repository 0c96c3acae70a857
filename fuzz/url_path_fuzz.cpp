// Fuzzes the request path's road: decoding the percent escapes once, then
// normalising. A decoded path never holds a NUL, a control byte or '\'; a
// normalised one holds no empty, "." or ".." segment; encoding a decoded path
// and decoding it again gives it back.
#include "Ascii.h"
#include "CStr.h"
#include "FuzzSupport.h"
#include "UrlPath.h"

#include <cstddef>
#include <cstdint>
#include <string>

using fuzzsupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CStr path;
    path.Assign(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (!DecodeUrlPath(path))
        return 0;
    const std::string decoded(path.Str(), static_cast<size_t>(path.GetLength()));
    for (char c : decoded)
        Check(!Ascii::IsControl(c) && c != '\\' && c != '\0');

    std::string encoded;
    AppendEncodedUrlPath(encoded, decoded.c_str(), true);
    CStr again(encoded.c_str());
    Check(DecodeUrlPath(again));
    Check(std::string(again.Str(), static_cast<size_t>(again.GetLength())) == decoded);

    if (!path.NormalizePath('/'))
        return 0;
    const std::string normal(path.Str(), static_cast<size_t>(path.GetLength()));
    Check(normal.find("//") == std::string::npos);
    Check(normal.find("/./") == std::string::npos && normal.find("/../") == std::string::npos);
    Check(normal != "." && normal != ".." && normal.compare(0, 3, "../") != 0);
    Check(normal.size() < 3 || normal.compare(normal.size() - 3, 3, "/..") != 0);
    // A leading '/' stays; "." alone normalises to nothing.
    if (normal.empty())
        Check(decoded[0] != '/');
    else
        Check((normal[0] == '/') == (decoded[0] == '/'));
    return 0;
}
