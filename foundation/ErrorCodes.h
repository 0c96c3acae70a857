// Failure codes thrown by value by the I/O classes, the HTTP client, the
// structure download and the image class. Catch them as CERRTYPE; the plain
// integer 0 and C-string messages are thrown elsewhere and need their own
// catch clauses (a CERRTYPE handler never sees them, nor they it).
// The values are fixed: gaps are intentional, never renumber.
#pragma once

enum CERRTYPE
{
    // Foundation I/O: streams, child processes, gzip files.
    ERR_OPEN_WRITE = 2,
    ERR_EMPTY = 3,
    ERR_EOF = 4,
    ERR_OPEN_READ = 6,
    ERR_NOT_OPEN = 7,
    ERR_INVALID_ARG = 10,
    ERR_INDEX = 11,
    ERR_OUT_OF_MEMORY = 12,
    ERR_MODE = 13,
    ERR_PIPE = 14,
    ERR_PRIORITY = 15,
    ERR_SHORT_READ = 16,
    ERR_NO_STDIN = 17,
    ERR_START = 18,
    ERR_WRITE = 20,
    ERR_NO_STDOUT = 21,

    // Gzip buffer.
    ERR_GZ_CRC = 102,
    ERR_GZ_DEFLATE = 103,
    ERR_GZ_DEFLATE_INIT = 104,
    ERR_GZ_HEADER = 105,
    ERR_GZ_INFLATE_INIT = 106,
    ERR_GZ_NO_OUTPUT = 108,
    ERR_GZ_WRITE = 109,

    // HTTP client. The codes of the answers 400 to 417 are in the order of the
    // reason phrases, not of the status numbers.
    ERR_HTTP_BAD_REQUEST = 202,               // 400
    ERR_HTTP_CONFLICT = 203,                  // 409
    ERR_HTTP_CONNECT = 204,
    ERR_HTTP_EXPECTATION_FAILED = 205,        // 417
    ERR_HTTP_FORBIDDEN = 206,                 // 403
    ERR_HTTP_GONE = 207,                      // 410
    ERR_HTTP_NOT_HTTP = 208,
    ERR_HTTP_UNEXPECTED = 209,
    ERR_HTTP_LENGTH_REQUIRED = 210,           // 411
    ERR_HTTP_METHOD_NOT_ALLOWED = 211,        // 405
    ERR_HTTP_NO_HOST = 212,
    ERR_HTTP_NO_PATH = 213,
    ERR_HTTP_NOT_ACCEPTABLE = 214,            // 406
    ERR_HTTP_NOT_FOUND = 215,                 // 404
    ERR_HTTP_PAYMENT_REQUIRED = 216,          // 402
    ERR_HTTP_PRECONDITION_FAILED = 217,       // 412
    ERR_HTTP_PROXY_AUTH_REQUIRED = 218,       // 407
    ERR_HTTP_RECEIVE = 219,
    ERR_HTTP_ENTITY_TOO_LARGE = 220,          // 413
    ERR_HTTP_REQUEST_TIMEOUT = 221,           // 408
    ERR_HTTP_RANGE_NOT_SATISFIABLE = 222,     // 416
    ERR_HTTP_URI_TOO_LONG = 223,              // 414
    ERR_HTTP_SEND = 224,
    ERR_HTTP_UNAUTHORIZED = 225,              // 401
    ERR_HTTP_UNSUPPORTED_MEDIA_TYPE = 226,    // 415

    // Image class.
    ERR_IMG_FORMAT = 302,
    ERR_IMG_OPEN = 303,
    ERR_IMG_SIZE = 304,
    ERR_IMG_DECODE = 305,
    ERR_IMG_WRITE = 306,

    // Structure-file download.
    ERR_PDB_DOWNLOAD = 402,
    ERR_PDB_ID = 403,
    ERR_PDB_NOT_FOUND = 404,
    ERR_PDB_URL = 405,
    ERR_PDB_GUNZIP = 406,
    ERR_PDB_UNAVAILABLE = 407,   // too many downloads at once, or the process is stopping

    // Socket connection and HTTP client settings.
    ERR_CONNECT = 502,
    ERR_HOST = 503,
    ERR_BAD_PORT = 504,
    ERR_BAD_TIMEOUT = 505,
    ERR_SOCKET = 508,
};
