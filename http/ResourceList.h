// The server's registered resources in registration order.
#pragma once

#include "CHttpResource.h"
#include "OwningList.h"

class ResourceList : public OwningList<CHttpResource>
{
public:
    // Appends a new resource with every string empty.
    CHttpResource* Add() { return AppendNew(); }
};
