// The focus of this file is the string list and the string array: order, the
// cursor, the stable sort, the environment block and the argument array.
#include "CStrArray.h"
#include "CStrList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Exposes the cursor so the walking rules can be seen.
class ProbeList : public CStrList
{
public:
    int CursorIndex() const { return m_nCursor; }
    const StrListNode* Cursor() const { return m_pCursor; }
};

void Fill(CStrList& list, std::initializer_list<const char*> texts)
{
    for (const char* t : texts)
        list.Add(t);
}

std::vector<std::string> Texts(const CStrList& list)
{
    std::vector<std::string> out;
    for (const StrListNode* n = list.GetHead(); n; n = n->next)
        out.push_back(n->text.Str());
    return out;
}

// Every next has the matching prev, head and tail close the chain and the
// count agrees with it.
void ExpectConsistentLinks(const CStrList& list)
{
    const StrListNode* prev = nullptr;
    int n = 0;
    for (const StrListNode* node = list.GetHead(); node; node = node->next, ++n)
    {
        EXPECT_EQ(node->prev, prev);
        prev = node;
    }
    EXPECT_EQ(list.GetTail(), prev);
    EXPECT_EQ(n, list.GetCount());
}

int ByText(StrListNode** a, StrListNode** b)
{
    return std::strcmp((*a)->text.Str(), (*b)->text.Str());
}

int ByInfo(StrListNode** a, StrListNode** b)
{
    int x = *static_cast<int*>((*a)->info), y = *static_cast<int*>((*b)->info);
    return (x > y) - (x < y);
}
}

TEST(StrList, AddKeepsOrderInfoAndEmptyTexts)
{
    int tag = 7;
    ProbeList list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    list.Add("one", &tag);
    EXPECT_EQ(list.Cursor(), list.GetHead());
    list.Add(nullptr);
    list.Add("");
    list.Add("four");
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"one", "", "", "four"}));
    EXPECT_EQ(list.GetHead()->info, &tag);
    EXPECT_TRUE(list.GetAt(1)->IsEmpty());
    EXPECT_TRUE(list.GetAt(2)->IsEmpty());
    ExpectConsistentLinks(list);
}

TEST(StrList, GetAtWalksFromTheCursor)
{
    ProbeList list;
    Fill(list, {"a", "b", "c", "d", "e"});
    const StrListNode* third = list.GetHead()->next->next;

    // Each step: index asked, text expected, cursor index afterwards.
    const struct { int index; const char* text; int cursor; } steps[] = {
        {3, "d", 3}, {2, "c", 2}, {4, "e", 4}, {1, "b", 1}, {0, "a", 0}, {2, "c", 2},
        {5, nullptr, 2}, {-1, nullptr, 2}, {2, "c", 2},
    };
    for (const auto& s : steps)
    {
        const CStr* got = list.GetAt(s.index);
        if (s.text)
        {
            ASSERT_NE(got, nullptr) << s.index;
            EXPECT_STREQ(got->Str(), s.text);
        }
        else
        {
            EXPECT_EQ(got, nullptr) << s.index;
        }
        EXPECT_EQ(list.CursorIndex(), s.cursor) << s.index;
    }
    EXPECT_EQ(list.Cursor(), third);

    ProbeList empty;
    EXPECT_EQ(empty.GetAt(0), nullptr);
}

TEST(StrList, GetAtNoCursorLeavesTheCursor)
{
    ProbeList list;
    Fill(list, {"a", "b", "c", "d", "e"});
    list.GetAt(1);
    const std::pair<int, const char*> cases[] = {
        {0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "e"}, {5, nullptr}, {-1, nullptr}};
    for (const auto& c : cases)
    {
        const CStr* got = list.GetAtNoCursor(c.first);
        if (c.second)
            EXPECT_STREQ(got ? got->Str() : "(null)", c.second);
        else
            EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(list.CursorIndex(), 1);
}

TEST(StrList, SortRelinksAndResetsTheCursor)
{
    ProbeList list;
    Fill(list, {"b", "a", "c"});
    list.GetAt(2);
    ASSERT_TRUE(list.Sort(ByText));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_STREQ(list.GetHead()->text.Str(), "a");
    EXPECT_STREQ(list.GetTail()->text.Str(), "c");
    EXPECT_EQ(list.Cursor(), list.GetHead());
    EXPECT_EQ(list.CursorIndex(), 0);
    ExpectConsistentLinks(list);
    // The cursor walk still works on the new links.
    EXPECT_STREQ(list.GetAt(1)->Str(), "b");
    EXPECT_EQ(list.GetAtNoCursor(2)->Compare("c"), 0);
}

TEST(StrList, SortByInfoKeepsTheInfoWithItsText)
{
    int keys[] = {30, 10, 20, 10};
    CStrList list;
    list.Add("thirty", &keys[0]);
    list.Add("ten", &keys[1]);
    list.Add("twenty", &keys[2]);
    list.Add("ten again", &keys[3]);
    ASSERT_TRUE(list.Sort(ByInfo));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"ten", "ten again", "twenty", "thirty"}));
    ExpectConsistentLinks(list);
}

TEST(StrList, SortOfEmptyAndSingleLists)
{
    CStrList empty;
    EXPECT_FALSE(empty.Sort(ByText));

    ProbeList one;
    one.Add("x");
    EXPECT_TRUE(one.Sort(ByText));
    EXPECT_EQ(one.GetHead(), one.GetTail());
    ExpectConsistentLinks(one);
}

TEST(StrList, ToBlock)
{
    const struct { std::initializer_list<const char*> texts; std::string block; } cases[] = {
        {{"A=1", "B=2"}, std::string("A=1\0B=2\0\0", 9)},
        // An empty entry would end the block early and drop every later one.
        {{""}, std::string("\0", 1)},
        {{"x", nullptr, "y"}, std::string("x\0y\0\0", 5)},
        {{"", "A=1", "", "", "B=2", ""}, std::string("A=1\0B=2\0\0", 9)},
    };
    for (const auto& c : cases)
    {
        CStrList list;
        Fill(list, c.texts);
        char* block = list.ToBlock();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(block, c.block.size()), c.block);
        ::operator delete(block);
    }
    CStrList empty;
    EXPECT_EQ(empty.ToBlock(), nullptr);
}

TEST(StrList, ToArrayGivesNullForEmptyTexts)
{
    CStrList list;
    Fill(list, {"first", "", "third", "fourth"});
    CStrArray* array = list.ToArray();
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->GetCount(), 4);
    EXPECT_STREQ(array->GetAt(0), "first");
    EXPECT_EQ(array->GetAt(1), nullptr);
    EXPECT_STREQ(array->GetAt(2), "third");
    EXPECT_STREQ(array->GetAt(3), "fourth");
    EXPECT_EQ(array->GetItems()[4], nullptr);
    // The items after the null one are released too (the leak checker tells).
    delete array;

    CStrList empty;
    EXPECT_EQ(empty.ToArray(), nullptr);
}

TEST(StrList, ClearMakesItReusable)
{
    ProbeList list;
    Fill(list, {"a", "b", "c"});
    list.GetAt(2);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.Cursor(), nullptr);
    EXPECT_EQ(list.CursorIndex(), 0);
    EXPECT_EQ(list.GetAt(0), nullptr);
    Fill(list, {"d", "e"});
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"d", "e"}));
    EXPECT_STREQ(list.GetAt(1)->Str(), "e");
    ExpectConsistentLinks(list);
}

TEST(StrArray, SetAndGet)
{
    CStrArray array(3);
    EXPECT_EQ(array.GetCount(), 3);
    for (int i = 0; i <= 3; ++i)
        EXPECT_EQ(array.GetItems()[i], nullptr);

    char source[] = "arg";
    const char* copy = array.Set(0, source);
    EXPECT_STREQ(copy, "arg");
    EXPECT_NE(copy, source);
    EXPECT_EQ(array.GetAt(0), copy);

    EXPECT_STREQ(array.Set(0, "replaced"), "replaced");
    EXPECT_STREQ(array.Set(1, array.GetAt(0)), "replaced");   // from another item
    EXPECT_STREQ(array.Set(1, array.GetAt(1)), "replaced");   // from itself
    EXPECT_EQ(array.Set(0, static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(array.GetAt(0), nullptr);

    EXPECT_STREQ(array.Set(2, CStr("from a string")), "from a string");
    EXPECT_EQ(array.Set(2, CStr()), nullptr);
    EXPECT_EQ(array.GetAt(2), nullptr);

    // Outside the range nothing changes.
    for (int i : {-1, 3, 100})
    {
        EXPECT_EQ(array.Set(i, "x"), nullptr);
        EXPECT_EQ(array.GetAt(i), nullptr);
    }
    EXPECT_EQ(array.GetItems()[3], nullptr);
    EXPECT_STREQ(array.GetAt(1), "replaced");
}

TEST(StrArray, NonPositiveCountsAreEmpty)
{
    for (int n : {0, -5})
    {
        CStrArray array(n);
        EXPECT_EQ(array.GetCount(), 0);
        EXPECT_EQ(array.GetItems()[0], nullptr);
        EXPECT_EQ(array.Set(0, "x"), nullptr);
    }
}
