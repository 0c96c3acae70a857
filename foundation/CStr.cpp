// The string object: storage (exact-size buffers, null when empty), assignment,
// concatenation, comparison, search, substrings, numbers, case, replacement and
// formatting. Text transformations, paths and files are in CStrText.cpp.
#include "CStr.h"

#include "Ascii.h"
#include "Format.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

// strlen for texts that must fit a 32-bit length.
int TextLength(const char* s)
{
    size_t n = strlen(s);
    // One below INT_MAX, so that length plus the terminator still fits an int. Append and Replace
    // hold their totals to the same limit.
    if (n > static_cast<size_t>(INT_MAX - 1))
        throw std::bad_alloc();
    return static_cast<int>(n);
}

// Case-insensitive comparison over at most n bytes (n < 0: no limit), ASCII letters folded.
int CompareNoCaseLimited(const char* a, const char* b, long long n)
{
    // A negative n leaves the loop to end at a difference or at a NUL both texts share, so both
    // must then be terminated.
    for (long long i = 0; n < 0 || i < n; i++)
    {
        // Compared as unsigned values, so bytes of 128 and above sort after ASCII whether or not
        // char is signed.
        int ca = static_cast<unsigned char>(Ascii::ToLower(a[i]));
        int cb = static_cast<unsigned char>(Ascii::ToLower(b[i]));
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
    return 0;
}

// Tries each start position in turn and returns the first byte index that matches, or -1. A null
// or empty pattern is never found. The scan stops at the first NUL, so bytes behind an embedded
// NUL are not searched.
int FindText(const char* text, const char* p, bool noCase)
{
    if (!text || !*text || !p || !*p)
        return -1;
    for (int i = 0; text[i]; i++)
    {
        int j = 0;
        if (noCase)
        {
            while (p[j] && Ascii::ToUpper(text[i + j]) == Ascii::ToUpper(p[j]))
                j++;
        }
        else
        {
            // The terminator of text differs from every pattern byte still to be matched, so this
            // stops there by itself and needs no length check.
            while (p[j] && text[i + j] == p[j])
                j++;
        }
        if (!p[j])
            return i;
    }
    return -1;
}

} // namespace

// ---------------------------------------------------------------- storage

char* CStr::NewBuffer(int length)
{
    // Widened before the addition, so even INT_MAX cannot overflow. Only the terminator is set;
    // the caller must fill the rest and then own the buffer or hand it to Adopt.
    char* p = new char[static_cast<size_t>(length) + 1];
    p[length] = 0;
    return p;
}

// ---------------------------------------------------------------- lifetime

void CStr::Adopt(char* buffer, int length)
{
    // The old text dies here. Whatever the new buffer was built from, possibly this same text,
    // must have been copied before the call. The buffer must come from new[], or be null with
    // length 0.
    delete[] m_pText;
    m_pText = buffer;
    m_nLength = length;
}

// Assign ends in Adopt, which deletes the previous pointer, so m_pText must already be null when
// this body runs.
CStr::CStr(const char* s)
{
    Assign(s);
}

// Copies by stored length rather than up to a NUL, so embedded NUL bytes survive.
CStr::CStr(const CStr& other)
{
    Assign(other.m_pText, other.m_nLength);
}

// Takes the buffer over without copying. The source must be left null, or both destructors would
// delete the same memory.
CStr::CStr(CStr&& other) noexcept
    : m_pText(other.m_pText), m_nLength(other.m_nLength)
{
    other.m_pText = nullptr;
    other.m_nLength = 0;
}

CStr::~CStr()
{
    delete[] m_pText;
}

CStr& CStr::operator=(const CStr& other)
{
    if (this != &other)
        Assign(other.m_pText, other.m_nLength);
    return *this;
}

// The self test is essential: without it, moving a string onto itself would delete its text and
// then keep the dangling pointer until it is nulled, losing the content.
CStr& CStr::operator=(CStr&& other) noexcept
{
    if (this != &other)
    {
        delete[] m_pText;
        m_pText = other.m_pText;
        m_nLength = other.m_nLength;
        other.m_pText = nullptr;
        other.m_nLength = 0;
    }
    return *this;
}

CStr& CStr::operator=(const char* s)
{
    Assign(s);
    return *this;
}

void CStr::Assign(const char* s)
{
    if (!s || !*s)
    {
        Empty();
        return;
    }
    Assign(s, TextLength(s));
}

// Takes length bytes as they are, NULs included, and does not look for a terminator. If the
// allocation throws, the old text is still in place.
void CStr::Assign(const char* s, int length)
{
    if (!s || length <= 0)
    {
        Empty();
        return;
    }
    // Build the copy before releasing the old buffer: s may point into it.
    char* p = NewBuffer(length);
    memcpy(p, s, static_cast<size_t>(length));
    Adopt(p, length);
}

void CStr::Empty()
{
    Adopt(nullptr, 0);
}

// Shortens or extends while keeping the leading bytes: "abc" set to 5 keeps 3 and gains two zero
// bytes, set to 2 it becomes "ab". A length of 0 still leaves a one-byte buffer holding the
// terminator, whereas Empty leaves a null pointer.
void CStr::SetLength(int n)
{
    if (n < 0)
        n = 0;
    char* p = NewBuffer(n);
    int keep = 0;
    if (m_pText)
    {
        keep = n < m_nLength ? n : m_nLength;
        memcpy(p, m_pText, static_cast<size_t>(keep));
    }
    // Callers fill the new bytes themselves; zero them so nothing stale can leak out.
    memset(p + keep, 0, static_cast<size_t>(n - keep));
    Adopt(p, n);
}

// An index out of range gives 0, the same answer as a stored NUL byte.
char CStr::GetAt(int i) const
{
    if (HasNoBytes() || i < 0 || i >= m_nLength)
        return 0;
    return m_pText[i];
}

// ---------------------------------------------------------------- concatenation

void CStr::Append(const char* s)
{
    if (!s || !*s)
        return;
    Append(s, TextLength(s));
}

void CStr::Append(const char* s, int length)
{
    if (!s || length <= 0)
        return;
    if (!m_pText)
    {
        Assign(s, length);
        return;
    }
    // Written as a subtraction because m_nLength + length could itself overflow before being
    // tested.
    if (length > INT_MAX - 1 - m_nLength)
        throw std::bad_alloc();
    int total = m_nLength + length;
    char* p = NewBuffer(total);
    memcpy(p, m_pText, static_cast<size_t>(m_nLength));
    memcpy(p + m_nLength, s, static_cast<size_t>(length));   // s may be our own text
    Adopt(p, total);
}

// Goes by length, so a NUL is appended as a real byte and counted.
void CStr::AppendChar(char c)
{
    Append(&c, 1);
}

void CStr::AppendInt(int v)
{
    // The longest value, -2147483648, takes 11 characters and the terminator.
    char buf[16];
    snprintf(buf, sizeof buf, "%d", v);
    Append(buf);
}

void CStr::AppendFloat(float v)
{
    char buf[40];
    snprintf(buf, 34, "%f", static_cast<double>(v));
    Append(buf);
}

CStr CStr::operator+(const CStr& other) const
{
    CStr r(*this);
    r.Append(other.m_pText, other.m_nLength);
    return r;
}

CStr CStr::operator+(const char* s) const
{
    CStr r(*this);
    r.Append(s);
    return r;
}

CStr CStr::operator+(int v) const
{
    CStr r(*this);
    r.AppendInt(v);
    return r;
}

// ---------------------------------------------------------------- comparison

int CStr::Compare(const char* s) const
{
    // An empty side always gives 1, even when both are empty, so 0 is never returned for two empty
    // strings. The other comparisons follow the same rule; callers that care must test for
    // emptiness first.
    if (IsEmpty() || !s || !*s)
        return 1;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_pText);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
    while (*a == *b && *a)
    {
        a++;
        b++;
    }
    if (*a == *b)
        return 0;
    return *a < *b ? -1 : 1;
}

// A negative n compares the whole texts, and 0 makes any two non-empty texts equal. Only the sign
// of the result has a meaning.
int CStr::CompareN(const char* s, int n) const
{
    if (IsEmpty() || !s || !*s)
        return 1;
    if (n < 0)
        return strcmp(m_pText, s);
    return strncmp(m_pText, s, static_cast<size_t>(n));
}

int CStr::ComparePrefix(const char* s, int n) const
{
    return CompareN(s, n);
}

// Returns the difference of the first unequal folded bytes, not just -1 or 1: "a" against "D"
// gives 97 - 100 = -3.
int CStr::CompareNoCase(const char* s) const
{
    if (IsEmpty() || !s || !*s)
        return 1;
    return CompareNoCaseLimited(m_pText, s, -1);
}

int CStr::CompareNoCaseN(const char* s, int n) const
{
    if (IsEmpty() || !s || !*s)
        return 1;
    return CompareNoCaseLimited(m_pText, s, n);
}

int CStr::CompareNoCasePrefix(const char* s, int n) const
{
    return CompareNoCaseN(s, n);
}

// ---------------------------------------------------------------- search

int CStr::Find(const char* p) const
{
    return FindText(m_pText, p, false);
}

int CStr::FindNoCase(const char* p) const
{
    return FindText(m_pText, p, true);
}

int CStr::FindChar(char c) const
{
    if (!m_pText)
        return -1;
    // Searches the full stored length, so unlike Find it also sees bytes behind an embedded NUL.
    // The terminator is outside the range and is not found.
    const void* hit = memchr(m_pText, static_cast<unsigned char>(c), static_cast<size_t>(m_nLength));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - m_pText) : -1;
}

// "a/b/c" searched for '/' gives 3, while "/abc" gives -1.
int CStr::ReverseFindChar(char c) const
{
    if (!m_pText)
        return -1;
    // Index 0 is never reported: callers treat a leading character as part of the name.
    for (int i = m_nLength - 1; i > 0; i--)
    {
        if (m_pText[i] == c)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------- substrings

CStr CStr::Mid(int start) const
{
    CStr r;
    if (HasNoBytes() || start < 0 || start >= m_nLength)
        return r;
    r.Assign(m_pText + start, m_nLength - start);
    return r;
}

CStr CStr::Mid(int start, int count) const
{
    CStr r;
    if (HasNoBytes() || count <= 0 || start < 0 || start >= m_nLength)
        return r;
    // Clips to what is there: Mid(3, 10) of "hello" has 5 - 3 = 2 bytes left and returns "lo".
    if (count > m_nLength - start)   // no start + count: it could overflow
        count = m_nLength - start;
    r.Assign(m_pText + start, count);
    return r;
}

// Inherits Mid's limits: n of 0 or less gives an empty string, n beyond the end the whole text.
CStr CStr::Left(int n) const
{
    return Mid(0, n);
}

// Words are runs of non-blank characters counted from 0, so word 1 of "  get  /a" is "/a". A
// missing word gives an empty string.
CStr CStr::GetWord(int n) const
{
    CStr r;
    if (IsEmpty() || n < 0)
        return r;
    int word = 0;
    int i = 0;
    while (m_pText[i])
    {
        // Relies on IsBlank being false for NUL; otherwise the scan would run past the terminator.
        while (Ascii::IsBlank(m_pText[i]))
            i++;
        if (!m_pText[i])
            break;
        int begin = i;
        while (m_pText[i] && !Ascii::IsBlank(m_pText[i]))
            i++;
        if (word == n)
        {
            r.Assign(m_pText + begin, i - begin);
            break;
        }
        word++;
    }
    return r;
}

int CStr::CountWords() const
{
    if (IsEmpty())
        return 0;
    int count = 0;
    for (int i = 0; m_pText[i]; i++)
    {
        // Counts the starts of words: a non-blank that is first or follows a blank. This agrees
        // with GetWord, whose valid indexes run from 0 to this count less one.
        if (!Ascii::IsBlank(m_pText[i]) && (i == 0 || Ascii::IsBlank(m_pText[i - 1])))
            count++;
    }
    return count;
}

// ---------------------------------------------------------------- numbers

int CStr::ToInt() const
{
    if (!m_pText)
        return 0;
    // atoi with the overflow pinned to the int range instead of undefined.
    long long v = strtoll(m_pText, nullptr, 10);
    // strtoll reads leading digits and ignores the rest, so "12abc" gives 12 and text without a
    // number 0. It saturates at its own limits, which these tests then narrow: "3000000000"
    // becomes 2147483647.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

double CStr::ToDouble() const
{
    if (!m_pText)
        return 0;
    return strtod(m_pText, nullptr);
}

float CStr::ToFloat() const
{
    double d = ToDouble();
    // Converting a double outside the float range is undefined, so such values become an infinity
    // first, as "1e39" does. A NaN fails both tests and reaches the cast.
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(d);
}

void CStr::AssignInt(int v)
{
    Empty();
    AppendInt(v);
}

void CStr::AssignFloat(float v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
    Assign(buf);
}

// fmt must consume exactly one double. It is not a literal the compiler can check, hence the
// silenced warning, so the caller answers for it.
CStr CStr::FormatFloat(const char* fmt, float v)
{
    CStr r;
    if (!fmt || !*fmt)
        return r;
    char buf[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(buf, sizeof buf, fmt, static_cast<double>(v));
#pragma GCC diagnostic pop
    r.Assign(buf);
    return r;
}

// ---------------------------------------------------------------- case

void CStr::MakeLower()
{
    // Works in place over the stored length; a null text has length 0, so the loop needs no null
    // test.
    for (int i = 0; i < m_nLength; i++)
        m_pText[i] = Ascii::ToLower(m_pText[i]);
}

void CStr::MakeUpper()
{
    for (int i = 0; i < m_nLength; i++)
        m_pText[i] = Ascii::ToUpper(m_pText[i]);
}

CStr CStr::ToLower() const
{
    CStr r(*this);
    r.MakeLower();
    return r;
}

CStr CStr::ToUpper() const
{
    CStr r(*this);
    r.MakeUpper();
    return r;
}

// ---------------------------------------------------------------- replacement

bool CStr::Replace(const char* pattern, const char* text)
{
    if (!pattern || !*pattern || !m_pText)
        return false;
    // Only the first occurrence is replaced; call again for further ones.
    const char* hit = strstr(m_pText, pattern);
    if (!hit)
        return false;
    if (!text)
        text = "";
    long long before = hit - m_pText;
    long long patternLength = static_cast<long long>(strlen(pattern));
    long long textLength = static_cast<long long>(strlen(text));
    // Computed in 64 bits so the limit can be tested before narrowing. Replacing "-" by "::" in
    // "a-b-c" gives 5 - 1 + 2 = 6 bytes, "a::b-c".
    long long total = m_nLength - patternLength + textLength;
    if (total > INT_MAX - 1)
        throw std::bad_alloc();
    // Reached when the pattern was the whole string and the replacement is empty.
    if (total <= 0)
    {
        Empty();
        return true;
    }
    // The old buffer lives until Adopt, so pattern and text may both point into this string.
    char* p = NewBuffer(static_cast<int>(total));
    memcpy(p, m_pText, static_cast<size_t>(before));
    memcpy(p + before, text, static_cast<size_t>(textLength));
    memcpy(p + before + textLength, hit + patternLength,
           static_cast<size_t>(m_nLength - before - patternLength));
    Adopt(p, static_cast<int>(total));
    return true;
}

bool CStr::Remove(const char* pattern)
{
    return Replace(pattern, "");
}

// Changes bytes in place and returns how many. The length stays as it was, even when to is NUL.
int CStr::ReplaceChar(char from, char to)
{
    int count = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        if (m_pText[i] == from)
        {
            m_pText[i] = to;
            count++;
        }
    }
    return count;
}

int CStr::RemoveChar(int c)
{
    // NUL cannot be removed this way; 0 and values outside a byte are refused.
    if (c < 1 || c > 255 || HasNoBytes())
        return 0;
    // Narrowed to char so that a value such as 200 compares equal to the stored byte where char is
    // signed.
    char ch = static_cast<char>(c);
    int count = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        if (m_pText[i] == ch)
            count++;
    }
    // Counting first gives the exact size for the new buffer and spares the allocation when
    // nothing matches.
    if (count == 0)
        return 0;
    int total = m_nLength - count;
    if (total == 0)
    {
        Empty();
        return count;
    }
    char* p = NewBuffer(total);
    int j = 0;
    for (int i = 0; i < m_nLength; i++)
    {
        if (m_pText[i] != ch)
            p[j++] = m_pText[i];
    }
    Adopt(p, total);
    return count;
}

// ---------------------------------------------------------------- formatting

void CStr::Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CStr::FormatV(const char* fmt, va_list args)
{
    // The engine fills a stack buffer that grows on the heap only for long
    // results; the text is then copied once into our own exact-size buffer.
    char initial[256];
    FormatSink sink{initial, initial, 0, 0, sizeof initial, realloc};
    try
    {
        FormatEngine(FormatSinkAppend, &sink, false, fmt, args);
    }
    catch (...)
    {
        // The engine can throw after the text has moved to the heap. That block came from realloc,
        // so it is freed here; the stack buffer must not be.
        if (sink.text && sink.text != initial)
            free(sink.text);
        throw;
    }
    // The arguments may be our own text: it is released only now. A failed
    // growth (no text) leaves the string empty.
    char* text = sink.text;
    // The length is measured up to the first NUL, so a NUL produced by the formatting ends the
    // result.
    if (text)
        Assign(text, static_cast<int>(strlen(text)));
    else
        Empty();
    if (text != initial)
        free(text);
}

// ---------------------------------------------------------------- other

void CStr::AssignRepeat(char c, int n)
{
    if (n <= 0)
    {
        Empty();
        return;
    }
    char* p = NewBuffer(n);
    memset(p, static_cast<unsigned char>(c), static_cast<size_t>(n));
    Adopt(p, n);
}

bool CStr::HasNul() const
{
    // Only the stored length is searched, so the terminator does not count.
    return m_pText && memchr(m_pText, 0, static_cast<size_t>(m_nLength)) != nullptr;
}

// Matches the text against a pattern where '*' stands for any run, even an empty one, and '?' for
// one character. A positive n limits the match to the first n bytes, any other n takes the whole
// text. An empty string matches nothing, not even "*".
bool CStr::WildcardMatch(const char* pattern, int n, bool noCase) const
{
    if (IsEmpty())
        return false;
    if (!pattern)
        pattern = "";
    const char* s = m_pText;
    size_t end = strlen(s);
    if (n > 0 && static_cast<size_t>(n) < end)
        end = static_cast<size_t>(n);
    auto same = [noCase](char a, char b) {
        return noCase ? Ascii::ToUpper(a) == Ascii::ToUpper(b) : a == b;
    };

    const char* p = pattern;
    size_t i = 0;
    // Before the first '*' there is nothing to retry, so one mismatch, or a pattern that ends
    // early, settles the answer.
    while (i < end && *p != '*')
    {
        if (*p != '?' && !same(*p, s[i]))
            return false;
        p++;
        i++;
    }
    const char* restartPattern = p;
    size_t restartSubject = i;
    // If subject is left here, p stands on a '*', so the restart points are set properly before a
    // mismatch can use them.
    while (i < end)
    {
        if (*p == '*')
        {
            // A '*' that ends the pattern takes whatever remains.
            if (!*++p)
                return true;
            restartPattern = p;
            // The first try lets the '*' take nothing and matches at i; the next one must begin a
            // character later.
            restartSubject = i + 1;
        }
        else if (*p && (*p == '?' || same(*p, s[i])))
        {
            p++;
            i++;
        }
        else
        {
            // Lets the latest '*' take one more character and retries. For "a*bc" on "abbc", "bc"
            // first fails at index 2, restarts there and matches to the end. Earlier stars need no
            // retry, since the latest can absorb any extra text.
            p = restartPattern;
            i = restartSubject++;
        }
    }
    // The subject is used up; stars left over match nothing, but any other remaining pattern
    // character means failure.
    while (*p == '*')
        p++;
    return !*p;
}
