// CStrList's nodes: adding, the lookup without the cursor, the stable sort, and
// the environment block and array made from the list.
#include "CStrList.h"

#include "CStrArray.h"

#include <algorithm>
#include <cstring>

// Keeps strings in list nodes, orders them, and flattens them into either a single memory block or
// a CStrArray. Add puts each text into a new node, Sort works on a temporary array of node
// pointers and then relinks the nodes, and both exports walk the chain from its head without
// moving the cursor.
CStrList::~CStrList()
{
    DeleteChain(m_pHead);
}

void CStrList::Clear()
{
    DeleteChain(m_pHead);
    Init();
}

void CStrList::Add(const char* text, void* info)
{
    StrListNode* node = new StrListNode;
    if (text && *text)
        node->text.Assign(text);
    node->info = info;
    AppendNode(node);
    ++m_nCount;
}

const CStr* CStrList::GetAtNoCursor(int index) const
{
    const StrListNode* node = FindNode(index);
    return node ? &node->text : nullptr;
}

bool CStrList::Sort(CompareFunc compare)
{
    if (m_nCount <= 0 || !compare)
        return false;
    if (m_nCount == 1)
        return true;
    StrListNode** nodes = GetNodeArray();
    if (!nodes)
        return false;
    // The comparer expects pointers to node pointers, so the lambda passes the addresses of its
    // own parameters.
    std::stable_sort(nodes, nodes + m_nCount,
                     [compare](StrListNode* a, StrListNode* b) { return compare(&a, &b) < 0; });
    Relink(nodes);
    delete[] nodes;
    return true;
}

char* CStrList::ToBlock() const
{
    if (!m_pHead)
        return nullptr;
    // Starts at 1 for the closing NUL: "A", "" and "BC" need 1 + 2 + 3 = 6 bytes. The copy loop
    // below must skip the same entries as this count.
    size_t size = 1;
    for (const StrListNode* node = m_pHead; node; node = node->next)
        if (node->text.GetLength() > 0)
            size += static_cast<size_t>(node->text.GetLength()) + 1;
    char* block = static_cast<char*>(::operator new(size));
    char* p = block;
    for (const StrListNode* node = m_pHead; node; node = node->next)
    {
        // An empty entry would read as the block's end and hide every later one.
        size_t length = static_cast<size_t>(node->text.GetLength());
        if (length == 0)
            continue;
        std::memcpy(p, node->text.GetText(), length);
        p[length] = '\0';
        p += length + 1;
    }
    *p = '\0';
    return block;
}

CStrArray* CStrList::ToArray() const
{
    if (!m_pHead)
        return nullptr;
    CStrArray* array = new CStrArray(m_nCount);
    int i = 0;
    for (const StrListNode* node = m_pHead; node; node = node->next, ++i)
        array->Set(i, node->text.IsEmpty() ? nullptr : node->text.GetText());
    return array;
}
