// CStr's operations on whole texts and on the paths and files they name: URL
// decoding, Base64, HTML escaping, line ends, path normalisation (the server's
// guard against directory escape), file-name parts, whole-file load and save.
#include "CStr.h"

#include "Ascii.h"
#include "FileSystem.h"
#include "WholeFile.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{

// Rewrites a string's whole text in place and applies the string as a path to the file system.
// Transformations that lengthen the text first count the result, then fill a fresh buffer and hand
// it to Adopt, while the decoders and NormalizePath finish through Assign. The byte
// transformations run over the length and so accept embedded NULs, whereas operations that use the
// string as a path go through UsablePath and fail on them. LoadFile and SaveFile leave the actual
// transfer to WholeFile.
const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value 0 to 63, or -1 for a byte outside the alphabet, which the decoder uses as
// its skip signal.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Digit arithmetic of URL escapes; deliberately unchecked, any byte gives some value.
int UrlDigit(char c)
{
    if (static_cast<signed char>(c) < 'A')
        return c - '0';
    // Clearing bit 0x20 folds lower case onto upper case: 'f' (0x66) becomes 0x46 = 70, and 70 -
    // 55 = 15.
    return (c & 0xDF) - 55;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Last '/' or '\' at index 1 or later, -1 when none.
int LastNameSeparator(const char* text, int length)
{
    for (int i = length - 1; i >= 1; i--)
    {
        if (IsPathSeparator(text[i]))
            return i;
    }
    return -1;
}

}   // namespace

// ---------------------------------------------------------------- text transformations

void CStr::UrlDecode()
{
    if (HasNoBytes())
        return;
    char* t = m_pText;
    int n = m_nLength;
    // Must run before the escapes are decoded, otherwise a plus sign that came from "%2B" would
    // turn into a space too.
    for (int i = 0; i < n; i++)
    {
        if (t[i] == '+')
            t[i] = ' ';
    }
    // Reading and writing share one buffer; j never passes i because an escape shrinks three
    // characters to one. "a%20b" goes from 5 bytes to 3.
    int j = 0;
    for (int i = 0; i < n;)
    {
        char c = t[i++];
        // A '%' without two characters behind it is kept as it is.
        if (c == '%' && n - i >= 2)
        {
            // Unsigned: a digit below '0' is negative, and shifting that is undefined.
            unsigned value = (static_cast<unsigned>(UrlDigit(t[i])) << 4) + static_cast<unsigned>(UrlDigit(t[i + 1]));
            c = static_cast<char>(value & 0xFF);
            i += 2;
        }
        t[j++] = c;   // a decoded NUL stays inside the length
    }
    t[j] = 0;
    if (j != n)
        Assign(t, j);
}

void CStr::Base64Decode()
{
    if (HasNoBytes())
        return;
    std::string out;
    out.reserve(static_cast<size_t>(m_nLength) / 4 * 3 + 3);
    int i = 0;
    while (i < m_nLength)
    {
        int group[4] = {0, 0, 0, 0};
        int j = 0;
        // Anything outside the alphabet, '=' included, is skipped wherever it stands.
        while (j < 4 && i < m_nLength)
        {
            int v = Base64Value(static_cast<unsigned char>(m_pText[i++]));
            if (v >= 0)
                group[j++] = v;
        }
        // Four 6-bit values make three bytes. "QQ==" yields 16 and 16 with j = 2, so the first
        // byte is 64 | 1 = 65, 'A', and only j - 1 = 1 byte is kept. A single leftover character
        // carries too few bits and yields nothing.
        unsigned char bytes[3] = {
            static_cast<unsigned char>(group[0] << 2 | group[1] >> 4),
            static_cast<unsigned char>(group[1] << 4 | group[2] >> 2),
            static_cast<unsigned char>(group[2] << 6 | group[3]),
        };
        if (j > 1)
            out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(j - 1));
    }
    Assign(out.data(), static_cast<int>(out.size()));
}

void CStr::Base64Encode()
{
    if (HasNoBytes())
        return;
    // Checked before total is computed, so that neither the encoded length nor its terminator can
    // exceed an int.
    if (m_nLength > (INT_MAX - 4) / 4 * 3)
        throw std::bad_alloc();
    // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
    int total = (m_nLength + 2) / 3 * 4;
    char* p = NewBuffer(total);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_pText);
    int o = 0;
    for (int i = 0; i < m_nLength; i += 3)
    {
        int left = m_nLength - i;
        // Packs up to three bytes into 24 bits and cuts them into four 6-bit indexes. A lone 'A'
        // gives 0x410000, whose first two indexes are both 16, hence "QQ==".
        unsigned v = static_cast<unsigned>(in[i]) << 16;
        if (left > 1)
            v |= static_cast<unsigned>(in[i + 1]) << 8;
        if (left > 2)
            v |= in[i + 2];
        p[o++] = BASE64_ALPHABET[(v >> 18) & 63];
        p[o++] = BASE64_ALPHABET[(v >> 12) & 63];
        p[o++] = left > 1 ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
        p[o++] = left > 2 ? BASE64_ALPHABET[v & 63] : '=';
    }
    // Comes last because Adopt releases the old buffer, which the loop still reads through in.
    Adopt(p, total);
}

void CStr::HtmlEscape()
{
    if (HasNoBytes())
        return;
    // Selects the bytes written as a six-character hexadecimal reference, for example '<' as
    // "&#x3c;". Both passes use this test, so the counted size and the bytes written agree.
    auto hex = [](unsigned char c) { return c == '"' || c == '&' || c == '<' || c == '>' || c >= 0x7E; };
    // 64 bits wide, since six times a large int length would overflow an int.
    long long total = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        unsigned char c = static_cast<unsigned char>(m_pText[i]);
        total += hex(c) ? 6 : c == '\'' ? 5 : 1;
    }
    // Every replacement is longer than its source byte, so an equal total means there is nothing
    // to escape.
    if (total == m_nLength)
        return;
    if (total > INT_MAX - 1)
        throw std::bad_alloc();
    static const char digits[] = "0123456789abcdef";
    char* p = NewBuffer(static_cast<int>(total));
    int o = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        unsigned char c = static_cast<unsigned char>(m_pText[i]);
        if (hex(c))
        {
            memcpy(p + o, "&#x", 3);
            p[o + 3] = digits[c >> 4];
            p[o + 4] = digits[c & 15];
            p[o + 5] = ';';
            o += 6;
        }
        else if (c == '\'')
        {
            memcpy(p + o, "&#39;", 5);
            o += 5;
        }
        else
        {
            p[o++] = static_cast<char>(c);
        }
    }
    Adopt(p, static_cast<int>(total));
}

// Turns CR LF pairs and lone CRs into LF and returns the number of CRs found, not the number of
// bytes removed. "a\r\nb\rc" has two CRs, one of them dropped, so 6 bytes become 5 and the result
// is 2.
int CStr::CrLfToLf()
{
    if (HasNoBytes())
        return 0;
    int crs = 0;
    int dropped = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        if (m_pText[i] == '\r')
        {
            crs++;
            if (i + 1 < m_nLength && m_pText[i + 1] == '\n')
                dropped++;
        }
    }
    if (crs == 0)
        return 0;
    int total = m_nLength - dropped;
    char* p = NewBuffer(total);
    int o = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        char c = m_pText[i];
        if (c == '\r')
        {
            // Only the CR is skipped; the LF behind it is copied on the next round.
            if (i + 1 < m_nLength && m_pText[i + 1] == '\n')
                continue;
            c = '\n';
        }
        p[o++] = c;
    }
    Adopt(p, total);
    return crs;
}

int CStr::LfToCrLf()
{
    // Reduces existing pairs to LF first, so they do not end up as CR CR LF. The returned count
    // therefore includes line ends that were already CR LF.
    CrLfToLf();
    if (HasNoBytes())
        return 0;
    int lfs = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        if (m_pText[i] == '\n')
            lfs++;
    }
    if (lfs == 0)
        return 0;
    // Written as a subtraction so the test itself cannot overflow; the extra 1 leaves room for the
    // terminator.
    if (lfs > INT_MAX - 1 - m_nLength)
        throw std::bad_alloc();
    int total = m_nLength + lfs;
    char* p = NewBuffer(total);
    int o = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        if (m_pText[i] == '\n')
            p[o++] = '\r';
        p[o++] = m_pText[i];
    }
    Adopt(p, total);
    return lfs;
}

// ---------------------------------------------------------------- paths and file names

bool CStr::NormalizePath(char separator)
{
    const char sep = separator ? separator : FileSystem::Separator;
    // With a NUL inside, C functions would see a shorter path than the one examined here.
    if (IsEmpty() || HasNul())
        return false;
    // Only whole "." and ".." segments are special; a name such as "a..b" is kept.
    std::vector<std::string> segments;
    int i = 0;
    while (i < m_nLength)
    {
        while (i < m_nLength && m_pText[i] == sep)
            i++;
        int begin = i;
        while (i < m_nLength && m_pText[i] != sep)
            i++;
        int length = i - begin;
        const char* name = m_pText + begin;
        if (length == 0 || (length == 1 && name[0] == '.'))
            continue;
        // Drops the segment before it: "a/b/../c" with '/' becomes "a/c". The text is not touched
        // until the whole path has been walked, so a failure leaves it unchanged.
        if (length == 2 && name[0] == '.' && name[1] == '.')
        {
            if (segments.empty())
                return false;   // climbs above its start
            segments.pop_back();
            continue;
        }
        segments.emplace_back(name, static_cast<size_t>(length));
    }
    std::string out;
    // Keeps an absolute path absolute; repeated and trailing separators disappear, so "/a//b/"
    // becomes "/a/b".
    if (m_pText[0] == sep)
        out += sep;
    for (size_t k = 0; k < segments.size(); k++)
    {
        if (k)
            out += sep;
        out += segments[k];
    }
    // Normalising only ever removes characters, so an equal length means the text is already in
    // its final form.
    if (out.size() != static_cast<size_t>(m_nLength))
        Assign(out.data(), static_cast<int>(out.size()));
    return true;
}

void CStr::StripFileName()
{
    if (IsEmpty())
        return;
    // The separator goes along with the name: "dir/file.txt" becomes "dir". Without a separator
    // the whole text counts as the name and is cleared.
    int sep = LastNameSeparator(m_pText, m_nLength);
    if (sep < 0)
        Empty();
    else
        SetLength(sep);
}

CStr CStr::GetFileName() const
{
    if (IsEmpty())
        return CStr();
    int sep = LastNameSeparator(m_pText, m_nLength);
    return sep < 0 ? *this : Mid(sep + 1);
}

CStr CStr::GetExtension() const
{
    if (IsEmpty())
        return CStr();
    int dot = ReverseFindChar('.');   // a leading dot does not start an extension
    return dot < 0 ? CStr() : Mid(dot + 1);
}

void CStr::SetExtension(const char* ext)
{
    if (IsEmpty())
        return;
    // Copied first: ext may point into our own buffer.
    std::string extension = ext ? ext : "";
    int dot = m_nLength - 1;
    while (dot >= 0 && m_pText[dot] != '.')
        dot--;
    if (dot < 0)
    {
        AppendChar('.');
        Append(extension.c_str());
        return;
    }
    if (!extension.empty())
    {
        // Keeps the dot, so ext is given without one: "a.txt" with "md" is cut to "a." and becomes
        // "a.md".
        SetLength(dot + 1);
        Append(extension.c_str());
    }
    else if (dot == 0)
    {
        Empty();
    }
    else
    {
        SetLength(dot);
    }
}

void CStr::SetExtension(const CStr& ext)
{
    SetExtension(ext.m_pText);
}

void CStr::SetTrailingBackslash(bool add)
{
    if (IsEmpty())
        return;
    // Tests and adds the platform's separator, whatever the method's name suggests.
    bool has = m_pText[m_nLength - 1] == FileSystem::Separator;
    if (add && !has)
        AppendChar(FileSystem::Separator);
    else if (!add && has && m_nLength > 1)
        SetLength(m_nLength - 1);
}

void CStr::GetCurrentDirectory(bool trailing)
{
    std::string path;
    if (!FileSystem::GetCurrentDirectory(path))
    {
        // Clears the text so that a failed query cannot leave an earlier path behind.
        Empty();
        return;
    }
    Assign(path.c_str());
    SetTrailingBackslash(trailing);
}

void CStr::GetTempPath(bool trailing)
{
    std::string path;
    if (!FileSystem::GetTempDirectory(path))
    {
        Empty();
        return;
    }
    Assign(path.c_str());
    SetTrailingBackslash(trailing);
}

// ---------------------------------------------------------------- files and directories

namespace
{

// A string's buffer holds one byte more, for the terminator.
void* NewTextBlock(size_t size)
{
    // Returns null instead of throwing when memory runs out; the array form matches the delete[]
    // in DeleteTextBlock.
    return new (std::nothrow) char[size + 1];
}

void DeleteTextBlock(void* block)
{
    delete[] static_cast<char*>(block);
}

// A string usable as a path: not empty and without a NUL that would cut it short.
bool UsablePath(const CStr& s)
{
    return !s.IsEmpty() && !s.HasNul();
}

} // namespace

bool CStr::LoadFile(const char* path)
{
    void* block = nullptr;
    size_t size = 0;
    // Returning before Adopt is what preserves the old text on failure.
    if (WholeFile::Load(path, NewTextBlock, DeleteTextBlock, block, size) != WholeFile::Result::OK)
        return false;
    char* text = static_cast<char*>(block);
    if (text)
        text[size] = 0;
    // The size cap keeps every file within a 32-bit length.
    Adopt(text, static_cast<int>(size));
    return true;
}

bool CStr::SaveFile(const char* path) const
{
    // A null or empty string saves as zero bytes, which still creates or empties the file.
    const size_t length = m_nLength > 0 ? static_cast<size_t>(m_nLength) : 0;
    return WholeFile::Save(path, m_pText, length) == WholeFile::Result::OK;
}

long long CStr::GetFileSize() const
{
    FileStatus status;
    // An unusable path or a failed status query also gives 0, so the result alone does not tell a
    // missing file from an empty one.
    if (!UsablePath(*this) || !FileSystem::GetStatus(m_pText, status))
        return 0;
    return status.size;
}

bool CStr::IsFile() const
{
    FileStatus status;
    // True for whatever exists and is not a directory.
    return UsablePath(*this) && FileSystem::GetStatus(m_pText, status) && !status.isDirectory;
}

bool CStr::IsDirectory() const
{
    FileStatus status;
    return UsablePath(*this) && FileSystem::GetStatus(m_pText, status) && status.isDirectory;
}

bool CStr::CreateDirectory() const
{
    return UsablePath(*this) && FileSystem::CreateDirectory(m_pText);
}

bool CStr::RemoveDirectory() const
{
    return UsablePath(*this) && FileSystem::RemoveDirectory(m_pText);
}

bool CStr::SetCurrentDirectory() const
{
    return UsablePath(*this) && FileSystem::SetCurrentDirectory(m_pText);
}

bool CStr::DeleteFile() const
{
    return UsablePath(*this) && FileSystem::DeleteFile(m_pText);
}

bool CStr::MoveFile(const char* newName) const
{
    return UsablePath(*this) && newName && *newName && FileSystem::MoveFile(m_pText, newName);
}
