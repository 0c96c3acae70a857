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
// "/moledit.ebd": a drawn molecule cleaned up, optionally minimised, shown in 3D.
bool MolEditHandler(CHttpResource* resource, CHttpRequest* request);
// "/probuilder.ebd": a peptide built from its sequence.
bool ProBuilderHandler(CHttpResource* resource, CHttpRequest* request);
// "/propka.ebd": pKa values of a posted or downloaded protein.
bool PropKaHandler(CHttpResource* resource, CHttpRequest* request);

// The viewer rows of the model editor's page on the model "out/", the base's
// file name and the extension.
void ViewerAppletHtml(CStr& out, CStr outputBase, CStr extension);

struct MolecularPage
{
    const char* url;
    PageHandler handler;
    int CConfig::*enabled;   // null: always enabled
};

// In registration order. A disabled page is registered all the same (the
// server never dispatches to it); "/out.ebd" is always enabled.
inline constexpr MolecularPage MOLECULAR_PAGES[] = {
    {"/index.ebd", IndexHandler, &CConfig::m_nIndexEnabled},
    {"/moledit.ebd", MolEditHandler, &CConfig::m_nMolEditEnabled},
    {"/out.ebd", OutFileHandler, nullptr},
    {"/probuilder.ebd", ProBuilderHandler, &CConfig::m_nProBuilderEnabled},
    {"/propka.ebd", PropKaHandler, &CConfig::m_nPropKaEnabled},
    {"/zarnrx.ebd", ZarnRXHandler, &CConfig::m_nZarnEnabled},
    {"/vlogp.ebd", VirtualLogPHandler, &CConfig::m_nVirtualLogPEnabled},
};

// Whether a page of the table is enabled by the configuration.
inline bool IsPageEnabled(const MolecularPage& page, const CConfig& config)
{
    return page.enabled == nullptr || config.*page.enabled != 0;
}
