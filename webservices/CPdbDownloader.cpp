// The structure download: a place among the downloads at once, the URL from
// the template, the GET within the time and body limits, the gunzip within
// the unpacked limit.
#include "CPdbDownloader.h"

#include "Ascii.h"
#include "CBuffer.h"
#include "CConfig.h"
#include "CGzipBuffer.h"
#include "Clock.h"
#include "ErrorCodes.h"
#include "ProcessStop.h"
#include "Semaphore.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{
const char* const FORMATS[] = {"cif", "pdb", "xml"};
const int FORMAT_COUNT = 3;
const int ID_LENGTH = 4;
// A download waiting for a place looks at the process's stop this often.
const int PLACE_CHECK_MS = 100;

// The places of the downloads that run at once, shared by every request.
Semaphore& Places()
{
    static Semaphore places(CPdbDownloader::MAX_AT_ONCE);
    return places;
}

// Holds one place for the life of a download; waits up to waitMs for it,
// looking at the process's stop between slices of the wait.
class PlaceHeld
{
public:
    explicit PlaceHeld(int waitMs)
    {
        const uint64_t start = Clock::TickMs();
        for (;;)
        {
            if (ProcessStop::IsRequested())
                throw ERR_PDB_UNAVAILABLE;
            int left = Clock::RemainingMs(start, waitMs);
            if (Places().Acquire(left < 0 || left > PLACE_CHECK_MS ? PLACE_CHECK_MS : left))
                return;
            if (left == 0)
                throw ERR_PDB_UNAVAILABLE;
        }
    }
    ~PlaceHeld() { Places().Release(); }
    PlaceHeld(const PlaceHeld&) = delete;
    PlaceHeld& operator=(const PlaceHeld&) = delete;
};

// The received bytes go before the unpacked ones are copied: one download
// never holds the three at once.
CBuffer* Gunzip(std::unique_ptr<CBuffer> packed, size_t limit)
{
    try
    {
        CGzipBuffer gz(packed->GetData(), packed->GetSize());
        gz.SetOutputLimit(limit);
        // Truncated or corrupt data, or more than the limit (a negative result), is no structure either.
        if (gz.Decompress() != 0)
            throw ERR_PDB_GUNZIP;
        packed.reset();
        const size_t length = gz.m_nOutputLength;
        std::unique_ptr<CBuffer> plain(new (std::nothrow) CBuffer(length));
        if (!plain || plain->GetSize() != length)
            throw ERR_PDB_GUNZIP;
        if (length)
            std::memcpy(plain->GetData(), gz.m_pOutput, length);
        return plain.release();
    }
    catch (CERRTYPE)
    {
        throw ERR_PDB_GUNZIP;
    }
}
}

CPdbDownloader::CPdbDownloader() : m_UrlTemplate(CConfig::DEFAULT_PDB_URL)
{
}

CPdbDownloader::~CPdbDownloader()
{
    delete m_pClient;
}

bool CPdbDownloader::IsValidId(const CStr& id)
{
    if (id.GetLength() != ID_LENGTH)
        return false;
    for (int i = 0; i < ID_LENGTH; i++)
    {
        if (!Ascii::IsAlnum(id.GetAt(i)))
            return false;
    }
    return true;
}

CBuffer* CPdbDownloader::Download(CStr id)
{
    if (m_UrlTemplate.IsEmpty())
        throw ERR_PDB_URL;
    if (!IsValidId(id))
        throw ERR_PDB_ID;
    id.MakeLower();
    CStr url = m_UrlTemplate;
    url.Replace("%PDBID%", id.Str());
    url.Replace("%FORMAT%", FORMATS[m_nFormat >= 0 && m_nFormat < FORMAT_COUNT ? m_nFormat : FORMAT_PDB]);
    if (m_bCompressed)
        url.Replace("%COMP%", ".gz");
    else
        url.Remove("%COMP%");

    PlaceHeld place(m_nPlaceWaitMs);
    delete m_pClient;
    m_pClient = nullptr;
    std::unique_ptr<CBuffer> received;
    try
    {
        m_pClient = new CHttpClient();
        m_pClient->SetUrl(url);
        m_pClient->SetTimeout(m_nTimeout);
        m_pClient->SetBodyLimit(m_nBodyLimit);
        if (m_nBlockSize > 0)
            m_pClient->m_nBlockSize = static_cast<size_t>(m_nBlockSize);
        m_pClient->m_pProgress = m_pProgress;
        m_pClient->m_pCallbackUser = m_pProgressUser;
        received.reset(m_pClient->Get());
    }
    catch (CERRTYPE code)
    {
        if (ProcessStop::IsRequested())
            throw ERR_PDB_UNAVAILABLE;
        throw code == ERR_HTTP_NOT_FOUND ? ERR_PDB_NOT_FOUND : ERR_PDB_DOWNLOAD;
    }
    catch (const std::bad_alloc&)
    {
        throw ERR_PDB_DOWNLOAD;
    }
    if (!received || received->IsEmpty())
        throw ERR_PDB_DOWNLOAD;
    if (!m_bCompressed)
        return received.release();
    std::unique_ptr<CBuffer> plain(Gunzip(std::move(received), m_nGunzipLimit));
    // A file that unpacks to nothing is no structure, as no body is none.
    if (plain->GetSize() == 0)
        throw ERR_PDB_DOWNLOAD;
    return plain.release();
}
