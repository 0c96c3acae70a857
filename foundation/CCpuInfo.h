// The machine's processor, identified once before main, and the file-name
// suffixes of processor-specific builds of outside programs and libraries
// ("Ammp64_core2.exe" beside "Ammp64.exe"), most specific first.
#pragma once

#include "DynamicLibrary.h"

#include <cstddef>
#include <cstdint>

class CStr;

// Registers of the processor identification instruction. EAX carries the leaf
// in, ECX the sub-leaf; all four carry results out.
struct CpuIdRegs
{
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

// Runs the identification for regs.eax / regs.ecx and stores the results back.
void CpuId(CpuIdRegs& regs);

class CCpuInfo
{
public:
    // Longest suffix list: the empty suffix and five more; one null entry more
    // ends every walk of the list.
    static const int MAX_SUFFIXES = 6;

    bool m_bDetected;
    uint32_t m_nSignature;          // leaf 1 EAX, Intel only
    uint32_t m_nFeaturesEcx;        // leaf 1 ECX
    uint32_t m_nFeaturesEdx;        // leaf 1 EDX
    uint32_t m_nExtFeaturesEdx;     // AMD only
    uint32_t m_nSuffixCount;        // the empty suffix included
    const char* m_pSuffixes[MAX_SUFFIXES + 1];
    uint32_t m_nProcessors;
    uint32_t m_nLogicalPerPackage;
    uint32_t m_nHighestLeaf;
    char m_szVendor[13];
    char m_szName[49];
    uint32_t m_nBrandIndex;         // Intel only
    uint32_t m_nType;               // 1: an OverDrive processor
    uint32_t m_nFamily;             // the four-bit field
    uint32_t m_nExtFamily;          // Intel family 15 only
    uint32_t m_nModel;              // the four-bit field
    uint32_t m_nExtModel;           // Intel family 15, extended family 0 only
    uint32_t m_nStepping;

    // Detects the processor and orders the suffixes most specific first,
    // the empty one last.
    CCpuInfo();

    // Runs once per object; always true.
    bool Detect();
    // The Intel model name from the family, model, type and brand index;
    // stores the extended family (and model) of family 15.
    const char* GetIntelModelName();

    // Rewrites a name that ends in a four-character extension (".exe") to the
    // most specific build that exists as a regular file, and returns true.
    // capacity is the size of the buffer; a variant that would not fit is
    // skipped. When none exists: false, and the name ends in ".exe". A name
    // shorter than four characters is refused (false, buffer unchanged).
    bool FindExeVariant(char* name, size_t capacity) const;
    bool FindExeVariant(CStr& name) const;
    // Loads the most specific build of a library named with a four-character
    // extension (".dll"); null when none loads. The name is not changed.
    DynamicLibrary::Handle LoadDllVariant(const char* name) const;

    uint32_t GetProcessorCount() const { return m_nProcessors; }
    const char* GetName() const { return m_szName; }
    const char* GetVendor() const { return m_szVendor; }

    // One leaf with sub-leaf 0 each; they do not touch the object.
    uint32_t CpuIdEax(uint32_t leaf) const;
    uint32_t CpuIdEdx(uint32_t leaf) const;
    // out[0..2] := EBX, EDX, ECX (the order of the vendor text); returns EAX.
    uint32_t CpuIdVendor(uint32_t leaf, uint32_t out[3]) const;
    // out[0..3] := EAX, EBX, ECX, EDX.
    void CpuIdAll(uint32_t leaf, uint32_t out[4]) const;

private:
    void AddSuffix(const char* suffix);
};

// The process's processor, detected by the start-up before main.
extern CCpuInfo g_CpuInfo;
