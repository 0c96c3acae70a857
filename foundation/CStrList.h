// A growing doubly linked list of strings with a movable cursor: settings,
// default documents, directory entries, a child's environment.
#pragma once

#include "CListBase.h"
#include "CStr.h"

class CStrArray;

struct StrListNode
{
    StrListNode* next = nullptr;
    StrListNode* prev = nullptr;
    CStr text;
    void* info = nullptr;   // the caller's; never read or freed by the list
};

class CStrList : public CListBase<StrListNode, CStr, &StrListNode::text>
{
public:
    // qsort-style: negative, zero or positive for the two nodes.
    using CompareFunc = int (*)(StrListNode** a, StrListNode** b);

    CStrList() = default;
    ~CStrList();
    void Clear();

    void Add(const char* text, void* info = nullptr);

    // Moves the cursor, so it writes: never call it on a list that other
    // threads use at the same time. Null outside 0..count-1.
    using CListBase::GetAt;
    // The same without the cursor; safe for lists that threads share.
    const CStr* GetAtNoCursor(int index) const;

    // False for an empty list (or when the work array cannot be had). Nodes
    // that compare equal keep their order.
    bool Sort(CompareFunc compare);

    // Every non-empty string with its NUL and one more NUL at the end (an
    // environment block; empty entries are left out, since an empty string
    // ends the block); release with ::operator delete. Null for an empty list.
    char* ToBlock() const;
    // One item per node, null where the text is empty; caller deletes.
    // Null for an empty list.
    CStrArray* ToArray() const;
};
