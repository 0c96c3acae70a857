// The page handlers of the molecular services and the table the service host
// registers them from: URL, handler, and the configuration flag that enables
// it (none: always enabled). Each handler writes its whole response itself.
#pragma once

#include "CConfig.h"
#include "CHttpResource.h"

// "/index.ebd": the menu of what this server offers.
bool IndexHandler(CHttpResource* resource, CHttpRequest* request);
// "/out.ebd": one result file of the out directory as a download.
bool OutFileHandler(CHttpResource* resource, CHttpRequest* request);
// "/zarnrx.ebd": file translation, properties and surface.
bool ZarnRXHandler(CHttpResource* resource, CHttpRequest* request);
// "/vlogp.ebd": the virtual logP of a molecule.
bool VirtualLogPHandler(CHttpResource* resource, CHttpRequest* request);

struct MolecularPage
{
    const char* url;
    PageHandler handler;
    int CConfig::*enabled;   // null: always enabled
};

// In registration order.
inline constexpr MolecularPage MOLECULAR_PAGES[] = {
    {"/index.ebd", IndexHandler, &CConfig::m_nIndexEnabled},
    {"/zarnrx.ebd", ZarnRXHandler, &CConfig::m_nZarnEnabled},
    {"/vlogp.ebd", VirtualLogPHandler, &CConfig::m_nVirtualLogPEnabled},
    {"/out.ebd", OutFileHandler, nullptr},
};

// Whether a page of the table is enabled by the configuration.
inline bool IsPageEnabled(const MolecularPage& page, const CConfig& config)
{
    return page.enabled == nullptr || config.*page.enabled != 0;
}
