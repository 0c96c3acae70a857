// The doubly linked layout that the string list and the chunk list share:
// head, cursor, tail, cursor index and count, over nodes that start with
// next and prev and carry one payload field (Field). Lists only grow until
// they are cleared; nodes are never unlinked one by one.
#pragma once

#include <new>

template <class Node, class Payload, Payload Node::*Field>
class CListBase
{
public:
    CListBase(const CListBase&) = delete;
    CListBase& operator=(const CListBase&) = delete;

    int GetCount() const { return m_nCount; }

    // For walking without touching the cursor: several threads may do this
    // on a list that nobody changes any more.
    const Node* GetHead() const { return m_pHead; }
    const Node* GetTail() const { return m_pTail; }

protected:
    CListBase() = default;
    ~CListBase() = default;

    void Init()
    {
        m_pHead = m_pCursor = m_pTail = nullptr;
        m_nCursor = 0;
        m_nCount = 0;
    }

    // Links a node at the tail; counting it is the caller's business.
    void AppendNode(Node* node)
    {
        node->next = nullptr;
        node->prev = m_pTail;
        if (m_pTail)
            m_pTail->next = node;
        else
            m_pHead = m_pCursor = node;
        m_pTail = node;
    }
    void AddNode(Node* node) { AppendNode(node); }

    // Moves the cursor to index, stepping from where it stands so that a walk
    // in index order costs one step per call. Null outside 0..count-1.
    Node* MoveCursor(int index)
    {
        if (!m_pHead || index < 0 || index >= m_nCount)
            return nullptr;
        if (index == 0)
        {
            m_pCursor = m_pHead;
            m_nCursor = 0;
        }
        else if (index == m_nCount - 1)
        {
            m_pCursor = m_pTail;
            m_nCursor = m_nCount - 1;
        }
        else
        {
            while (m_nCursor < index)
            {
                m_pCursor = m_pCursor->next;
                ++m_nCursor;
            }
            while (m_nCursor > index)
            {
                m_pCursor = m_pCursor->prev;
                --m_nCursor;
            }
        }
        return m_pCursor;
    }

    Payload* GetAt(int index)
    {
        Node* node = MoveCursor(index);
        return node ? &(node->*Field) : nullptr;
    }

    // The node at index without moving the cursor, walked from the nearer end.
    const Node* FindNode(int index) const
    {
        if (index < 0 || index >= m_nCount)
            return nullptr;
        const Node* node;
        if (index < m_nCount / 2)
        {
            node = m_pHead;
            for (int i = 0; i < index; ++i)
                node = node->next;
        }
        else
        {
            node = m_pTail;
            for (int i = m_nCount - 1; i > index; --i)
                node = node->prev;
        }
        return node;
    }

    // New array (release with delete[]) of the nodes in list order; null for
    // an empty list or when it cannot be allocated.
    Node** GetNodeArray() const
    {
        if (m_nCount <= 0)
            return nullptr;
        Node** nodes = new (std::nothrow) Node*[m_nCount];
        if (!nodes)
            return nullptr;
        int i = 0;
        for (Node* node = m_pHead; node && i < m_nCount; node = node->next)
            nodes[i++] = node;
        return nodes;
    }

    // Links the count nodes of the array in its order; the cursor goes to the head.
    void Relink(Node** nodes)
    {
        if (m_nCount <= 0)
            return;
        for (int i = 0; i < m_nCount; ++i)
        {
            nodes[i]->prev = i > 0 ? nodes[i - 1] : nullptr;
            nodes[i]->next = i + 1 < m_nCount ? nodes[i + 1] : nullptr;
        }
        m_pHead = m_pCursor = nodes[0];
        m_pTail = nodes[m_nCount - 1];
        m_nCursor = 0;
    }

    // Releases every node from head on; each node releases its own payload.
    static void DeleteChain(Node* head)
    {
        while (head)
        {
            Node* next = head->next;
            delete head;
            head = next;
        }
    }
    static void FreeChain(Node* head) { DeleteChain(head); }

    Node* m_pHead = nullptr;
    Node* m_pCursor = nullptr;
    Node* m_pTail = nullptr;
    int m_nCursor = 0;
    int m_nCount = 0;
};
