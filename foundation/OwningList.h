// A list that owns one heap object per node, in the order they were added,
// each node knowing its index. Filled before threads share it; afterwards
// only walked from the head, without the cursor.
#pragma once

#include "CListBase.h"

template <class T>
struct OwningNode
{
    OwningNode* next = nullptr;
    OwningNode* prev = nullptr;
    int index = 0;
    T* item = nullptr;   // owned

    OwningNode() = default;
    ~OwningNode() { delete item; }
    OwningNode(const OwningNode&) = delete;
    OwningNode& operator=(const OwningNode&) = delete;
};

template <class T>
class OwningList : public CListBase<OwningNode<T>, T*, &OwningNode<T>::item>
{
    typedef CListBase<OwningNode<T>, T*, &OwningNode<T>::item> Base;

public:
    typedef OwningNode<T> Node;

    OwningList() = default;
    ~OwningList() { Base::DeleteChain(this->m_pHead); }

    void Clear()
    {
        Base::DeleteChain(this->m_pHead);
        this->Init();
    }

protected:
    // Appends a node holding a new default-built object and returns the object.
    T* AppendNew()
    {
        Node* node = new Node;
        node->item = new T;
        node->index = this->m_nCount;
        this->AppendNode(node);
        this->m_nCount++;
        return node->item;
    }
};
