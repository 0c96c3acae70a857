// The two download parts of the model pages: an automatic download a second
// after the page shows, and the sentence with the same link for when it does
// not. A page without a result (a failure page) has neither.
#pragma once

#include "CStr.h"

// Replaces "%DOWNLOAD1%" and "%DOWNLOAD2%" (first occurrence each) for the link,
// which must already be fit for an HTML attribute (OutFileLink).
inline void FillDownloadParts(CStr& page, const CStr& link)
{
    CStr refresh("<meta http-equiv=\"refresh\" content=\"1; url=");
    refresh.Append(link.Str());
    refresh.Append("\">");
    CStr sentence("If the download doesn't start automatically, <a href=\"");
    sentence.Append(link.Str());
    sentence.Append("\">click here</a>.");
    page.Replace("%DOWNLOAD1%", refresh.Str());
    page.Replace("%DOWNLOAD2%", sentence.Str());
}

// The page of a run without a result: no refresh, no link.
inline void RemoveDownloadParts(CStr& page)
{
    page.Remove("%DOWNLOAD1%");
    page.Remove("%DOWNLOAD2%");
}
