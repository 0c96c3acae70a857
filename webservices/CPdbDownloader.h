// Fetches one structure file by its four-character identifier from the
// structure server (URL template with %PDBID%, %FORMAT% and %COMP%) and, when
// compressed, unpacks it in memory. Failures are CERRTYPE codes 402 to 406.
// Rules: the identifier is checked before anything is fetched; a body the
// gzip buffer cannot decompress whole (negative result included) is 406.
#pragma once

#include "CHttpClient.h"
#include "CStr.h"

class CBuffer;

class CPdbDownloader
{
public:
    static constexpr int FORMAT_CIF = 0;
    static constexpr int FORMAT_PDB = 1;
    static constexpr int FORMAT_XML = 2;

    CPdbDownloader();
    ~CPdbDownloader();
    CPdbDownloader(const CPdbDownloader&) = delete;
    CPdbDownloader& operator=(const CPdbDownloader&) = delete;

    // The structure file's bytes (the caller deletes them). Throws
    // ERR_PDB_URL, ERR_PDB_ID, ERR_PDB_NOT_FOUND (the server answered 404),
    // ERR_PDB_DOWNLOAD (any other failure of the fetch) and ERR_PDB_GUNZIP.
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
};
