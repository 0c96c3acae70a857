// The focus of this file is the request record's reading of HTTP dates ("If-Modified-Since").
#include "CHttpRequest.h"

#include <gtest/gtest.h>

// Runs a table of date texts through ParseHttpDate and expects seconds since 1970 GMT: a leading
// blank and any letter case still read, while other layouts, missing seconds and impossible days
// or hours give 0.
TEST(RequestDate, ReadsTheHttpDateFormOnly)
{
    struct Case
    {
        const char* text;
        // Since 0 means refused, the earliest date here is one second past the epoch, giving 1;
        // the 2099 row, 4102444799, needs more than a signed 32-bit time_t.
        time_t seconds;
    } cases[] = {
        {"Sat, 27 Dec 2008 10:00:00 GMT", 1230372000},
        {"Tue, 06 May 2008 08:49:37 GMT", 1210063777},
        {" sat, 27 DEC 2008 10:00:00 gmt", 1230372000},
        {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Fri, 31 Dec 2099 23:59:59 GMT", 4102444799},
        {"Sun, 29 Feb 2009 12:00:00 GMT", 0},   // no such day
        {"Sat, 32 Dec 2008 10:00:00 GMT", 0},
        {"Sat, 27 Dek 2008 10:00:00 GMT", 0},
        {"Sat, 27 December 2008 10:00:00 GMT", 0},
        {"Sat, 27 Dec 2008 24:00:00 GMT", 0},
        {"Sat, 27 Dec 2008 10:00 GMT", 0},
        {"Saturday, 27-Dec-08 10:00:00 GMT", 0},
        {"Sat Dec 27 10:00:00 2008", 0},
        {"2008-12-27T10:00:00Z", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHttpRequest::ParseHttpDate(c.text), c.seconds) << c.text;
    // A null pointer must give the same 0 as the empty text in the table.
    EXPECT_EQ(CHttpRequest::ParseHttpDate(nullptr), 0);
}
