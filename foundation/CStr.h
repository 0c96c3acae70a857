// The system's string: an owned NUL-terminated byte buffer of exactly length + 1
// bytes (null when empty) and a 32-bit length. Binary data may hold NUL bytes.
#pragma once

#include <cstdarg>
#include <cstddef>

class CStr
{
public:
    // Public on purpose: callers hand the pointer to C functions and fill the
    // buffer after SetLength.
    char* m_pText = nullptr;
    int m_nLength = 0;

    CStr() = default;
    CStr(const char* s);
    CStr(const CStr& other);
    CStr(CStr&& other) noexcept;
    ~CStr();
    CStr& operator=(const CStr& other);
    CStr& operator=(CStr&& other) noexcept;
    CStr& operator=(const char* s);

    // Access.
    const char* GetText() const { return m_pText; }      // may be null
    const char* Str() const { return m_pText ? m_pText : ""; }  // never null
    char* GetBuffer() { return m_pText; }
    int GetLength() const { return m_nLength; }
    bool IsEmpty() const { return !m_pText || !*m_pText; }

    // Lifetime and assignment.
    void Assign(const char* s);
    void Assign(const char* s, int length);   // binary-safe copy of length bytes
    void Empty();
    void SetLength(int n);
    char GetAt(int i) const;

    // Concatenation.
    void Append(const char* s);
    void Append(const char* s, int length);
    void AppendChar(char c);
    void AppendInt(int v);
    void AppendFloat(float v);
    CStr operator+(const CStr& other) const;
    CStr operator+(const char* s) const;
    CStr operator+(int v) const;

    // Comparison: 1 (different) whenever either side is empty.
    int Compare(const char* s) const;
    int CompareN(const char* s, int n) const;
    int ComparePrefix(const char* s, int n) const;
    int CompareNoCase(const char* s) const;
    int CompareNoCaseN(const char* s, int n) const;
    int CompareNoCasePrefix(const char* s, int n) const;

    // Search.
    int Find(const char* p) const;
    int FindNoCase(const char* p) const;
    int FindChar(char c) const;
    int ReverseFindChar(char c) const;

    // Substrings and words.
    CStr Mid(int start) const;
    CStr Mid(int start, int count) const;
    CStr Left(int n) const;
    CStr GetWord(int n) const;
    int CountWords() const;

    // Numbers.
    int ToInt() const;
    double ToDouble() const;
    float ToFloat() const;
    void AssignInt(int v);
    void AssignFloat(float v);
    static CStr FormatFloat(const char* fmt, float v);

    // Case (ASCII letters only).
    void MakeLower();
    void MakeUpper();
    CStr ToLower() const;
    CStr ToUpper() const;

    // Replacement: first occurrence only.
    bool Replace(const char* pattern, const char* text);
    bool Remove(const char* pattern);
    int ReplaceChar(char from, char to);
    int RemoveChar(int c);

    // Formatting through our own engine.
    void Format(const char* fmt, ...);
    void FormatV(const char* fmt, va_list args);

    // Text transformations, in place.
    void UrlDecode();
    void Base64Decode();
    void Base64Encode();
    void HtmlEscape();
    int CrLfToLf();
    int LfToCrLf();

    // Paths and file names. A separator of 0 means the platform's.
    bool NormalizePath(char separator);
    void StripFileName();
    CStr GetFileName() const;
    CStr GetExtension() const;
    void SetExtension(const char* ext);
    void SetExtension(const CStr& ext);
    void SetTrailingBackslash(bool add);
    void GetCurrentDirectory(bool trailing);
    void GetTempPath(bool trailing);

    // Files and directories named by the string.
    // A whole plain file up to WholeFile::SIZE_LIMIT bytes; on failure the text is kept.
    bool LoadFile(const char* path);
    // Creates or empties the file; true only when every byte reached it.
    bool SaveFile(const char* path) const;
    long long GetFileSize() const;
    bool IsFile() const;
    bool IsDirectory() const;
    bool CreateDirectory() const;
    bool RemoveDirectory() const;
    bool SetCurrentDirectory() const;
    bool DeleteFile() const;
    bool MoveFile(const char* newName) const;

    // Other.
    bool WildcardMatch(const char* pattern, int n, bool noCase) const;
    void AssignRepeat(char c, int n);
    bool HasNul() const;   // true when a NUL byte lies inside the length

private:
    // A buffer of exactly length + 1 bytes with its terminator written.
    static char* NewBuffer(int length);
    // Releases the old buffer and takes over a new one of length + 1 bytes.
    void Adopt(char* buffer, int length);
    // Byte-oriented operations work over the length, so binary text that
    // starts with a NUL byte is not taken for the empty string.
    bool HasNoBytes() const { return !m_pText || m_nLength <= 0; }
};
