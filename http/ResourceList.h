// The server's registered resources in registration order.
#pragma once

#include "CHttpResource.h"
#include "COwningList.h"

class ResourceList : public COwningList<CHttpResource>
{
public:
    // Appends a new resource with every string empty.
    CHttpResource* Add() { return AppendNew(); }
};
