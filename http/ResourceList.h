// The server's registered resources in registration order. Filled before the
// server listens; afterwards only walked, from the head, without the cursor.
#pragma once

#include "CHttpResource.h"
#include "CListBase.h"

struct ResourceNode
{
    ResourceNode* next = nullptr;
    ResourceNode* prev = nullptr;
    int index = 0;
    CHttpResource* resource = nullptr;   // owned

    ResourceNode() = default;
    ~ResourceNode() { delete resource; }
    ResourceNode(const ResourceNode&) = delete;
    ResourceNode& operator=(const ResourceNode&) = delete;
};

class ResourceList : public CListBase<ResourceNode, CHttpResource*, &ResourceNode::resource>
{
public:
    ResourceList() = default;
    ~ResourceList();
    void Clear();

    // Appends a new resource with every string empty.
    CHttpResource* Add();
};
