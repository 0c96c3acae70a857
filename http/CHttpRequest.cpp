// The request record: its form fields, its target taken apart (RFC 7230
// section 5.3) into the query and the path with its normal form kept beside
// it, and the readers of its header values (Content-Type, Content-Length and
// HTTP dates, RFC 7231 section 7.1.1.1).
#include "CHttpRequest.h"

#include "Ascii.h"
#include "CSocket.h"
#include "FormFieldList.h"
#include "HttpHeaderValue.h"
#include "UrlPath.h"

#include <climits>
#include <cstring>
#include <utility>

// Turns raw request text into the fields that the server and CGI code read. TakeTarget runs on the
// target held in m_Path: it cuts off the query, decodes the rest and hands it to SetPath, which
// keeps m_Path and m_NormalPath in step; AppendToPath later extends both. An empty m_NormalPath
// marks a path that must not be served, so a caller has to look at it as well as at the results.
// The header readers are independent of each other and report bad input through their return
// values or BODY_OTHER, not by throwing.
CHttpRequest::~CHttpRequest()
{
    delete m_pFormFields;
    delete m_pSocket;
}

FormFieldList* CHttpRequest::NewFormFields()
{
    delete m_pFormFields;
    // Cleared before the allocation: if new throws, the destructor would otherwise delete the old
    // list a second time.
    m_pFormFields = nullptr;
    m_pFormFields = new FormFieldList;
    return m_pFormFields;
}

void CHttpRequest::WhenAnswerCut(std::function<void()> undo)
{
    if (!undo)
        return;
    if (!m_UndoIfCut)
    {
        m_UndoIfCut = std::move(undo);
        return;
    }
    // The earlier chain becomes the first half of a new closure, so a single member holds any
    // number of undos and runs them oldest first.
    m_UndoIfCut = [first = std::move(m_UndoIfCut), then = std::move(undo)] {
        first();
        then();
    };
}

namespace
{

// An absolute-form target ("http://host/x?q") is reduced to its path and
// query ("/x?q"); a target without a path gets "/".
CStr OriginForm(const char* target)
{
    const char* p = strstr(target, "://");
    if (!p || target[0] == '/')
        return CStr(target);
    for (const char* s = target; s < p; s++)
        if (!Ascii::IsAlpha(*s))
            return CStr(target);
    p += 3;
    while (*p && *p != '/' && *p != '?')
        p++;
    CStr origin(*p == '/' ? "" : "/");
    origin.Append(p);
    return origin;
}

}   // namespace

bool CHttpRequest::TakeTarget()
{
    CStr target = OriginForm(m_Path.Str());
    int question = target.FindChar('?');
    // The query is split off before decoding, so that an escaped "%3F" in the path does not count
    // as its start. m_Query stays undecoded.
    if (question >= 0)
    {
        m_Query = target.Mid(question + 1);
        target = target.Left(question);
    }
    CStr raw = target;
    if (!DecodeUrlPath(target))
    {
        m_Path = std::move(raw);
        m_NormalPath.Empty();
        return false;
    }
    // The result of SetPath is not passed on: true means only that decoding worked, and
    // m_NormalPath may still be empty.
    SetPath(target);
    return true;
}

bool CHttpRequest::SetPath(const CStr& decoded)
{
    m_Path = decoded;
    m_NormalPath = decoded;
    if (m_NormalPath.NormalizePath('/') && m_NormalPath.GetAt(0) == '/')
        return true;
    m_NormalPath.Empty();
    return false;
}

void CHttpRequest::AppendToPath(const CStr& name)
{
    m_Path.Append(name.Str());
    if (m_NormalPath.IsEmpty())
        return;
    // The root "/" already ends in the separator: "/" grows to "/index.html", "/docs" to
    // "/docs/index.html". m_Path gets no separator here, so it must already end in '/' for both to
    // name the same file.
    if (m_NormalPath.GetLength() > 1)
        m_NormalPath.Append("/");
    m_NormalPath.Append(name.Str());
}

namespace
{

// Separators of the media type token.
bool IsTypeSeparator(char c)
{
    return Ascii::IsSpace(c) || c == '&' || c == ';' || c == ',';
}

}   // namespace

void CHttpRequest::SetContentType(const char* value)
{
    // Everything is reset first, so a repeated line replaces the earlier one and leaves no stale
    // boundary behind.
    m_ContentType.Empty();
    m_ContentTypeHeader.Empty();
    m_Boundary.Empty();
    m_nBodyKind = BODY_OTHER;
    if (!value)
        return;
    const char* first = value;
    while (Ascii::IsSpace(*first))
        first++;
    const char* last = first + strlen(first);
    while (last > first && Ascii::IsSpace(last[-1]))
        last--;
    m_ContentTypeHeader.Assign(first, static_cast<int>(last - first));
    const char* p = value;
    while (*p && IsTypeSeparator(*p))
        p++;
    const char* start = p;
    while (*p && !IsTypeSeparator(*p))
        p++;
    m_ContentType.Assign(start, static_cast<int>(p - start));
    if (m_ContentType.Compare("application/x-www-form-urlencoded") == 0)
        m_nBodyKind = BODY_URLENCODED;
    else if (m_ContentType.Compare("multipart/form-data") == 0)
    {
        HttpHeaderValue::FindParameter(p, p + strlen(p), "boundary", m_Boundary);
        // A multipart type without a boundary stays BODY_OTHER, since its parts could not be told
        // apart.
        if (!m_Boundary.IsEmpty())
            m_nBodyKind = BODY_MULTIPART;
    }
}

int CHttpRequest::ParseContentLength(const char* value)
{
    if (!value)
        return 0;
    const char* p = value;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9')
        return 0;
    long long n = 0;
    bool tooLarge = false;
    for (; *p >= '0' && *p <= '9'; p++)
    {
        // Once the number exceeds INT_MAX it stops growing, so n cannot overflow, but the digits
        // are still consumed: "2147483648" gives -1, while "2147483648x" reaches the check below
        // and gives 0.
        if (!tooLarge)
        {
            n = n * 10 + (*p - '0');
            if (n > INT_MAX)
                tooLarge = true;
        }
    }
    while (Ascii::IsSpace(*p))
        p++;
    if (*p)
        return 0;
    return tooLarge ? -1 : static_cast<int>(n);
}

// Tells a real "0" from the 0 that ParseContentLength returns for malformed text. Size does not
// matter here: a number too large for an int still passes.
bool CHttpRequest::IsContentLength(const char* value)
{
    if (!value)
        return false;
    const char* p = value;
    while (Ascii::IsBlank(*p))
        p++;
    if (!Ascii::IsDigit(*p))
        return false;
    while (Ascii::IsDigit(*p))
        p++;
    while (Ascii::IsBlank(*p))
        p++;
    return *p == '\0';
}

namespace
{

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long DaysFromCivil(long long year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969,
    // era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080; 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// A run of digits of at most maxDigits; false when there is none.
bool ReadNumber(const char*& p, int maxDigits, int& value)
{
    int digits = 0;
    value = 0;
    while (Ascii::IsDigit(*p) && digits < maxDigits)
    {
        value = value * 10 + (*p++ - '0');
        digits++;
    }
    // A digit left over means the run was too long: "123" with maxDigits 2 fails instead of being
    // read as 12.
    return digits > 0 && !Ascii::IsDigit(*p);
}

void SkipBlanks(const char*& p)
{
    while (Ascii::IsSpace(*p))
        p++;
}

}   // namespace

time_t CHttpRequest::ParseHttpDate(const char* value)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!value)
        return 0;
    const char* p = value;
    SkipBlanks(p);
    while (*p && !Ascii::IsSpace(*p))   // the weekday
        p++;
    SkipBlanks(p);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!ReadNumber(p, 2, day))
        return 0;
    SkipBlanks(p);
    const char* name = p;
    while (Ascii::IsAlpha(*p))
        p++;
    int month = -1;
    // The length test makes the name exactly three letters, so "Sept" or an empty name leaves
    // month at -1.
    for (int i = 0; i < 12 && p - name == 3; i++)
        if (Ascii::EqualNoCase(name, months[i], 3))
            month = i;
    if (month < 0)
        return 0;
    SkipBlanks(p);
    if (!ReadNumber(p, 4, year))
        return 0;
    SkipBlanks(p);
    // Evaluation stops at the first mismatch, and each *p++ steps over the colon it has just
    // tested. Text after the seconds is not looked at.
    if (!ReadNumber(p, 2, hour) || *p++ != ':' || !ReadNumber(p, 2, minute) || *p++ != ':' ||
        !ReadNumber(p, 2, second))
        return 0;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February has 29 in the table, so the 29th needs the separate leap test. Second 60 is let
    // through for leap seconds.
    if (day < 1 || day > monthDays[month] || (month == 1 && day == 29 && !leap) || hour > 23 || minute > 59 ||
        second > 60 || year < 1970)
        return 0;
    long long days = DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day));
    // For 27 Dec 2008 10:00:00, days is 14240, giving 14240 * 86400 + 36000 = 1230372000.
    long long seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return seconds > 0 ? static_cast<time_t>(seconds) : 0;
}
