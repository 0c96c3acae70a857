// The out directory's ledger: learnt by one scan (at the first run, when the
// configured directory changes, and after each clean-up pass), then kept by
// the runs: a claim makes room and reserves a name; a release counts what the
// run left beside its base with one read of the directory's names and makes
// room again; a discard removes what a run without a result left, and a
// withdrawal the files of a result whose page was cut.
#include "OutputQuota.h"

#include "Ascii.h"
#include "CConfig.h"
#include "DirectoryScan.h"
#include "FileSystem.h"
#include "JoinPath.h"
#include "RandomNumber.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

namespace
{

const char PREFIX[] = "zarnrx_";
const size_t PREFIX_LENGTH = sizeof(PREFIX) - 1;
// Enough tries that only a broken random source makes a name unobtainable.
const int NAME_ATTEMPTS = 100;

long long Blocks(long long size)
{
    const long long blocks = size <= 0 ? 1 : (size + OutputQuota::BLOCK - 1) / OutputQuota::BLOCK;
    return blocks * OutputQuota::BLOCK;
}

// What a file of the directory counts: a size that could not be read counts
// the one block every file takes, the least it can be.
long long BlocksOf(const DirectoryEntry& entry)
{
    return Blocks(entry.hasStatus ? entry.size : 0);
}

}   // namespace

OutputQuota& OutputQuota::Shared()
{
    static OutputQuota quota;
    return quota;
}

std::string OutputQuota::BaseOf(const std::string& fileName)
{
    if (fileName.compare(0, PREFIX_LENGTH, PREFIX) != 0)
        return std::string();
    size_t end = PREFIX_LENGTH;
    while (end < fileName.size() && Ascii::IsDigit(fileName[end]))
        end++;
    return end > PREFIX_LENGTH ? fileName.substr(0, end) : std::string();
}

OutputQuota::Claim OutputQuota::ClaimName(CStr& name, int& removed)
{
    std::lock_guard<Mutex> hold(m_Mutex);
    name.Empty();
    removed = 0;
    if (!Ready())
        return Claim::NoDirectory;
    const long long bound = g_Config->m_OutMaxSize;
    removed = MakeRoom(bound);
    if (m_Total > bound)
        return Claim::Full;
    std::string fresh = NewName();
    if (fresh.empty())
        return Claim::NoDirectory;
    Result result;
    result.name = fresh;
    result.running = true;
    m_ByName[fresh] = m_Results.insert(m_Results.end(), result);
    name = fresh.c_str();
    return Claim::Granted;
}

int OutputQuota::Release(const CStr& name)
{
    const std::string base = name.Str();
    if (base.empty())
        return 0;
    std::string directory;
    Result counted = ReadRun(base, directory);

    std::lock_guard<Mutex> hold(m_Mutex);
    if (m_Directory != directory)
        return 0;   // learnt anew for another directory meanwhile
    auto found = m_ByName.find(base);
    if (found != m_ByName.end())
        Forget(found->second);
    if (!counted.files.empty())
    {
        m_Total += counted.bytes;
        m_ByName[base] = m_Results.insert(m_Results.end(), std::move(counted));
    }
    // Its size is known only now: what a start could not make room for goes
    // here, older results first; this run's own stays for its page.
    return g_Config ? MakeRoom(g_Config->m_OutMaxSize, base) : 0;
}

void OutputQuota::Discard(const CStr& name)
{
    const std::string base = name.Str();
    if (base.empty())
        return;
    std::string directory;
    // Still the run's own: no claim or clean-up removes these files meanwhile.
    const Result left = ReadRun(base, directory);
    for (const std::string& file : left.files)
        FileSystem::DeleteFile(JoinPath(CStr(directory.c_str()), file.c_str()).Str());

    std::lock_guard<Mutex> hold(m_Mutex);
    auto found = m_ByName.find(base);
    if (m_Directory == directory && found != m_ByName.end())
        Forget(found->second);
}

void OutputQuota::Withdraw(const std::string& name)
{
    std::lock_guard<Mutex> hold(m_Mutex);
    auto found = m_ByName.find(name);
    if (found == m_ByName.end() || found->second->running)
        return;
    for (const std::string& file : found->second->files)
        FileSystem::DeleteFile(JoinPath(CStr(m_Directory.c_str()), file.c_str()).Str());
    Forget(found->second);
}

int OutputQuota::DiscardRunning()
{
    std::vector<std::string> running;
    {
        std::lock_guard<Mutex> hold(m_Mutex);
        for (const Result& result : m_Results)
        {
            if (result.running)
                running.push_back(result.name);
        }
    }
    for (const std::string& name : running)
        Discard(CStr(name.c_str()));
    return static_cast<int>(running.size());
}

OutputQuota::Result OutputQuota::ReadRun(const std::string& base, std::string& directory)
{
    {
        std::lock_guard<Mutex> hold(m_Mutex);
        directory = m_Directory;
    }
    Result run;
    run.name = base;
    std::vector<DirectoryEntry> entries;
    if (!directory.empty())
        DirectoryScan::ReadMatching(directory.c_str(), base.c_str(), entries);
    for (const DirectoryEntry& entry : entries)
    {
        if (entry.isDirectory || BaseOf(entry.name) != base)
            continue;
        run.files.push_back(entry.name);
        run.bytes += BlocksOf(entry);
    }
    return run;
}

bool OutputQuota::FreshName(CStr& name)
{
    std::lock_guard<Mutex> hold(m_Mutex);
    name.Empty();
    if (!Ready())
        return false;
    std::string fresh = NewName();
    name = fresh.c_str();
    return !fresh.empty();
}

void OutputQuota::Rescan()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    if (!m_Directory.empty())
        Learn(m_Directory);
}

long long OutputQuota::TotalBytes()
{
    std::lock_guard<Mutex> hold(m_Mutex);
    return m_Total;
}

bool OutputQuota::Ready()
{
    if (!g_Config || g_Config->m_strOutDir.IsEmpty())
        return false;
    const std::string directory = g_Config->m_strOutDir.Str();
    if (!DirectoryExists(directory.c_str()))
    {
        FileSystem::CreateDirectory(directory.c_str());
        if (!DirectoryExists(directory.c_str()))
            return false;
        // Made anew: whatever the ledger held is gone.
        Learn(directory);
    }
    else if (directory != m_Directory)
        Learn(directory);
    return true;
}

void OutputQuota::Learn(const std::string& directory)
{
    std::vector<std::string> running;
    if (directory == m_Directory)
    {
        for (const Result& result : m_Results)
        {
            if (result.running)
                running.push_back(result.name);
        }
    }
    m_Directory = directory;
    m_Results.clear();
    m_ByName.clear();
    m_Total = 0;

    std::vector<DirectoryEntry> entries;
    DirectoryScan::ReadMatching(directory.c_str(), PREFIX, entries);
    // Each result with the time its newest file was written.
    std::map<std::string, std::pair<long long, Result>> groups;
    for (const DirectoryEntry& entry : entries)
    {
        const std::string base = BaseOf(entry.name);
        if (entry.isDirectory || base.empty())
            continue;
        auto& group = groups[base];
        // A time that could not be read is taken for the newest: no result
        // goes first on a time it may not have.
        group.first = std::max(group.first, entry.hasStatus ? entry.modifiedTime : LLONG_MAX);
        group.second.name = base;
        group.second.files.push_back(entry.name);
        group.second.bytes += BlocksOf(entry);
    }
    std::vector<std::pair<long long, Result>> ordered;
    for (auto& group : groups)
        ordered.push_back(std::move(group.second));
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& item : ordered)
    {
        m_Total += item.second.bytes;
        const std::string name = item.second.name;
        m_ByName[name] = m_Results.insert(m_Results.end(), std::move(item.second));
    }
    // A run in progress keeps its claim; what it has written so far counts.
    for (const std::string& name : running)
    {
        auto found = m_ByName.find(name);
        if (found != m_ByName.end())
        {
            found->second->running = true;
            continue;
        }
        Result result;
        result.name = name;
        result.running = true;
        m_ByName[name] = m_Results.insert(m_Results.end(), result);
    }
}

void OutputQuota::Forget(ResultList::iterator result)
{
    m_Total -= result->bytes;
    m_ByName.erase(result->name);
    m_Results.erase(result);
}

int OutputQuota::MakeRoom(long long bound, const std::string& kept)
{
    int removed = 0;
    for (auto it = m_Results.begin(); it != m_Results.end() && m_Total > bound;)
    {
        auto next = std::next(it);
        if (it->running || it->name == kept)
        {
            it = next;
            continue;
        }
        // A file that stays (not ours to delete) keeps counting; the others go.
        std::vector<std::string> kept;
        long long keptBytes = 0;
        for (const std::string& file : it->files)
        {
            CStr path = JoinPath(CStr(m_Directory.c_str()), file.c_str());
            FileStatus status;
            if (!FileSystem::DeleteFile(path.Str()) && FileSystem::GetStatus(path.Str(), status))
            {
                kept.push_back(file);
                keptBytes += Blocks(status.size);
            }
        }
        if (kept.empty())
        {
            Forget(it);
            removed++;
        }
        else
        {
            m_Total += keptBytes - it->bytes;
            it->bytes = keptBytes;
            it->files = kept;
        }
        it = next;
    }
    return removed;
}

std::string OutputQuota::NewName() const
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++)
    {
        std::string candidate = PREFIX + std::to_string(RandomNumber::Unguessable64());
        if (m_ByName.find(candidate) == m_ByName.end())
            return candidate;
    }
    return std::string();
}
