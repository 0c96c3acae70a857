// "/index.ebd": the menu page, built from the template "menu.htm" with one
// entry for each service this server has enabled and for the molecule and
// manual directories when they are configured. Runs no program.
#include "MolecularPages.h"

#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "MenuItems.h"
#include "PageToolkit.h"

namespace
{

bool EntryShown(const MenuEntry& entry, const CHttpServer* server)
{
    if (entry.enabled)
        return g_Config->*entry.enabled != 0;
    return server->FindResource(CHttpResource::VDIR, entry.directory) != nullptr;
}

}   // namespace

bool IndexHandler(CHttpResource*, CHttpRequest* request)
{
    CStr templatePath = HomeFilePath("menu.htm");
    CStr page;
    if (!page.LoadFile(templatePath.Str()))
    {
        SendMissingTemplate(request, templatePath);
        return false;
    }
    CStr items;
    for (int i = 0; i < MENU_ENTRY_COUNT; i++)
    {
        const MenuEntry& entry = MENU_ENTRIES[i];
        if (EntryShown(entry, request->m_pServer))
            AppendMenuItem(items, entry.title, entry.link, entry.description, entry.flags);
    }
    page.Replace("%MENUITEMS%", items.Str());
    return SendHtmlPage(request, page);
}
