// The structure download: URL from the template, the GET, the gunzip.
#include "CPdbDownloader.h"

#include "Ascii.h"
#include "CBuffer.h"
#include "CConfig.h"
#include "CGzipBuffer.h"
#include "ErrorCodes.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{
const char* const FORMATS[] = {"cif", "pdb", "xml"};
const int FORMAT_COUNT = 3;
const int ID_LENGTH = 4;

CBuffer* Gunzip(const CBuffer& packed)
{
    try
    {
        CGzipBuffer gz(packed.GetData(), packed.GetSize());
        // Truncated or corrupt data (a negative result) is no structure either.
        if (gz.Decompress() != 0)
            throw ERR_PDB_GUNZIP;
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

    delete m_pClient;
    m_pClient = nullptr;
    std::unique_ptr<CBuffer> received;
    try
    {
        m_pClient = new CHttpClient();
        m_pClient->SetUrl(url);
        if (m_nBlockSize > 0)
            m_pClient->m_nBlockSize = static_cast<size_t>(m_nBlockSize);
        m_pClient->m_pProgress = m_pProgress;
        m_pClient->m_pCallbackUser = m_pProgressUser;
        received.reset(m_pClient->Get());
    }
    catch (CERRTYPE code)
    {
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
    return Gunzip(*received);
}
