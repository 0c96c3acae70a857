// The focus of this file is the error codes: every value pinned, and each kind
// of thrown value caught by its own handler.
#include "ErrorCodes.h"

#include <gtest/gtest.h>

#include <set>

// The values travel as plain integers between throwers and catchers that are
// built apart, so each one is pinned here.
TEST(ErrorCodes, EveryCodeKeepsItsValue)
{
    const struct { CERRTYPE code; int value; } table[] = {
        {ERR_OPEN_WRITE, 2}, {ERR_EMPTY, 3}, {ERR_EOF, 4}, {ERR_OPEN_READ, 6},
        {ERR_NOT_OPEN, 7}, {ERR_INVALID_ARG, 10}, {ERR_INDEX, 11}, {ERR_OUT_OF_MEMORY, 12},
        {ERR_MODE, 13}, {ERR_PIPE, 14}, {ERR_PRIORITY, 15}, {ERR_SHORT_READ, 16},
        {ERR_NO_STDIN, 17}, {ERR_START, 18}, {ERR_WRITE, 20}, {ERR_NO_STDOUT, 21},
        {ERR_GZ_CRC, 102}, {ERR_GZ_DEFLATE, 103}, {ERR_GZ_DEFLATE_INIT, 104},
        {ERR_GZ_HEADER, 105}, {ERR_GZ_INFLATE_INIT, 106}, {ERR_GZ_NO_OUTPUT, 108},
        {ERR_GZ_WRITE, 109},
        {ERR_HTTP_BAD_REQUEST, 202}, {ERR_HTTP_CONFLICT, 203}, {ERR_HTTP_CONNECT, 204},
        {ERR_HTTP_EXPECTATION_FAILED, 205}, {ERR_HTTP_FORBIDDEN, 206}, {ERR_HTTP_GONE, 207},
        {ERR_HTTP_NOT_HTTP, 208}, {ERR_HTTP_UNEXPECTED, 209}, {ERR_HTTP_LENGTH_REQUIRED, 210},
        {ERR_HTTP_METHOD_NOT_ALLOWED, 211}, {ERR_HTTP_NO_HOST, 212}, {ERR_HTTP_NO_PATH, 213},
        {ERR_HTTP_NOT_ACCEPTABLE, 214}, {ERR_HTTP_NOT_FOUND, 215},
        {ERR_HTTP_PAYMENT_REQUIRED, 216}, {ERR_HTTP_PRECONDITION_FAILED, 217},
        {ERR_HTTP_PROXY_AUTH_REQUIRED, 218}, {ERR_HTTP_RECEIVE, 219},
        {ERR_HTTP_ENTITY_TOO_LARGE, 220}, {ERR_HTTP_REQUEST_TIMEOUT, 221},
        {ERR_HTTP_RANGE_NOT_SATISFIABLE, 222}, {ERR_HTTP_URI_TOO_LONG, 223},
        {ERR_HTTP_SEND, 224}, {ERR_HTTP_UNAUTHORIZED, 225},
        {ERR_HTTP_UNSUPPORTED_MEDIA_TYPE, 226},
        {ERR_IMG_FORMAT, 302}, {ERR_IMG_OPEN, 303}, {ERR_IMG_SIZE, 304},
        {ERR_IMG_DECODE, 305}, {ERR_IMG_WRITE, 306},
        {ERR_PDB_DOWNLOAD, 402}, {ERR_PDB_ID, 403}, {ERR_PDB_NOT_FOUND, 404},
        {ERR_PDB_URL, 405}, {ERR_PDB_GUNZIP, 406}, {ERR_PDB_UNAVAILABLE, 407},
        {ERR_CONNECT, 502}, {ERR_HOST, 503}, {ERR_BAD_PORT, 504}, {ERR_BAD_TIMEOUT, 505},
        {ERR_SOCKET, 508},
    };
    std::set<int> seen;
    for (const auto& row : table)
    {
        EXPECT_EQ(static_cast<int>(row.code), row.value);
        EXPECT_TRUE(seen.insert(row.value).second) << row.value;
    }
    EXPECT_EQ(seen.size(), 64u);
}

// A CERRTYPE handler must not swallow the integer 0 or a text message, and the
// other two must not swallow a code: each kind reaches its own catch.
TEST(ErrorCodes, EachKindOfExceptionNeedsItsOwnCatch)
{
    auto kindOf = [](void (*thrower)()) {
        try
        {
            try
            {
                thrower();
            }
            catch (CERRTYPE)
            {
                return 1;
            }
        }
        catch (int)
        {
            return 2;
        }
        catch (const char*)
        {
            return 3;
        }
        return 0;
    };
    EXPECT_EQ(kindOf([] { throw ERR_HTTP_CONNECT; }), 1);
    EXPECT_EQ(kindOf([] { throw 0; }), 2);
    EXPECT_EQ(kindOf([] { throw "Invalid index value"; }), 3);

    try
    {
        throw ERR_PDB_NOT_FOUND;
    }
    catch (int)
    {
        ADD_FAILURE() << "a code was caught as an int";
    }
    catch (CERRTYPE code)
    {
        EXPECT_EQ(code, ERR_PDB_NOT_FOUND);
    }
}
