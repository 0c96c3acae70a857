// The focus of this file is processor detection over a scripted register source
// (names, fields and build suffixes of each vendor and family), and the search
// for the most specific build of a program or library.
#include "CCpuInfo.h"
#include "CStr.h"
#include "CpuIdentification.h"
#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Holds suffixes in the order the detection ranks them, most specific first. The plain build is
// the empty string, not an absent entry, so the shortest list expected in this file is {""}.
typedef std::vector<std::string> Suffixes;

// The member order is relied on twice: the brace initialisers fill it as eax, ebx, ecx, edx, and
// the brand string test copies 16 raw bytes over it. Reordering the members or adding one breaks
// both.
struct Regs
{
    uint32_t eax, ebx, ecx, edx;
};

// The register values the identification answers with, by leaf.
std::map<uint32_t, Regs> g_table;

// Stands in for the processor's identification instruction. A leaf that the table does not list
// answers with four zeros, so a table without leaf 0x80000000 looks like a processor that has no
// extended range.
void TableSource(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4])
{
    EXPECT_EQ(subLeaf, 0u);
    auto it = g_table.find(leaf);
    // Looks the leaf up with find, not operator[], so that a question about an unlisted leaf does
    // not add an entry to the table.
    Regs r = it == g_table.end() ? Regs{0, 0, 0, 0} : it->second;
    regs[0] = r.eax;
    regs[1] = r.ebx;
    regs[2] = r.ecx;
    regs[3] = r.edx;
}

// Packs four characters the way a register holds them, by copying the bytes in memory order. On a
// little-endian machine "Genu" becomes 0x756E6547, with 'G' in the low byte. No terminator is
// needed, but four bytes must be readable.
uint32_t Word(const char* four)
{
    uint32_t w;
    memcpy(&w, four, 4);
    return w;
}

// Leaf 0: highest leaf in EAX, the vendor text in EBX, EDX, ECX.
Regs VendorLeaf(const char* vendor)
{
    // The vendor text must have twelve characters. Since Regs lists ecx before edx, characters 8
    // to 11 are written before characters 4 to 7: "GenuineIntel" is stored as "Genu", "ntel",
    // "ineI".
    return Regs{13, Word(vendor), Word(vendor + 8), Word(vendor + 4)};
}

// Builds the EAX value of leaf 1 from its fields. Nothing is masked, so a value too wide for its
// field would spill into the next one. Signature(6, 15) gives 0x600 | 0xF0 | 3 = 0x6F3, because
// the stepping defaults to 3.
uint32_t Signature(uint32_t family, uint32_t model, uint32_t type = 0, uint32_t extFamily = 0,
                   uint32_t extModel = 0, uint32_t stepping = 3)
{
    return extFamily << 20 | extModel << 16 | type << 12 | family << 8 | model << 4 | stepping;
}

// Bit of leaf 1 EDX that decides whether an AMD processor of family 14 or 15 gets the "_k7sse"
// entry in the table below.
const uint32_t SSE_BIT = 1u << 25;
// Without this bit the logical processor count is expected to be 1, and the count field in EBX is
// not used.
const uint32_t HT_BIT = 1u << 28;

// Copies the pointers into strings so that a whole list can be compared by content and printed on
// failure. The closing null pointer is not part of the result; the tests check it separately.
Suffixes ListOf(const CCpuInfo& info)
{
    Suffixes list;
    for (uint32_t i = 0; i < info.m_nSuffixCount; ++i)
        list.push_back(info.m_pSuffixes[i]);
    return list;
}

// Puts the scripted source in place for the length of one test. A CCpuInfo detects while it is
// constructed, so a test must fill the table before it declares the object.
class CpuTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_table.clear();
        CpuIdentification::SetSource(TableSource);
    }
    void TearDown() override
    {
        // Takes the table out of use before it is cleared, so that no later identification is
        // answered from it.
        CpuIdentification::SetSource(nullptr);
        g_table.clear();
    }

    // Calling this again overwrites leaves 0 and 1 and keeps the other entries, which lets one
    // test describe several processors in turn. The ECX value is a marker that the field test
    // looks for.
    void Intel(uint32_t eax, uint32_t ebx = 0, uint32_t edx = 0)
    {
        g_table[0] = VendorLeaf("GenuineIntel");
        g_table[1] = Regs{eax, ebx, 0x1234, edx};
    }
    // Fills EAX and the low byte of EBX in leaf 1 with nonzero values, so that the zero signature
    // and brand index expected for AMD come from the detection and not from an empty table.
    void Amd(uint32_t family, uint32_t edx, bool extended = true)
    {
        g_table[0] = VendorLeaf("AuthenticAMD");
        g_table[1] = Regs{Signature(family, 4), 0x00020000u | 7u, 0x5678, edx};
        if (extended)
            g_table[0x80000000u] = Regs{0x80000008u, 0, 0, 0};
        // Stored even when the extended range is not announced. Detection must then leave it
        // alone, and the top three bits, which differ from leaf 1, show whether it did.
        g_table[0x80000001u] = Regs{0, 0, 0, 0xE0000000u | edx};
    }
};

// One row of the decoding table: the vendor and leaf 1 registers going in, the name and suffix
// list expected back. The registers are listed without ECX, so edx comes directly after ebx here,
// unlike in Regs.
struct CpuCase
{
    const char* what;
    const char* vendor;
    uint32_t eax;       // leaf 1
    // The low byte is the brand index. The rows that set it are family 15 ones, where it helps to
    // choose the name.
    uint32_t ebx;       // leaf 1
    uint32_t edx;       // leaf 1
    const char* name;
    Suffixes suffixes;
};

// GoogleTest finds this function through the namespace of CpuCase, so the two must stay together.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const CpuCase& c, std::ostream* os)
{
    *os << c.what;
}

class CpuDecoding : public CpuTable, public ::testing::WithParamInterface<CpuCase>
{
};

// Runs once for each row, with a table that SetUp has just emptied. The extended leaves stay
// unset, which is why the AMD rows expect an empty name.
TEST_P(CpuDecoding, NameAndSuffixesFollowFromTheRegisters)
{
    const CpuCase& c = GetParam();
    g_table[0] = VendorLeaf(c.vendor);
    g_table[1] = Regs{c.eax, c.ebx, 0, c.edx};
    // AMD leaves: no brand string unless the extended range is there.
    CCpuInfo info;
    EXPECT_STREQ(info.m_szName, c.name) << c.what;
    EXPECT_EQ(ListOf(info), c.suffixes) << c.what;
    // The list can be walked either by count or up to the null pointer, so both ends have to
    // agree.
    EXPECT_EQ(info.m_pSuffixes[info.m_nSuffixCount], nullptr) << c.what;
    // The last slot of the array stays null however many suffixes were found, so a walk that looks
    // for the null pointer ends inside the array.
    EXPECT_EQ(info.m_pSuffixes[CCpuInfo::MAX_SUFFIXES], nullptr) << c.what;
}

// Several rows differ in a single input. "DX4" and "DX4 OverDrive" differ in the type field, 0x483
// against 0x1483. Brand index 9 names a Xeon at family 15 model 1 but not at model 2, so brand and
// model must be judged together. The function at the end turns each row into a test name, which
// GoogleTest requires to be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, CpuDecoding,
    ::testing::Values(
        CpuCase{"other vendor", "CyrixInstead", Signature(6, 15), 0, SSE_BIT, "", {""}},
        CpuCase{"486 SL", "GenuineIntel", Signature(4, 4), 0, 0, "486(TM) SL processor", {""}},
        CpuCase{"DX2", "GenuineIntel", Signature(4, 7), 0, 0, "Write-Back Enhanced DX2(TM) processor", {""}},
        CpuCase{"DX4 OverDrive", "GenuineIntel", Signature(4, 8, 1), 0, 0, "DX4(TM) OverDrive(R) processor", {""}},
        CpuCase{"DX4", "GenuineIntel", Signature(4, 8), 0, 0, "DX4(TM) processor", {""}},
        CpuCase{"486 other", "GenuineIntel", Signature(4, 1), 0, 0, "Unknown processor", {""}},
        CpuCase{"Pentium", "GenuineIntel", Signature(5, 2), 0, 0, "Pentium(R) processor", {""}},
        CpuCase{"Pentium OverDrive", "GenuineIntel", Signature(5, 2, 1), 0, 0, "Pentium(R) OverDrive(R) processor", {""}},
        CpuCase{"Pentium Pro", "GenuineIntel", Signature(6, 1), 0, 0, "Pentium(R) Pro processor", {"_686", ""}},
        CpuCase{"Pentium II OverDrive", "GenuineIntel", Signature(6, 3, 1), 0, 0, "Pentium(R) II OverDrive(R) processor", {"_686", ""}},
        CpuCase{"Pentium II", "GenuineIntel", Signature(6, 3), 0, 0, "Pentium(R) II processor", {"_686", ""}},
        CpuCase{"P55CT", "GenuineIntel", Signature(6, 4), 0, 0, "Pentium(R) P55CT OverDrive(R) processor", {"_686", ""}},
        CpuCase{"Celeron", "GenuineIntel", Signature(6, 6), 0, 0, "Celeron(TM) processor", {"_686", ""}},
        CpuCase{"Pentium III", "GenuineIntel", Signature(6, 7), 0, 0, "Pentium(R) III processor", {"_p3", "_686", ""}},
        CpuCase{"Pentium M", "GenuineIntel", Signature(6, 13), 0, 0, "Pentium(R) M processor", {"_p3", "_686", ""}},
        CpuCase{"Pentium III Xeon", "GenuineIntel", Signature(6, 10), 0, 0, "Pentium(R) III Xeon processor", {"_p3", "_686", ""}},
        CpuCase{"Pentium III-M", "GenuineIntel", Signature(6, 11), 0, 0, "Pentium(R) III-M processor", {"_p3", "_686", ""}},
        CpuCase{"family 6 model 12", "GenuineIntel", Signature(6, 12), 0, 0, "Unknown processor", {"_p3", "_686", ""}},
        CpuCase{"Pentium M Dual Core", "GenuineIntel", Signature(6, 14), 0, 0, "Pentium(R) M Dual Core processor",
                {"_core2", "_p4", "_p3", "_686", ""}},
        CpuCase{"Core 2", "GenuineIntel", Signature(6, 15), 0, 0, "Core 2 Duo", {"_core2", "_p4", "_p3", "_686", ""}},
        CpuCase{"family 7", "GenuineIntel", Signature(7, 8), 0, 0, "Unknown processor", {"_p3", "_686", ""}},
        CpuCase{"McKinley", "GenuineIntel", Signature(15, 0, 0, 1), 0, 0, "McKinley (IA-64)", {"_p4", "_686", ""}},
        CpuCase{"later family 15", "GenuineIntel", Signature(15, 9, 0, 2), 0, 0, "Unknown Pentium 4+", {"_p4", "_p3", "_686", ""}},
        CpuCase{"P4 model 0 brand 8", "GenuineIntel", Signature(15, 0), 8, 0, "Pentium(R) IV processor", {"_p4", "_686", ""}},
        CpuCase{"P4 model 1 brand 9", "GenuineIntel", Signature(15, 1), 9, 0, "Pentium(R) IV Xeon processor", {"_p4", "_686", ""}},
        CpuCase{"P4 model 2 brand 10", "GenuineIntel", Signature(15, 2), 10, 0, "Pentium(R) IV processor", {"_p4", "_686", ""}},
        CpuCase{"P4 model 2 brand 9", "GenuineIntel", Signature(15, 2), 9, 0, "Pentium(R) IV processor", {"_p4", "_686", ""}},
        CpuCase{"P4 model 2 brand 11", "GenuineIntel", Signature(15, 2), 11, 0, "Pentium(R) IV Xeon processor", {"_p4", "_686", ""}},
        CpuCase{"P4 model 3", "GenuineIntel", Signature(15, 3), 0, 0, "Pentium(R) IV processor", {"_p4", "_686", ""}},
        CpuCase{"P4 model 7", "GenuineIntel", Signature(15, 7), 0, 0, "Pentium(R) IV processor", {"_p4", "_p3", "_686", ""}},
        CpuCase{"AMD family 4", "AuthenticAMD", Signature(4, 3), 0, SSE_BIT, "", {""}},
        CpuCase{"AMD family 5", "AuthenticAMD", Signature(5, 8), 0, 0, "", {"_k6", ""}},
        CpuCase{"AMD family 6 without SSE", "AuthenticAMD", Signature(6, 2), 0, 0, "", {"_k7", "_k6", "_686", ""}},
        CpuCase{"AMD family 14 with SSE", "AuthenticAMD", Signature(14, 2), 0, SSE_BIT, "",
                {"_k7sse", "_k7", "_k6", "_686", ""}},
        CpuCase{"AMD family 15 with SSE", "AuthenticAMD", Signature(15, 2), 0, SSE_BIT, "",
                {"_k8", "_k7sse", "_k7", "_k6", "_686", ""}},
        CpuCase{"AMD family 15 without SSE", "AuthenticAMD", Signature(15, 2), 0, 0, "",
                {"_k8", "_k7", "_k6", "_686", ""}},
        // Vendor texts are compared exactly.
        CpuCase{"lower-case vendor", "genuineintel", Signature(6, 15), 0, 0, "", {""}}),
    [](const ::testing::TestParamInfo<CpuCase>& info) { return ParamName(info.index, info.param.what); });

TEST_F(CpuTable, IntelFieldsAreDecoded)
{
    // Every argument that is not zero has its own value, so a field read from the wrong bits shows
    // up. The result is 0x50F29: extended model 5, family 15, model 2, stepping 9.
    const uint32_t eax = Signature(15, 2, 0, 0, 5, 9);
    // EBX becomes 0x0010080A. Bits 16 to 23 give 0x10 logical processors and the low byte gives
    // brand index 10; the hyper-threading bit makes the first of these count.
    Intel(eax, 0x00100000u | 0x0800u | 10u, HT_BIT | SSE_BIT);
    CCpuInfo info;
    EXPECT_TRUE(info.m_bDetected);
    EXPECT_STREQ(info.m_szVendor, "GenuineIntel");
    EXPECT_EQ(info.m_nHighestLeaf, 13u);
    EXPECT_EQ(info.m_nSignature, eax);
    EXPECT_EQ(info.m_nFamily, 15u);
    EXPECT_EQ(info.m_nModel, 2u);
    EXPECT_EQ(info.m_nStepping, 9u);
    EXPECT_EQ(info.m_nType, 0u);
    EXPECT_EQ(info.m_nExtFamily, 0u);
    EXPECT_EQ(info.m_nExtModel, 5u);
    EXPECT_EQ(info.m_nBrandIndex, 10u);
    EXPECT_EQ(info.m_nLogicalPerPackage, 0x10u);
    EXPECT_EQ(info.m_nFeaturesEcx, 0x1234u);
    EXPECT_EQ(info.m_nFeaturesEdx, HT_BIT | SSE_BIT);
    // The table has no extended leaves here, and the Intel path does not fall back to the leaf 1
    // features as the AMD path does.
    EXPECT_EQ(info.m_nExtFeaturesEdx, 0u);
    EXPECT_STREQ(info.m_szName, "Pentium(R) IV processor");
    // This number is not in the scripted table, so just a lower bound can be expected.
    EXPECT_GE(info.m_nProcessors, 1u);
    EXPECT_TRUE(info.Detect()) << "a second detection returns at once";
}

TEST_F(CpuTable, ExtendedFamilyIsReadForFamily15Only)
{
    // The signature is 0x3706F3, with both extended fields set. Family 6 makes the detection
    // ignore them.
    Intel(Signature(6, 15, 0, 3, 7));
    CCpuInfo info;
    EXPECT_EQ(info.m_nExtFamily, 0u);
    EXPECT_EQ(info.m_nExtModel, 0u);
    EXPECT_EQ(info.m_nLogicalPerPackage, 1u) << "no hyper-threading bit";

    // The signature is now 0x170F03. A new object is needed, because one that has already detected
    // keeps its values.
    Intel(Signature(15, 0, 0, 1, 7));
    CCpuInfo itanium;
    EXPECT_EQ(itanium.m_nExtFamily, 1u);
    EXPECT_EQ(itanium.m_nExtModel, 0u) << "only read when the extended family is 0";
}

TEST_F(CpuTable, AmdBrandStringAndExtendedFeatures)
{
    Amd(15, SSE_BIT);
    // Three leaves of 16 bytes and a terminator. The padding blanks belong to the expected name,
    // since the comparison below covers the whole text.
    const char brand[49] = "AMD Athlon(tm) 64 Processor 3200+               ";
    for (uint32_t i = 0; i < 3; ++i)
    {
        Regs r;
        // Spreads 16 characters over the four registers in the order eax, ebx, ecx, edx. For i =
        // 1, characters 16 to 31 go to leaf 0x80000003.
        memcpy(&r, brand + 16 * i, 16);
        g_table[0x80000002u + i] = r;
    }
    CCpuInfo info;
    EXPECT_STREQ(info.m_szName, brand);
    EXPECT_EQ(info.m_nExtFeaturesEdx, 0xE0000000u | SSE_BIT);
    EXPECT_EQ(info.m_nSignature, 0u) << "Intel only";
    EXPECT_EQ(info.m_nBrandIndex, 0u) << "Intel only";
    EXPECT_EQ(info.m_nExtFamily, 0u);
}

TEST_F(CpuTable, AmdWithoutExtendedLeavesHasNoName)
{
    Amd(6, SSE_BIT, false);
    CCpuInfo info;
    EXPECT_STREQ(info.m_szName, "");
    // Leaf 0x80000001 does hold 0xE2000000 in the table, but it was not announced, so the features
    // of leaf 1 are used in its place.
    EXPECT_EQ(info.m_nExtFeaturesEdx, info.m_nFeaturesEdx);
}

TEST_F(CpuTable, AccessorsAskOneLeafEach)
{
    // Four different values make a mix-up between registers visible.
    g_table[7] = Regs{1, 2, 3, 4};
    Intel(Signature(6, 15));
    CCpuInfo info;
    EXPECT_EQ(info.CpuIdEax(7), 1u);
    EXPECT_EQ(info.CpuIdEdx(7), 4u);
    uint32_t v[3];
    // The return value is EAX, and the array receives EBX, EDX, ECX, the order in which the vendor
    // text reads. That is why 4 comes before 3.
    EXPECT_EQ(info.CpuIdVendor(7, v), 1u);
    EXPECT_EQ(v[0], 2u);
    EXPECT_EQ(v[1], 4u);
    EXPECT_EQ(v[2], 3u);
    uint32_t all[4];
    info.CpuIdAll(7, all);
    EXPECT_EQ(all[0], 1u);
    EXPECT_EQ(all[3], 4u);
    // The leaf goes in through the first member, and the answers come back in the same structure.
    CpuIdRegs regs = {7, 0, 0, 0};
    CpuId(regs);
    EXPECT_EQ(regs.ebx, 2u);
    EXPECT_EQ(regs.ecx, 3u);
}

// Works on the real global object without the fixture, so it checks rules that hold on whatever
// processor runs the tests, not particular names.
TEST(CpuInfoGlobal, DescribesThisMachine)
{
    EXPECT_TRUE(g_CpuInfo.m_bDetected);
    EXPECT_GE(g_CpuInfo.GetProcessorCount(), 1u);
    // Has to stop the test, because a count of 0 would wrap around in the index m_nSuffixCount - 1
    // below.
    ASSERT_GE(g_CpuInfo.m_nSuffixCount, 1u);
    ASSERT_LE(g_CpuInfo.m_nSuffixCount, static_cast<uint32_t>(CCpuInfo::MAX_SUFFIXES));
    EXPECT_STREQ(g_CpuInfo.m_pSuffixes[g_CpuInfo.m_nSuffixCount - 1], "");
    EXPECT_EQ(g_CpuInfo.m_pSuffixes[g_CpuInfo.m_nSuffixCount], nullptr);
    EXPECT_EQ(strlen(g_CpuInfo.GetVendor()) <= 12, true);
}

// Program and library builds on an Intel Core 2: "_core2", "_p4", "_p3", "_686", plain.
class Variants : public CpuTable
{
protected:
    void SetUp() override
    {
        // Must come first: the base version clears the table and would wipe the Intel leaves if
        // they were written before it.
        CpuTable::SetUp();
        Intel(Signature(6, 15));
    }

    // Creates a tiny file and returns its full path. Two bytes are enough for the program search,
    // which the tests show accepting such files.
    std::string Touch(const std::string& name)
    {
        std::string path = m_Dir / name;
        TempDir::WriteFile(path, "MZ");
        return path;
    }

    TempDir m_Dir;
};

// The search passes over the "_core2" directory, finds no "_p4" file and stops at "_p3", although
// "_686" and the plain name exist too. The "_k8" file is never a candidate, because that suffix is
// not in the Core 2 list.
TEST_F(Variants, MostSpecificExistingBuildWins)
{
    CCpuInfo cpu;
    Touch("Ammp64.exe");
    Touch("Ammp64_686.exe");
    Touch("Ammp64_p3.exe");
    Touch("Ammp64_k8.exe");
    fs::create_directory(m_Dir.Path() / "Ammp64_core2.exe");   // not a file

    std::string name = m_Dir / "Ammp64.exe";
    // Room for the longest suffix and nothing more: six characters for "_core2" and one for the
    // terminator.
    std::vector<char> buffer(name.size() + 7);
    memcpy(buffer.data(), name.c_str(), name.size() + 1);
    EXPECT_TRUE(cpu.FindExeVariant(buffer.data(), buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), m_Dir / "Ammp64_p3.exe");

    CStr str((m_Dir / "Ammp64.exe").c_str());
    EXPECT_TRUE(cpu.FindExeVariant(str));
    EXPECT_STREQ(str.Str(), (m_Dir / "Ammp64_p3.exe").c_str());
}

TEST_F(Variants, PlainNameAloneAndNoneAtAll)
{
    CCpuInfo cpu;
    std::string plain = Touch("Zarn64.exe");
    char buffer[4096];
    strcpy(buffer, plain.c_str());
    EXPECT_TRUE(cpu.FindExeVariant(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), plain);

    std::string missing = m_Dir / "Missing.exe";
    strcpy(buffer, missing.c_str());
    // After a failed search the buffer holds the plain name again, not the last variant that was
    // tried.
    EXPECT_FALSE(cpu.FindExeVariant(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), missing);

    // The extension is replaced unseen: an upper-case one comes back lower-case.
    strcpy(buffer, (m_Dir / "Missing.EXE").c_str());
    EXPECT_FALSE(cpu.FindExeVariant(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), missing);

    CStr str((m_Dir / "Missing.EXE").c_str());
    EXPECT_FALSE(cpu.FindExeVariant(str));
    EXPECT_STREQ(str.Str(), missing.c_str());
}

TEST_F(Variants, VariantThatWouldNotFitIsSkipped)
{
    CCpuInfo cpu;
    Touch("A.exe");
    Touch("A_core2.exe");
    Touch("A_686.exe");
    std::string name = m_Dir / "A.exe";
    // Room for "_686" but not for "_core2".
    std::vector<char> buffer(name.size() + 5);
    memcpy(buffer.data(), name.c_str(), name.size() + 1);
    // "_core2" would need name.size() + 7 bytes and the buffer has two fewer. The search goes on
    // to the shorter suffixes instead of giving up.
    EXPECT_TRUE(cpu.FindExeVariant(buffer.data(), buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), m_Dir / "A_686.exe");

    // No suffix fits now, but the plain name still does and is found.
    std::vector<char> tight(name.size() + 1);
    memcpy(tight.data(), name.c_str(), name.size() + 1);
    EXPECT_TRUE(cpu.FindExeVariant(tight.data(), tight.size()));
    EXPECT_EQ(std::string(tight.data()), name);
}

TEST_F(Variants, ShortOrUnterminatedNamesAreRefused)
{
    CCpuInfo cpu;
    // Three characters cannot hold a four-character extension such as ".exe", so the name is
    // refused and left unchanged.
    char shortName[8] = "a.e";
    EXPECT_FALSE(cpu.FindExeVariant(shortName, sizeof shortName));
    EXPECT_STREQ(shortName, "a.e");
    char noRoom[4] = {'a', 'b', 'c', 'd'};   // no NUL within the capacity
    EXPECT_FALSE(cpu.FindExeVariant(noRoom, sizeof noRoom));
    EXPECT_FALSE(cpu.FindExeVariant(nullptr, 10));
    CStr empty;
    EXPECT_FALSE(cpu.FindExeVariant(empty));
    CStr three("x.e");
    EXPECT_FALSE(cpu.FindExeVariant(three));
    EXPECT_STREQ(three.Str(), "x.e");
}

TEST_F(Variants, OtherVendorTriesThePlainNameOnly)
{
    // Replaces leaf 0 alone. Leaf 1 still carries the Core 2 signature, which shows that the
    // vendor text decides.
    g_table[0] = VendorLeaf("CentaurHauls");
    CCpuInfo cpu;
    Touch("P_686.exe");
    std::string name = m_Dir / "P.exe";
    char buffer[4096];
    strcpy(buffer, name.c_str());
    EXPECT_FALSE(cpu.FindExeVariant(buffer, sizeof buffer));
    Touch("P.exe");
    EXPECT_TRUE(cpu.FindExeVariant(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), name);
}

TEST_F(Variants, LibraryBuildsLoadMostSpecificFirst)
{
    // Borrows a library that is installed on the system. The loader needs a genuine one, so the
    // two-byte files from Touch would not do here.
    DynamicLibrary::Handle z = DynamicLibrary::Open("libz.so.1");
    ASSERT_NE(z, nullptr);
    // The path has to be asked for while the handle is still open.
    fs::path original = DynamicLibrary::FileOf(z);
    DynamicLibrary::Close(z);

    CCpuInfo cpu;
    const std::string name = m_Dir / "zvar.dll";
    EXPECT_EQ(cpu.LoadDllVariant(name.c_str()), nullptr) << "nothing there yet";

    // There is no "_core2" copy, so the first attempt fails and the load must carry on to "_p4".
    // The "_686" copy shows that it stops there.
    fs::copy_file(original, m_Dir / "zvar_p4.dll");
    fs::copy_file(original, m_Dir / "zvar_686.dll");
    DynamicLibrary::Handle lib = cpu.LoadDllVariant(name.c_str());
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(DynamicLibrary::FileOf(lib), m_Dir / "zvar_p4.dll");
    DynamicLibrary::Close(lib);

    EXPECT_EQ(cpu.LoadDllVariant("x.d"), nullptr);
    EXPECT_EQ(cpu.LoadDllVariant(nullptr), nullptr);
}
}
