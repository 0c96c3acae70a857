// CCpuInfo's detection: vendor, family and model read through the
// identification instruction, the Intel model names, and the search for the
// most specific build of a program or library. Detection runs once, before main.
#include "CCpuInfo.h"

#include "CStr.h"
#include "CpuIdentification.h"
#include "FileSystem.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Turns the processor's identification into an ordered list of file-name suffixes and tries them
// against the disk or the library loader. The constructor runs Detect, which appends suffixes from
// general to specific, and then reverses the list, so a search can stop at its first hit.
// FindVariant serves both FindExeVariant overloads, while LoadDllVariant walks the same list
// itself. The searches rely on the null entry after the last suffix and change nothing in the
// object. The identification helpers all go through CpuIdAll, which fixes the register order for
// the callers.
const uint32_t HYPER_THREADING_BIT = 1u << 28;
const uint32_t SSE_BIT = 1u << 25;

// Whether a build of a program is there: a plain file that opens for reading.
bool IsVariantFile(const std::string& path)
{
    long long size;
    FILE* f = FileSystem::OpenRegularFile(path.c_str(), size);
    if (!f)
        return false;
    fclose(f);
    return true;
}

// The first existing build of name (whose last four characters are dropped)
// that fits in capacity bytes; else the plain name with ".exe" in found.
bool FindVariant(const char* const* suffixes, const char* name, size_t length, size_t capacity, std::string& found)
{
    const std::string stem(name, length - 4);
    for (const char* const* s = suffixes; *s; ++s)
    {
        std::string candidate = stem + *s + ".exe";
        // The terminator counts too. With capacity 16, "Ammp64_core2.exe" needs 17 bytes and is
        // passed over, while "Ammp64_p4.exe" needs 14 and is tried.
        if (candidate.size() + 1 > capacity)
            continue;
        if (IsVariantFile(candidate))
        {
            found = candidate;
            return true;
        }
    }
    // As long as the name passed in, since four characters are dropped and four added, so it fits
    // wherever that name did.
    found = stem + ".exe";
    return false;
}
}

void CpuId(CpuIdRegs& regs)
{
    uint32_t out[4];
    // Results land in a separate array because the leaf and sub-leaf are still inputs during the
    // call.
    CpuIdentification::Query(regs.eax, regs.ecx, out);
    regs.eax = out[0];
    regs.ebx = out[1];
    regs.ecx = out[2];
    regs.edx = out[3];
}

CCpuInfo::CCpuInfo()
    : m_bDetected(false),
      m_nSignature(0),
      m_nFeaturesEcx(0),
      m_nFeaturesEdx(0),
      m_nExtFeaturesEdx(0),
      m_nSuffixCount(1),
      m_pSuffixes{""},
      m_nProcessors(0),
      m_nLogicalPerPackage(1),
      m_nHighestLeaf(0),
      m_szVendor{},
      m_szName{},
      m_nBrandIndex(0),
      m_nType(0),
      m_nFamily(0),
      m_nExtFamily(0),
      m_nModel(0),
      m_nExtModel(0),
      m_nStepping(0)
{
    // The list already holds the empty suffix at this point, so the count is at least 1 and the
    // count minus one in the loop below cannot wrap round.
    Detect();
    // Detection appends from the most general; the search wants the reverse.
    for (uint32_t i = 0, j = m_nSuffixCount - 1; i < j; ++i, --j)
    {
        const char* t = m_pSuffixes[i];
        m_pSuffixes[i] = m_pSuffixes[j];
        m_pSuffixes[j] = t;
    }
}

void CCpuInfo::AddSuffix(const char* suffix)
{
    // A suffix past the limit is dropped, which keeps the last array entry null as the end mark.
    if (m_nSuffixCount < static_cast<uint32_t>(MAX_SUFFIXES))
        m_pSuffixes[m_nSuffixCount++] = suffix;
}

bool CCpuInfo::Detect()
{
    // A second run would append the suffixes again, behind the empty one that must stay last.
    if (m_bDetected)
        return true;
    m_bDetected = true;

    memset(m_szVendor, 0, sizeof m_szVendor);
    uint32_t vendor[3];
    m_nHighestLeaf = CpuIdVendor(0, vendor);
    // The text has no terminator of its own; the thirteenth byte, cleared above, ends it.
    memcpy(m_szVendor, vendor, 12);

    uint32_t leaf1[4];
    CpuIdAll(1, leaf1);
    // The fields are cut out of EAX. For 0x000006FB this gives type 0, family 6, model 15 and
    // stepping 11.
    m_nType = (leaf1[0] >> 12) & 0x3;
    m_nFamily = (leaf1[0] >> 8) & 0xF;
    m_nModel = (leaf1[0] >> 4) & 0xF;
    m_nStepping = leaf1[0] & 0xF;
    m_nFeaturesEcx = leaf1[2];
    m_nFeaturesEdx = leaf1[3];

    m_nProcessors = CpuIdentification::ProcessorCount();

    // The count in EBX bits 16 to 23 is meaningful only with this feature bit; otherwise the
    // constructor's 1 stands.
    if (m_nFeaturesEdx & HYPER_THREADING_BIT)
        m_nLogicalPerPackage = (leaf1[1] >> 16) & 0xFF;

    if (memcmp(m_szVendor, "GenuineIntel", 12) == 0)
    {
        // Signature and brand index must be stored before GetIntelModelName, which reads both for
        // family 15.
        m_nSignature = leaf1[0];
        m_nBrandIndex = leaf1[1] & 0xFF;
        const char* name = GetIntelModelName();
        strncpy(m_szName, name, sizeof m_szName - 1);
        m_szName[sizeof m_szName - 1] = '\0';

        if (m_nFamily >= 6)
        {
            AddSuffix("_686");
            if (m_nModel >= 7)
                AddSuffix("_p3");
        }
        if (m_nFamily >= 15)
            AddSuffix("_p4");
        // Family 6 with model 15 has collected "_686" and "_p3" above; with these two the reversed
        // search order is _core2, _p4, _p3, _686 and the empty suffix.
        if (m_nFamily == 6 && m_nModel >= 14)
        {
            AddSuffix("_p4");
            AddSuffix("_core2");
        }
    }
    else if (memcmp(m_szVendor, "AuthenticAMD", 12) == 0)
    {
        // The name leaves are read only when the processor reports extended leaves; otherwise
        // m_szName stays empty.
        if (CpuIdEax(0x80000000u) != 0)
        {
            m_nExtFeaturesEdx = CpuIdEdx(0x80000001u);
            for (uint32_t i = 0; i < 3; ++i)
            {
                uint32_t regs[4];
                CpuIdAll(0x80000002u + i, regs);
                // Each of the three leaves gives 16 bytes of the name, written at offsets 0, 16
                // and 32; byte 48 is left for the terminator.
                memcpy(m_szName + 16 * i, regs, sizeof regs);
            }
            m_szName[48] = '\0';
        }
        else
        {
            m_nExtFeaturesEdx = m_nFeaturesEdx;
        }

        if (m_nFamily >= 6)
            AddSuffix("_686");
        if (m_nFamily >= 5)
            AddSuffix("_k6");
        if (m_nFamily >= 6)
        {
            AddSuffix("_k7");
            if (m_nFeaturesEdx & SSE_BIT)
                AddSuffix("_k7sse");
        }
        // With SSE, family 15 collects _686, _k6, _k7, _k7sse and _k8. Together with the empty
        // suffix that is six, exactly MAX_SUFFIXES, so one more here would need a higher limit.
        if (m_nFamily >= 15)
            AddSuffix("_k8");
    }
    return true;
}

const char* CCpuInfo::GetIntelModelName()
{
    const bool overDrive = m_nType == 1;
    switch (m_nFamily)
    {
    case 4:
        switch (m_nModel)
        {
        case 4:
            return "486(TM) SL processor";
        case 7:
            return "Write-Back Enhanced DX2(TM) processor";
        case 8:
            return overDrive ? "DX4(TM) OverDrive(R) processor" : "DX4(TM) processor";
        default:
            return "Unknown processor";
        }
    case 5:
        return overDrive ? "Pentium(R) OverDrive(R) processor" : "Pentium(R) processor";
    case 6:
        switch (m_nModel)
        {
        case 0:
        case 1:
            return "Pentium(R) Pro processor";
        case 3:
            return overDrive ? "Pentium(R) II OverDrive(R) processor" : "Pentium(R) II processor";
        case 4:
            return "Pentium(R) P55CT OverDrive(R) processor";
        case 5:
            return "Pentium(R) II processor";
        case 6:
            return "Celeron(TM) processor";
        case 7:
        case 8:
            return "Pentium(R) III processor";
        case 9:
        case 13:
            return "Pentium(R) M processor";
        case 10:
            return "Pentium(R) III Xeon processor";
        case 11:
            return "Pentium(R) III-M processor";
        case 14:
            return "Pentium(R) M Dual Core processor";
        case 15:
            return "Core 2 Duo";
        default:
            return "Unknown processor";
        }
    case 15:
        // The extended fields are taken from the signature only for this family; for the others
        // they keep the constructor's 0.
        m_nExtFamily = (m_nSignature >> 20) & 0xFF;
        if (m_nExtFamily == 1)
            return "McKinley (IA-64)";
        if (m_nExtFamily >= 2)
            return "Unknown Pentium 4+";
        m_nExtModel = (m_nSignature >> 16) & 0xF;
        switch (m_nModel)
        {
        case 0:
        case 1:
            return m_nBrandIndex == 8 ? "Pentium(R) IV processor" : "Pentium(R) IV Xeon processor";
        case 2:
            return m_nBrandIndex == 9 || m_nBrandIndex == 10 ? "Pentium(R) IV processor"
                                                              : "Pentium(R) IV Xeon processor";
        default:
            return "Pentium(R) IV processor";
        }
    default:
        return "Unknown processor";
    }
}

bool CCpuInfo::FindExeVariant(char* name, size_t capacity) const
{
    if (!name)
        return false;
    size_t length = strnlen(name, capacity);
    // A length equal to capacity means no terminator was found within the buffer, so the text is
    // refused unread beyond it.
    if (length < 4 || length >= capacity)
        return false;
    std::string found;
    bool ok = FindVariant(m_pSuffixes, name, length, capacity, found);
    // Copied on failure as well, since found then holds the plain ".exe" name; the added byte is
    // the terminator.
    memcpy(name, found.c_str(), found.size() + 1);
    return ok;
}

bool CCpuInfo::FindExeVariant(CStr& name) const
{
    if (name.GetLength() < 4)
        return false;
    std::string found;
    // The string grows as needed, so SIZE_MAX switches the capacity test off.
    bool ok = FindVariant(m_pSuffixes, name.GetText(), static_cast<size_t>(name.GetLength()), SIZE_MAX, found);
    name.Assign(found.c_str(), static_cast<int>(found.size()));
    return ok;
}

DynamicLibrary::Handle CCpuInfo::LoadDllVariant(const char* name) const
{
    if (!name)
        return nullptr;
    size_t length = strlen(name);
    if (length < 4)
        return nullptr;
    const std::string stem(name, length - 4);
    for (const char* const* s = m_pSuffixes; *s; ++s)
    {
        std::string candidate = stem + *s + ".dll";
        // Loading is itself the test: a build that is present but cannot be loaded is passed over
        // for the next, more general one.
        if (DynamicLibrary::Handle library = DynamicLibrary::Open(candidate.c_str()))
            return library;
    }
    return nullptr;
}

uint32_t CCpuInfo::CpuIdEax(uint32_t leaf) const
{
    uint32_t regs[4];
    CpuIdAll(leaf, regs);
    return regs[0];
}

uint32_t CCpuInfo::CpuIdEdx(uint32_t leaf) const
{
    uint32_t regs[4];
    CpuIdAll(leaf, regs);
    return regs[3];
}

uint32_t CCpuInfo::CpuIdVendor(uint32_t leaf, uint32_t out[3]) const
{
    uint32_t regs[4];
    CpuIdAll(leaf, regs);
    // EBX, EDX, ECX is the order in which the registers spell the vendor: "Genu", "ineI", "ntel".
    out[0] = regs[1];
    out[1] = regs[3];
    out[2] = regs[2];
    return regs[0];
}

void CCpuInfo::CpuIdAll(uint32_t leaf, uint32_t out[4]) const
{
    // The fields are EAX, EBX, ECX, EDX, so the leaf goes first and the third value, 0, is the
    // sub-leaf.
    CpuIdRegs regs = {leaf, 0, 0, 0};
    CpuId(regs);
    out[0] = regs.eax;
    out[1] = regs.ebx;
    out[2] = regs.ecx;
    out[3] = regs.edx;
}

namespace
{
// The start-up's initialiser of the processor description.
CCpuInfo InitCpuInfo()
{
    return CCpuInfo();
}
}

// Set before main but in no fixed order against globals of other source files. A global
// constructor that searched too early would find a zeroed list, whose first entry is null, and so
// no build at all.
CCpuInfo g_CpuInfo = InitCpuInfo();
