// Fetches one structure file by its four-character identifier from the
// structure server (URL template with %PDBID%, %FORMAT% and %COMP%) and, when
// compressed, unpacks it in memory. Failures are CERRTYPE codes 402 to 407.
// Rules: the identifier is checked before anything is fetched; a body the
// gzip buffer cannot decompress whole (negative result included) is 406; a
// download is bounded in time, in bytes received and unpacked, and in how
// many run at once, so that a slow or hostile server costs little; the
// process's stop ends it at once.
#pragma once

#include "CHttpClient.h"
#include "CStr.h"

#include <cstddef>

class CBuffer;

class CPdbDownloader
{
public:
    static constexpr int FORMAT_CIF = 0;
    static constexpr int FORMAT_PDB = 1;
    static constexpr int FORMAT_XML = 2;

    // The largest structures in PDB format are a few MiB: the limits leave
    // room for them and little more.
    static constexpr int TIMEOUT = 60;                            // seconds, the whole download
    static constexpr size_t BODY_LIMIT = size_t(16) << 20;        // bytes received
    static constexpr size_t GUNZIP_LIMIT = size_t(32) << 20;      // bytes unpacked
    // Downloads running at once in the process; one more waits up to
    // PLACE_WAIT_MS for a place, then fails with ERR_PDB_UNAVAILABLE.
    static constexpr int MAX_AT_ONCE = 4;
    static constexpr int PLACE_WAIT_MS = 2000;

    CPdbDownloader();
    ~CPdbDownloader();
    CPdbDownloader(const CPdbDownloader&) = delete;
    CPdbDownloader& operator=(const CPdbDownloader&) = delete;

    // The structure file's bytes (the caller deletes them). Throws
    // ERR_PDB_URL, ERR_PDB_ID, ERR_PDB_NOT_FOUND (the server answered 404),
    // ERR_PDB_DOWNLOAD (any other failure of the fetch, a body past the body
    // limit or the time-out included, and no body or one that unpacks to
    // nothing), ERR_PDB_GUNZIP (also past the unpacked
    // limit) and ERR_PDB_UNAVAILABLE (no place among the downloads at once,
    // or the process's stop).
    CBuffer* Download(CStr id);

    // Exactly four ASCII letters or digits.
    static bool IsValidId(const CStr& id);

    bool m_bCompressed = false;
    HttpProgressCallback m_pProgress = nullptr;
    int m_nFormat = FORMAT_PDB;
    CStr m_UrlTemplate;
    void* m_pProgressUser = nullptr;
    CHttpClient* m_pClient = nullptr;
    int m_nBlockSize = 65536;
    int m_nTimeout = TIMEOUT;
    size_t m_nBodyLimit = BODY_LIMIT;
    size_t m_nGunzipLimit = GUNZIP_LIMIT;
    int m_nPlaceWaitMs = PLACE_WAIT_MS;
};
