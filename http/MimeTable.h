// Extensions to content types, in the order the configuration gave them.
// Filled before the server listens; afterwards only walked, without the cursor.
#pragma once

#include "CListBase.h"
#include "MimeType.h"

struct MimeNode
{
    MimeNode* next = nullptr;
    MimeNode* prev = nullptr;
    int index = 0;
    MimeType* type = nullptr;   // owned

    MimeNode() = default;
    ~MimeNode() { delete type; }
    MimeNode(const MimeNode&) = delete;
    MimeNode& operator=(const MimeNode&) = delete;
};

class MimeTable : public CListBase<MimeNode, MimeType*, &MimeNode::type>
{
public:
    MimeTable() = default;
    ~MimeTable();
    void Clear();

    // Appends an entry for the content type, with no extension yet.
    MimeType* AddType(const char* contentType);

    // Content type of the first entry (table order) listing the extension,
    // compared without regard to case; null when none does.
    const char* Find(const char* extension) const;
};
